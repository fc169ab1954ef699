// The bridge host of the fleet bench: the real host (bridge/host) on the accounts under argv[2], against
// the silent endpoint at argv[3]. The endpoint cannot log anyone in, so this harness does what WhatsApp's
// login would: once an account's websocket is up, its session is told the connection opened. The
// library's handshake wait and keep-alive are stretched, since a silent endpoint never answers them.
// `node fleet_host.mjs link <store>...` writes linked devices into session stores instead.
import '../bridge/lib/stdio.js';
import { makeLogger } from '../bridge/lib/log.js';
import { BridgeHost } from '../bridge/host/host.js';
import { linkStore, reportOpen } from '../bridge/testkit/session.js';

if (process.argv[2] === 'link') {
  for (const path of process.argv.slice(3)) linkStore(path);
  process.exit(0);
}

const DAY_MS = 24 * 3600 * 1000;
const { log, libraryLog } = makeLogger({ level: 'warn', libraryLevel: 'error' });
process.on('unhandledRejection', (reason) => log.error({ err: reason }, 'unhandled rejection'));
const host = new BridgeHost({
  root: process.argv[2],
  log,
  libraryLog,
  sessionOptions: {
    wsUrl: process.argv[3],
    socketConfig: { keepAliveIntervalMs: DAY_MS, connectTimeoutMs: DAY_MS },
  },
});
await host.start();
setInterval(() => {
  for (const account of host.accounts.values()) {
    const session = account.link?.session;
    if (session?.sock && !session.loggedIn && session.sock.ws?.isOpen) reportOpen(session);
  }
}, 250);
process.on('SIGTERM', async () => {
  await host.stop();
  process.exit(0);
});
