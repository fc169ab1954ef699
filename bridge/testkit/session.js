// In-process sessions for tests: a `WaSession` on a fresh session file, recording what it emits.
import pino from 'pino';
import { openKeyStore } from '../lib/key-store.js';
import { WaSession } from '../lib/wa-session.js';

export const silentLog = pino({ level: 'silent' });

export const LINKED_JID = '6281200000001@s.whatsapp.net';

/**
 * Writes a linked device into the session store at `path`, as its first connection leaves it (history
 * synced once, so the library does not hold events back waiting for that sync).
 */
export function linkStore(path, storeOptions) {
  const store = openKeyStore(path, storeOptions);
  store.creds.me = { id: '6281200000001:7@s.whatsapp.net', name: 'Toko' };
  store.creds.account = { details: Buffer.alloc(3), accountSignatureKey: Buffer.alloc(32) };
  store.creds.accountSyncCounter = 1;
  store.saveCreds();
  store.close();
}

/**
 * Opens a session on `path` (linked first when `linked`); `options` go to `WaSession`. Returns the
 * session and the events it emitted, as `{name, data}`.
 */
export async function openSession(path, { linked = false, ...options } = {}) {
  if (linked) linkStore(path, options.storeOptions);
  const events = [];
  const session = new WaSession({
    emit: (name, data) => events.push({ name, data }),
    log: silentLog,
    libraryLog: silentLog,
    ...options,
  });
  await session.open({
    sessionPath: path,
    label: 'Chrome (Linux)',
    os: 'Linux',
    platform: 'chrome',
    version: [2, 3000, 1],
  });
  return { session, events };
}

/** Resolves once `condition()` holds; polls, since the library's sockets give no other hook. */
export async function until(condition, what, timeoutMs = 10000) {
  for (let waited = 0; !condition(); waited += 10) {
    if (waited > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/**
 * Makes the current socket report itself open and logged in, as the library does after login, followed by
 * WhatsApp's "no more offline messages" frame, which ends the library's buffering of events.
 */
export function reportOpen(session) {
  const sock = session.sock;
  sock.ev.emit('connection.update', { connection: 'open' });
  sock.ws.emit('CB:ib,,offline', {
    tag: 'ib',
    attrs: {},
    content: [{ tag: 'offline', attrs: { count: '0' } }],
  });
}
