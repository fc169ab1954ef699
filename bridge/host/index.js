// The bridge host's program: serves every account folder under ZELVORA_HOST_DIR (see host.js). Started by
// `zelvora-bridge-host` (start.sh), which sizes the heap limit from the number of account folders.
//
// Environment: ZELVORA_HOST_DIR (the accounts' root, required), ZELVORA_HOST_PEER_DIRS (folders, separated
// by ":", holding the engines' own folder per account: an account reaches none of another's),
// ZELVORA_BRIDGE_LOG_LEVEL,
// ZELVORA_BRIDGE_WA_LOG_LEVEL (as for the single bridge), ZELVORA_BRIDGE_WS_URL (WhatsApp's websocket
// address; only for tests and benchmarks), ZELVORA_HOST_BUDGET (a JSON object of budget entries to
// change, see budget.js).

// First import: the libraries print to stdout (libsignal uses console.info); all of it goes to stderr,
// one log stream for the journal.
import '../lib/stdio.js';
import { readFileSync } from 'node:fs';
import { makeLogger } from '../lib/log.js';
import { makeBudget } from './budget.js';
import { BridgeHost } from './host.js';

const SHUTDOWN_WAIT_MS = 5000;

const env = process.env;
const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
const { log, libraryLog } = makeLogger({
  level: env.ZELVORA_BRIDGE_LOG_LEVEL || 'info',
  libraryLevel: env.ZELVORA_BRIDGE_WA_LOG_LEVEL || 'warn',
});

// One account's library fault must not take the others down: report and carry on.
process.on('unhandledRejection', (reason) => log.error({ err: reason }, 'unhandled rejection'));
process.on('uncaughtException', (err) => log.error({ err }, 'uncaught exception'));

if (!env.ZELVORA_HOST_DIR) {
  log.fatal('ZELVORA_HOST_DIR names no folder');
  process.exit(2);
}
let budget;
try {
  budget = makeBudget(env.ZELVORA_HOST_BUDGET ? JSON.parse(env.ZELVORA_HOST_BUDGET) : {});
} catch (err) {
  log.fatal({ err: err.message }, 'ZELVORA_HOST_BUDGET is not a valid budget');
  process.exit(2);
}

const host = new BridgeHost({
  root: env.ZELVORA_HOST_DIR,
  peerRoots: (env.ZELVORA_HOST_PEER_DIRS ?? '').split(':').filter(Boolean),
  log,
  libraryLog,
  budget,
  version: pkg.version,
  sessionOptions: env.ZELVORA_BRIDGE_WS_URL ? { wsUrl: env.ZELVORA_BRIDGE_WS_URL } : {},
});
try {
  await host.start();
} catch (err) {
  log.fatal({ err: err.message }, 'the bridge host did not start');
  process.exit(1);
}
log.info({ pid: process.pid, accounts: host.accounts.size, capacity: host.capacity }, 'bridge host ready');

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await Promise.race([host.stop(), new Promise((resolve) => setTimeout(resolve, SHUTDOWN_WAIT_MS))]);
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
