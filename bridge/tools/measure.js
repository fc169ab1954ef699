// Start time and memory of the bridge, for bench/bridge.md. Offline: connection attempts go to a loopback
// port that refuses them. Usage: node tools/measure.js [starts] [connect-attempts]
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { BridgeProcess, openArgs } from '../testkit/bridge-process.js';

const starts = Number(process.argv[2]) || 5;
const attempts = Number(process.argv[3]) || 20;

/** VmRSS and VmHWM (peak) of a process, in MiB. */
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (n) => `${n.toFixed(1)} MiB`;

async function refusingPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const dir = mkdtempSync(join(tmpdir(), 'zelvora-bridge-measure-'));
try {
  const startTimes = [];
  const readyRss = [];
  for (let i = 0; i < starts; i++) {
    const began = performance.now();
    const bridge = await BridgeProcess.start();
    startTimes.push(performance.now() - began);
    readyRss.push(memory(bridge.child.pid).rss);
    await bridge.close();
  }

  const port = await refusingPort();
  const bridge = await BridgeProcess.start({ ZELVORA_BRIDGE_WS_URL: `ws://127.0.0.1:${port}/ws/chat` });
  await bridge.request('open', openArgs(join(dir, 'session.db')));
  await new Promise((resolve) => setTimeout(resolve, 5000));
  const idle = memory(bridge.child.pid);
  const after = {};
  for (let i = 1; i <= attempts; i++) {
    await bridge.request('connect');
    await bridge.waitEvent('disconnected', { skip: i - 1 });
    if (i === 5 || i === attempts) after[i] = memory(bridge.child.pid);
  }
  const alive = (await bridge.request('ping')).ok;
  await bridge.close();

  console.log(
    `machine: ${cpus().length} cores, load average ${loadavg()[0].toFixed(2)}, node ${process.version}`,
  );
  console.log(
    `start to ready: median ${median(startTimes).toFixed(0)} ms over ${starts} (min ${Math.min(...startTimes).toFixed(0)}, max ${Math.max(...startTimes).toFixed(0)})`,
  );
  console.log(`RSS at ready: median ${mib(median(readyRss))}`);
  console.log(`RSS idle, store open, 5 s after open: ${mib(idle.rss)} (peak ${mib(idle.peak)})`);
  for (const [n, m] of Object.entries(after)) {
    console.log(`RSS after ${n} refused connect attempts: ${mib(m.rss)} (peak ${mib(m.peak)})`);
  }
  console.log(`still answering after the attempts: ${alive}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
