// The protocol cases against the emulator (`$ZELVORA_BUILD_DIR/zelvora-wa-emulator`), scripted through
// its control socket. Skipped when ZELVORA_BUILD_DIR is not set (scripts/test.sh sets it after the build).
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { BridgeProcess, openArgs } from '../../testkit/bridge-process.js';
import { until } from '../../testkit/session.js';
import { ME } from './cases.js';
import { runCases } from './run-cases.js';

const buildDir = process.env.ZELVORA_BUILD_DIR;
const program = buildDir ? join(buildDir, 'zelvora-wa-emulator') : '';

/** One control command on the emulator's control socket: `{ok, result | error}`. */
function control(port, cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1', () => socket.write(JSON.stringify({ cmd, ...args }) + '\n'));
    let answer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      answer += chunk;
      const nl = answer.indexOf('\n');
      if (nl === -1) return;
      socket.end();
      resolve(JSON.parse(answer.slice(0, nl)));
    });
    socket.on('error', reject);
  });
}

let skip;
if (!buildDir) skip = 'ZELVORA_BUILD_DIR is not set: build the emulator and point it at the build folder';
else if (!existsSync(program))
  skip = `no emulator at ${program}: cmake --build <build dir> --target zelvora-wa-emulator`;

runCases(
  'protocol cases: emulator',
  skip ??
    (async ({ protocol, dir, index }) => {
      const path = join(dir, `emulator-${index}.json`);
      const portFile = join(dir, `emulator-${index}.port`);
      writeFileSync(path, JSON.stringify({ jid: ME }));
      const env = {
        ZELVORA_BRIDGE_PROTOCOL: '1',
        ...(protocol >= 2 ? { ZELVORA_BRIDGE_PROTOCOL_MAX: '2' } : {}),
      };
      const bridge = await BridgeProcess.startProgram(
        [program, '--control', '127.0.0.1:0', '--control-file', portFile],
        env,
      );
      if (bridge.ready.protocol !== protocol) throw new Error(`the emulator speaks ${bridge.ready.protocol}`);
      await until(
        () => existsSync(portFile) && readFileSync(portFile, 'utf8').trim() !== '',
        'the control port',
      );
      const port = Number(readFileSync(portFile, 'utf8').trim());
      for (const cmd of ['open', 'connect']) {
        const reply = await bridge.request(cmd, cmd === 'open' ? openArgs(path) : {});
        if (!reply.ok) throw new Error(`${cmd}: ${JSON.stringify(reply.error)}`);
      }
      return {
        request: (cmd, args) => bridge.request(cmd, args),
        control: (cmd, args) => control(port, cmd, args),
        get messages() {
          return bridge.messages;
        },
        // The emulator's journal has its own form; what its sends carry is checked by its own tests.
        lastSent: async () => undefined,
        close: async () => {
          await bridge.close();
        },
      };
    }),
  { bridge: 'emulator' },
);
