// Accounts come and go on a host that runs for months: whatever one account allocates (its socket server,
// session, store, caches, the library's socket) must be collectable once it is removed. 1,000 cycles of
// add account → engine connects → WhatsApp connection opens → engine leaves → account removed; the heap
// after garbage collection stays within 2 MB of where it was after the first cycles.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { BridgeHost } from '../host/host.js';
import { openArgs } from '../testkit/bridge-process.js';
import { collector, settledHeap } from '../testkit/heap.js';
import { HostClient } from '../testkit/host-client.js';
import { switchableEndpoint } from '../testkit/loopback.js';
import { linkStore, reportOpen, silentLog, until } from '../testkit/session.js';

const dir = mkdtempSync(join(tmpdir(), 'zelvora-host-memory-'));
after(() => rmSync(dir, { recursive: true, force: true }));

const CYCLES = Number(process.env.ZELVORA_HOST_CYCLES ?? 1000);
const WARM_UP_CYCLES = 50;
const ALLOWED_GROWTH_BYTES = 2 * 1024 * 1024;

// A closed library socket keeps its unanswered queries until their timeout (15 s): measured once those
// of the last cycles have run out.
const QUERY_TIMEOUT_MS = 15000;

async function heapOnceQuiet(gc) {
  await new Promise((resolve) => setTimeout(resolve, QUERY_TIMEOUT_MS + 1000));
  return settledHeap(gc);
}

const openFiles = () => readdirSync('/proc/self/fd').length;

describe('host memory as accounts come and go', () => {
  it('stays flat over 1,000 add/remove cycles', { timeout: 600000 }, async (t) => {
    const gc = collector();
    const endpoint = await switchableEndpoint('hold');
    const root = join(dir, 'root');
    // A neighbour that stays connected throughout.
    mkdirSync(join(root, 'resident'), { recursive: true });
    const host = new BridgeHost({
      root,
      log: silentLog,
      libraryLog: silentLog,
      capacity: 10,
      scanEveryMs: 600000,
      sessionOptions: { wsUrl: endpoint.url },
    });
    await host.start();
    t.after(async () => {
      await host.stop();
      endpoint.stop();
    });

    const cycle = async (i) => {
      const name = `guest-${i}`;
      mkdirSync(join(root, name));
      linkStore(join(root, name, 'session.db'));
      await host.rescan();
      const account = host.accounts.get(name);
      const engine = await HostClient.connect(account.socketPath);
      await engine.request('open', openArgs(account.sessionPath));
      const held = endpoint.held.length;
      const connecting = engine.request('connect');
      await until(() => endpoint.held.length > held && account.link?.session?.sock, 'the connection');
      reportOpen(account.link.session);
      assert.equal((await connecting).ok, true);
      await engine.close();
      rmSync(join(root, name), { recursive: true });
      await host.rescan();
      // The held server ends of closed connections are dropped as the test goes, like a real server's.
      endpoint.held = endpoint.held.filter((s) => !s.destroyed);
    };

    for (let i = 0; i < WARM_UP_CYCLES; i++) await cycle(i);
    const start = await heapOnceQuiet(gc);
    const filesAtStart = openFiles();
    for (let i = WARM_UP_CYCLES; i < WARM_UP_CYCLES + CYCLES; i++) await cycle(i);
    const end = await heapOnceQuiet(gc);

    assert.deepEqual([...host.accounts.keys()], ['resident']);
    t.diagnostic(`heap after GC: ${(start / 1048576).toFixed(1)} MB -> ${(end / 1048576).toFixed(1)} MB`);
    const growth = end - start;
    assert.ok(growth < ALLOWED_GROWTH_BYTES, `the heap grew by ${(growth / 1048576).toFixed(2)} MB`);
    assert.ok(openFiles() <= filesAtStart + 5, `open files ${filesAtStart} -> ${openFiles()}`);
  });
});
