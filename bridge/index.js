// Zelvora's WhatsApp bridge: links one WhatsApp account as a companion device and lets the engine drive
// it over stdin/stdout (protocol version 1 or 2, one JSON object per line). It ends when stdin ends.
//
// Environment: ZELVORA_BRIDGE_PROTOCOL and ZELVORA_BRIDGE_PROTOCOL_MAX (set by the engine: the lowest and
// highest protocol version it speaks; this bridge speaks the highest both know),
// ZELVORA_BRIDGE_LOG_LEVEL (our log, default info), ZELVORA_BRIDGE_WA_LOG_LEVEL (the WhatsApp library's,
// default warn), ZELVORA_BRIDGE_RECENT_MESSAGES (messages kept for media downloads, default 1000),
// ZELVORA_BRIDGE_WS_URL (WhatsApp's websocket address; only for tests and diagnosis).

// First import, before any library gets the chance to print: it keeps stdout for protocol lines.
import { setStdoutGoneHandler, writeProtocolLine } from './lib/stdio.js';
import { readFileSync } from 'node:fs';
import { COMMAND_DEADLINES, makeCommands } from './lib/commands.js';
import { makeLogger } from './lib/log.js';
import { agreeProtocol, ProtocolChannel } from './lib/protocol.js';
import { WaSession } from './lib/wa-session.js';

const SHUTDOWN_WAIT_MS = 3000;

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));
const env = process.env;
const { log, libraryLog } = makeLogger({
  level: env.ZELVORA_BRIDGE_LOG_LEVEL || 'info',
  libraryLevel: env.ZELVORA_BRIDGE_WA_LOG_LEVEL || 'warn',
});
const channel = new ProtocolChannel({ writeLine: writeProtocolLine, log });

// A library bug must not take the linked device down with it: report and carry on.
process.on('unhandledRejection', (reason) => {
  log.error({ err: reason }, 'unhandled rejection');
  channel.reportError(`unhandled rejection: ${reason?.message ?? String(reason)}`);
});
process.on('uncaughtException', (err) => {
  log.error({ err }, 'uncaught exception');
  channel.reportError(`uncaught exception: ${err?.message ?? String(err)}`);
});

const agreed = agreeProtocol(env);
if (agreed.error) {
  channel.reportError(agreed.error);
  process.exit(2);
}
const protocol = agreed.version;

const session = new WaSession({
  emit: (name, data) => channel.event(name, data),
  log,
  libraryLog,
  wsUrl: env.ZELVORA_BRIDGE_WS_URL || undefined,
  recentCapacity: Number(env.ZELVORA_BRIDGE_RECENT_MESSAGES) || undefined,
  protocol,
});
channel.setHandlers(makeCommands(session, COMMAND_DEADLINES, { protocol }));

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await Promise.race([session.shutdown(), new Promise((resolve) => setTimeout(resolve, SHUTDOWN_WAIT_MS))]);
  process.exit(0);
}
setStdoutGoneHandler(stop);

channel.event('ready', {
  protocol,
  name: 'zelvora-bridge',
  version: pkg.version,
  library: `baileys ${pkg.dependencies['@whiskeysockets/baileys']}`,
});
log.info({ pid: process.pid }, 'bridge ready');
await channel.run(process.stdin);
await stop();
