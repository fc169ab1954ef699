// The one linked device: its session store, its WhatsApp connection and what the connection reports.
//
// States, as `status` shows them:
//   no socket                      connected=false, logged_in=false
//   socket up, device not linked   connected=true,  logged_in=false  (QR codes flow; pairing possible)
//   socket open, device linked     connected=true,  logged_in=true
// A socket is used once: every close drops it and a new one replaces it. Once a linked device has been
// logged in, the bridge keeps the connection up by itself: a retryable close is reported (`disconnected`
// with `retry_in_s`) and followed by reconnects with growing, jittered delays until one opens
// (`connected`) or the engine says `disconnect`/`logout`. A close that retrying cannot cure (401, 403,
// 411, 440) ends that. Sockets that never logged in (pairing, a first connect that fails) are not
// retried, except the one restart WhatsApp asks for with 515 right after pairing.
import makeWASocket, {
  DEFAULT_CONNECTION_CONFIG,
  generateMessageIDV2,
  isJidGroup,
  jidNormalizedUser,
  makeCacheableSignalKeyStore,
  proto,
} from '@whiskeysockets/baileys';
import { AckTracker } from './ack-tracker.js';
import { Backoff, BACKOFF_DEFAULTS } from './backoff.js';
import { describeClose, LOGGED_OUT, RESTART_REQUIRED } from './close-codes.js';
import { badRequest, BridgeError, connectionError, upgradeRefused, waStatusOf } from './errors.js';
import { isPaired, openKeyStore } from './key-store.js';
import { downloadMediaTo, isWhatsAppMediaUrl } from './media-download.js';
import {
  describeMedia,
  mapGroupMetadata,
  mapGroupReceipts,
  mapGroupUpdates,
  mapMessage,
  mapParticipantsUpdate,
  mapStatusUpdates,
  toInteger,
  userContent,
} from './message-map.js';
import { buildContactQuery, matchRegistrations, phoneDigits } from './numbers.js';
import { readPollVote } from './polls.js';
import { RecentMessages } from './recent-messages.js';
import { TtlCache } from './ttl-cache.js';

// The library shows the first QR code for 60 s and each following one for 20 s.
const FIRST_QR_SECONDS = 60;
const NEXT_QR_SECONDS = 20;
// How long a socket may take to close before we stop waiting for its close event.
const CLOSE_WAIT_MS = 5000;
// A socket that is neither logged in nor showing a QR code by then is given up. The library's own
// timeouts cover most ways of hanging, not all; `connect` must be answered within 20 s.
const CONNECT_GUARD_MS = 18000;
// Media downloads (a re-upload request to the phone included) get this long, inside the 20 s in which
// every request that is not a send is answered.
const DOWNLOAD_TIMEOUT_MS = 18000;
// The library's queries and its websocket handshake give up after this, well inside our 20 s.
const QUERY_TIMEOUT_MS = 15000;
// Uploading a send's media; the send as a whole is answered within 100 s.
const MEDIA_UPLOAD_TIMEOUT_MS = 60000;
// How long a send waits for WhatsApp's server ack before answering `acked: false`.
const ACK_WAIT_MS = 10000;
// The largest media download when the engine names no limit: WhatsApp's own ceiling for documents.
const DEFAULT_MAX_DOWNLOAD_BYTES = 2 * 1024 ** 3;
// Group member lists change rarely and every change is announced (which drops the entry); the expiry
// only bounds how long a missed announcement can matter.
const GROUP_CACHE_TTL_MS = 60 * 60 * 1000;
// Per-message retry counters, as long as the library's own default keeps them.
const RETRY_COUNTER_TTL_MS = 60 * 60 * 1000;
// Signal keys read through the session store, as long as the library's own default keeps them; the bound
// keeps a socket's cache small whatever it reads (a miss only costs a store read).
const SIGNAL_KEY_CACHE_TTL_MS = 5 * 60 * 1000;
const SIGNAL_KEY_CACHE_ENTRIES = 10000;
const GROUP_CACHE_ENTRIES = 5000;
const RETRY_COUNTER_ENTRIES = 10000;

/** How many entries each of a session's caches may hold; a bridge host serving many accounts lowers them. */
export const CACHE_LIMITS = Object.freeze({
  groups: GROUP_CACHE_ENTRIES,
  retryCounters: RETRY_COUNTER_ENTRIES,
  signalKeys: SIGNAL_KEY_CACHE_ENTRIES,
});

const BROWSER_NAMES = {
  chrome: 'Chrome',
  edge: 'Edge',
  firefox: 'Firefox',
  safari: 'Safari',
  opera: 'Opera',
  ie: 'IE',
};

const browserName = (platform) => BROWSER_NAMES[String(platform).toLowerCase()] ?? 'Chrome';
const nowSeconds = () => Math.floor(Date.now() / 1000);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The newer of two WhatsApp Web versions [major, minor, patch]. */
export function newerVersion(a, b) {
  for (let i = 0; i < 3; i++) {
    if (a[i] !== b[i]) return a[i] > b[i] ? a : b;
  }
  return a;
}

/** Pairing codes read best as two groups of four, the way the phone shows its input boxes. */
const formatPairingCode = (code) =>
  /^[0-9A-Z]{8}$/.test(code) ? `${code.slice(0, 4)}-${code.slice(4)}` : code;

/** The protocol error for a group request WhatsApp refused, or null when the failure is another one. */
function groupRefusal(err) {
  const status = waStatusOf(err);
  if (status === 403) return new BridgeError('not_in_group', 'not participating in that group');
  if (status === 404) return new BridgeError('not_found', 'no such group');
  return null;
}

/**
 * The library returns only a profile picture's address. Its file name changes exactly when the picture
 * does, so it serves as the picture's id.
 */
export function pictureId(url) {
  const name = new URL(url).pathname.split('/').pop() ?? '';
  return name.replace(/\.[a-z0-9]+$/i, '');
}

function closeError(info) {
  let code = `wa_${info.code}`;
  if (info.code === 428 || info.code === 408) code = 'not_connected';
  else if (typeof info.code === 'string') code = info.code; // http_<status>
  return new BridgeError(code, `connection closed: ${info.reason}`);
}

/**
 * A message as the `raw` field of a `message` event carried it (protobuf JSON: bytes as base64), back in
 * the library's shape. The key keeps only the fields the protobuf schema knows.
 */
function reviveRawMessage(raw, messageId) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) throw badRequest('"raw" must be an object');
  let msg;
  try {
    msg = proto.WebMessageInfo.fromObject(raw);
  } catch (err) {
    throw badRequest(`"raw" is not a WhatsApp message: ${err.message}`);
  }
  if (msg.key?.id !== messageId) throw badRequest('"raw" is not the message named by "message_id"');
  return msg;
}

export class WaSession {
  /**
   * `emit(event, data)` sends a protocol event. `wsUrl` replaces WhatsApp's websocket address (tests
   * point it at loopback). `recentCapacity` bounds the cache that media downloads are served from.
   * The rest are timings and checks that tests shorten or widen: `backoff` ({baseMs, maxMs,
   * healthyAfterMs}), `ackWaitMs`, `downloadTimeoutMs`, `isMediaUrl` (which addresses media may be
   * fetched from), `storeOptions` (the sent-message store's clock, retention and page cache), `limits`
   * (entries per cache, see CACHE_LIMITS), `socketConfig` (library socket options that benchmarks
   * against a silent loopback endpoint change, such as `keepAliveIntervalMs`). `protocol` is the version
   * spoken (events of version 2 only then).
   */
  constructor({
    emit,
    log,
    libraryLog,
    wsUrl,
    recentCapacity,
    downloadTimeoutMs = DOWNLOAD_TIMEOUT_MS,
    ackWaitMs = ACK_WAIT_MS,
    backoff = BACKOFF_DEFAULTS,
    random = Math.random,
    isMediaUrl = isWhatsAppMediaUrl,
    storeOptions = {},
    protocol = 1,
    limits = CACHE_LIMITS,
    socketConfig = {},
  }) {
    this.protocol = protocol;
    this.socketConfig = socketConfig;
    this.limits = { ...CACHE_LIMITS, ...limits };
    this.downloadTimeoutMs = downloadTimeoutMs;
    this.ackWaitMs = ackWaitMs;
    this.isMediaUrl = isMediaUrl;
    this.storeOptions = storeOptions;
    this.emit = emit;
    this.log = log;
    this.libraryLog = libraryLog;
    this.wsUrl = wsUrl;
    this.recent = new RecentMessages(recentCapacity);
    this.acks = new AckTracker();
    this.backoff = new Backoff(backoff, random);
    this.groupCache = new TtlCache({ ttlMs: GROUP_CACHE_TTL_MS, maxEntries: this.limits.groups });
    this.retryCounters = new TtlCache({ ttlMs: RETRY_COUNTER_TTL_MS, maxEntries: this.limits.retryCounters });
    // Set once a linked device logged in: from then on the bridge reconnects by itself.
    this.keepUp = false;
    this.reconnectTimer = null;
    this.openedAt = null;

    this.store = null;
    this.device = null;
    this.sock = null;
    this.browser = null;
    this.up = false;
    this.loggedIn = false;
    this.lastConnectedAt = null;
    this.upWaiters = [];
    this.restartUsed = false;
    this.closeRequested = null;
    this.qrWanted = false;
    this.qrCount = 0;
    this.lastQr = null;
  }

  // ---- session store ------------------------------------------------------------------------------

  async open({ sessionPath, label, os, platform, version }) {
    // Without a socket to wind down this runs to completion at once, so a request that follows `open`
    // on the same read already finds the store.
    await this.stopConnection();
    this.store?.close();
    this.store = null;
    this.groupCache.flushAll();
    try {
      this.store = openKeyStore(sessionPath, this.storeOptions);
    } catch (err) {
      throw new BridgeError('internal', `cannot open the session store: ${err.message}`);
    }
    const chosen = newerVersion(version, DEFAULT_CONNECTION_CONFIG.version);
    if (chosen !== version) {
      this.log.info(
        { asked: version.join('.'), used: chosen.join('.') },
        'announcing a newer WhatsApp Web version',
      );
    }
    // The label is what the phone lists under linked devices.
    this.device = {
      browser: [label, browserName(platform), os],
      version: chosen,
    };
    this.forgetUnfinishedLink();
    return { paired: this.isPaired(), jid: this.ownJid() };
  }

  isPaired() {
    return isPaired(this.store?.creds);
  }

  ownJid() {
    return this.isPaired() ? jidNormalizedUser(this.store.creds.me.id) : null;
  }

  /**
   * Asking for a link code stores the phone's address as our identity before the phone confirms. A store
   * left like that would make the next connection log in as a device that does not exist (and be told
   * 401), so an identity without the phone's signed account record is dropped.
   */
  forgetUnfinishedLink() {
    const creds = this.store.creds;
    if (creds.me && !creds.account) {
      delete creds.me;
      creds.pairingCode = undefined;
      this.store.saveCreds();
    }
  }

  requireStore() {
    if (!this.store) throw badRequest('no session store is open; send "open" first');
    return this.store;
  }

  requireLoggedIn() {
    this.requireStore();
    if (!this.isPaired()) throw new BridgeError('not_paired', 'the store does not contain a linked device');
    if (!this.sock || !this.loggedIn) {
      throw new BridgeError(
        'not_connected',
        this.keepUp ? 'reconnecting to WhatsApp' : 'not connected to WhatsApp',
      );
    }
    return this.sock;
  }

  status() {
    return {
      connected: this.up,
      logged_in: this.loggedIn,
      jid: this.store ? this.ownJid() : null,
      last_connected_at: this.lastConnectedAt ? this.lastConnectedAt.toISOString() : null,
    };
  }

  // ---- connection ---------------------------------------------------------------------------------

  startSocket() {
    const store = this.store;
    this.forgetUnfinishedLink();
    this.up = false;
    this.loggedIn = false;
    this.qrCount = 0;
    this.lastQr = null;
    // The socket keeps this array and reads it again for link-code requests (see pairCode).
    const browser = [...this.device.browser];
    // The key cache is ours and has no timer: the library's default keeps an interval that never ends,
    // and with it one cache per socket for the life of the process (a long outage is a new socket every
    // minute). This one goes with its socket.
    const keyCache = new TtlCache({ ttlMs: SIGNAL_KEY_CACHE_TTL_MS, maxEntries: this.limits.signalKeys });
    const sock = makeWASocket({
      auth: {
        creds: store.creds,
        keys: makeCacheableSignalKeyStore(store.signalKeys(), this.libraryLog, keyCache),
      },
      browser,
      version: this.device.version,
      // The engine keeps no chat history: asking WhatsApp for it would only cost time and traffic.
      syncFullHistory: false,
      logger: this.libraryLog,
      // The engine sets presence itself; sends are answered by our reply, not echoed as events.
      markOnlineOnConnect: false,
      emitOwnEvents: false,
      connectTimeoutMs: QUERY_TIMEOUT_MS,
      defaultQueryTimeoutMs: QUERY_TIMEOUT_MS,
      // Retry requests for our own messages, also for those sent before a restart.
      getMessage: async (key) => store.sent.get(key.id) ?? this.recent.get(key.id)?.message,
      msgRetryCounterCache: this.retryCounters,
      cachedGroupMetadata: async (jid) => this.groupCache.get(jid),
      ...(this.wsUrl ? { waWebSocketUrl: this.wsUrl } : {}),
      ...this.socketConfig,
    });
    this.sock = sock;
    this.browser = browser;
    const current = () => this.sock === sock;
    // The library passes on the websocket's "unexpected-response" (a non-101 answer to the upgrade, such
    // as 403 or 503 from an edge server or a proxy) and so stops the websocket from failing by itself, but
    // never handles it: the connection would hang for good. Fail it as an HTTP answer, which is never
    // mistaken for WhatsApp's own close codes (an HTTP 401 is not a logout).
    sock.ws.on('unexpected-response', (req, res) => {
      res.resume?.();
      void sock.end(upgradeRefused(res.statusCode));
    });
    // Ahead of the library's own handler, which reports a refusal as a status update at once: the send
    // waiting for this ack must have claimed the refusal by then.
    sock.ws.prependListener('CB:ack,class:message', (node) => {
      if (current()) this.acks.onAck(node.attrs);
    });
    const guard = setTimeout(() => {
      if (current() && !this.up) void sock.end(connectionError('Timed Out', 408));
    }, CONNECT_GUARD_MS);
    sock.ev.on('connection.update', ({ connection, qr }) => {
      if (connection === 'open' || connection === 'close' || qr) clearTimeout(guard);
    });
    sock.ev.on('creds.update', () => {
      if (this.store === store) store.saveCreds();
    });
    sock.ev.on('connection.update', (update) => {
      if (current()) this.onConnectionUpdate(update);
    });
    sock.ev.on('messages.upsert', ({ messages }) => {
      if (current()) this.onMessages(messages);
    });
    sock.ev.on('messages.update', (updates) => {
      // A refusal that already answered its send is not reported twice.
      const fresh = updates.filter((u) => !(u.update?.status === 0 && this.acks.takeAnswered(u.key?.id)));
      if (current()) this.emitAll('receipt', mapStatusUpdates(fresh));
    });
    sock.ev.on('message-receipt.update', (updates) => {
      if (current()) this.emitAll('receipt', mapGroupReceipts(updates));
    });
    const forgetGroups = (changes) => {
      for (const change of changes ?? []) if (change?.id) this.groupCache.del(change.id);
    };
    sock.ev.on('groups.update', forgetGroups);
    sock.ev.on('groups.upsert', forgetGroups);
    sock.ev.on('group-participants.update', (change) => forgetGroups([change]));
    if (this.protocol >= 2) this.watchAccount(sock, current);
  }

  /** Protocol version 2: the contacts the library reports, and group changes as `group_update`. */
  watchAccount(sock, current) {
    const learn = (contacts) => {
      if (current()) this.store?.contacts.merge(contacts);
    };
    sock.ev.on('contacts.upsert', learn);
    sock.ev.on('contacts.update', learn);
    // The first connection's history bootstrap carries the address book too.
    sock.ev.on('messaging-history.set', ({ contacts } = {}) => learn(contacts));
    sock.ev.on('groups.update', (updates) => {
      if (current()) this.emitAll('group_update', mapGroupUpdates(updates));
    });
    sock.ev.on('group-participants.update', (change) => {
      const event = current() ? mapParticipantsUpdate(change) : null;
      if (event) this.emit('group_update', event);
    });
  }

  onConnectionUpdate({ connection, lastDisconnect, qr, isNewLogin }) {
    if (qr) this.onQr(qr);
    if (isNewLogin) {
      this.qrWanted = false;
      this.log.info('device linked; WhatsApp will ask for a restart');
      this.emit('paired', { jid: this.ownJid() });
    }
    if (connection === 'open') this.onOpen();
    if (connection === 'close') this.onClose(lastDisconnect?.error);
  }

  onQr(code) {
    this.qrCount += 1;
    const timeoutS = this.qrCount === 1 ? FIRST_QR_SECONDS : NEXT_QR_SECONDS;
    this.lastQr = { code, timeoutS, shownAt: Date.now(), emitted: this.qrWanted };
    this.markUp();
    if (this.qrWanted) this.emit('qr', { code, timeout_s: timeoutS });
  }

  onOpen() {
    this.loggedIn = true;
    this.restartUsed = false;
    this.keepUp = true;
    this.openedAt = Date.now();
    this.lastConnectedAt = new Date();
    this.log.info('connected to WhatsApp');
    this.emit('connected', { jid: this.ownJid(), push_name: this.store.creds.me?.name ?? '' });
    this.markUp();
  }

  onClose(err) {
    this.sock = null;
    this.up = false;
    this.loggedIn = false;
    this.lastQr = null;
    this.acks.abandonAll();
    const requested = this.closeRequested;
    this.closeRequested = null;
    const info = describeClose(err);
    const openForMs = this.openedAt === null ? 0 : Date.now() - this.openedAt;
    this.openedAt = null;

    // Right after pairing WhatsApp always closes with 515 and wants a new connection at once.
    if (!requested && !this.keepUp && info.code === RESTART_REQUIRED && !this.restartUsed) {
      this.restartUsed = true;
      this.log.info('WhatsApp asked for a restart; reconnecting once');
      try {
        this.startSocket();
        return;
      } catch (restartErr) {
        this.log.error({ err: restartErr }, 'reconnect after restart request failed');
      }
    }

    this.log.info({ code: info.code, reason: info.reason }, 'connection closed');
    if (this.qrWanted) {
      this.qrWanted = false;
      this.emit('qr_closed', { reason: info.reason });
    }
    if (info.code === LOGGED_OUT) {
      // The phone unlinked us (or we asked to be unlinked): the keys are worthless from now on.
      this.keepUp = false;
      this.store?.wipe();
      this.emit('logged_out', { reason: requested === 'logout' ? 'logged out on request' : info.reason });
      this.emit('disconnected', { code: info.code, reason: info.reason, retryable: false });
    } else if (requested) {
      this.emit('disconnected', {
        code: info.code,
        reason: 'disconnected on request',
        retryable: info.retryable,
      });
    } else if (this.keepUp && info.retryable) {
      this.backoff.connectionEnded(openForMs);
      const delayMs = this.backoff.next();
      this.emit('disconnected', {
        code: info.code,
        reason: info.reason,
        retryable: true,
        retry_in_s: delayMs / 1000,
      });
      this.scheduleReconnect(delayMs);
    } else {
      this.keepUp = false;
      this.emit('disconnected', { code: info.code, reason: info.reason, retryable: info.retryable });
    }
    const waiters = this.upWaiters.splice(0);
    for (const { reject } of waiters) reject(closeError(info));
  }

  scheduleReconnect(delayMs) {
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (!this.keepUp || this.sock || !this.store) return;
      this.log.info('reconnecting to WhatsApp');
      try {
        this.startSocket();
      } catch (err) {
        // Counts as one more failed attempt: reported, and tried again later.
        this.log.error({ err }, 'could not start a new connection');
        this.onClose(connectionError(`cannot start the connection: ${err.message}`, 500));
      }
    }, delayMs);
  }

  /** Stops reconnecting and ends the current socket, if any. */
  async stopConnection(why = 'disconnect') {
    this.keepUp = false;
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.backoff.reset();
    await this.closeSocket(why);
  }

  markUp() {
    if (this.up) return;
    this.up = true;
    for (const { resolve } of this.upWaiters.splice(0)) resolve();
  }

  /** Resolves once the socket is up (logged in, or ready for pairing); starts one when there is none. */
  async ensureUp() {
    this.requireStore();
    if (this.sock && this.up) return;
    if (this.keepUp) throw new BridgeError('not_connected', 'reconnecting to WhatsApp');
    let waiter;
    const waiting = new Promise((resolve, reject) => {
      waiter = { resolve, reject };
      this.upWaiters.push(waiter);
    });
    if (!this.sock) {
      this.restartUsed = false;
      try {
        this.startSocket();
      } catch (err) {
        this.sock = null;
        this.upWaiters = this.upWaiters.filter((w) => w !== waiter);
        throw new BridgeError('not_connected', `cannot start the connection: ${err.message}`);
      }
    }
    await waiting;
  }

  async connect() {
    await this.ensureUp();
    return {};
  }

  /** Ends the current socket, tagging its close with `why`; gives up waiting after a few seconds. */
  async closeSocket(why) {
    const sock = this.sock;
    if (!sock) return;
    this.closeRequested = why;
    const ending = why === 'logout' && this.loggedIn ? sock.logout() : sock.end(undefined);
    // The wait's timer goes once the close is done: it would keep the socket (and its session) alive.
    let timer;
    await Promise.race([
      ending.catch((err) => this.log.warn({ err }, 'closing the connection failed')),
      new Promise((resolve) => (timer = setTimeout(resolve, CLOSE_WAIT_MS))),
    ]);
    clearTimeout(timer);
    // logout() only starts the close; wait for the close event, but not forever.
    for (let waited = 0; this.sock === sock && waited < CLOSE_WAIT_MS; waited += 50) await delay(50);
    if (this.sock === sock) this.onClose(undefined);
  }

  async disconnect() {
    await this.stopConnection();
    return {};
  }

  async logout() {
    this.requireStore();
    await this.stopConnection('logout');
    // Without a connection the phone is not told, but the device must still be forgotten here.
    this.store.wipe();
    return {};
  }

  async shutdown() {
    await this.stopConnection();
    this.store?.close();
    this.store = null;
  }

  // ---- pairing ------------------------------------------------------------------------------------

  async pairQr() {
    this.requireStore();
    if (this.isPaired()) throw badRequest('the device is already linked');
    this.qrWanted = true;
    await this.ensureUp();
    const last = this.lastQr;
    if (this.qrWanted && last && !last.emitted) {
      last.emitted = true;
      const left = Math.max(1, last.timeoutS - Math.floor((Date.now() - last.shownAt) / 1000));
      // After the reply, so the engine sees the request acknowledged before its first code.
      setImmediate(() => this.emit('qr', { code: last.code, timeout_s: left }));
    }
    return {};
  }

  async pairCode({ phone, clientType, displayName }) {
    this.requireStore();
    if (this.isPaired()) throw badRequest('the device is already linked');
    await this.ensureUp();
    const { sock, browser } = this;
    // The phone shows "<browser> (<name>)" for a link code; the library builds that text from the
    // socket's browser description, so it is set from the engine's display name for this one request.
    const saved = [...browser];
    if (displayName) {
      const match = /^(.+?) \((.+)\)$/.exec(displayName);
      browser[1] = browserName(clientType);
      browser[0] = match && match[1] === browser[1] ? match[2] : displayName;
    }
    try {
      return { code: formatPairingCode(await sock.requestPairingCode(phone)) };
    } finally {
      browser.splice(0, browser.length, ...saved);
    }
  }

  // ---- messages -----------------------------------------------------------------------------------

  onMessages(messages) {
    for (const msg of messages ?? []) {
      try {
        this.recent.remember(msg);
        const event = mapMessage(msg, this.ownJid(), { protocol: this.protocol });
        if (event && this.protocol >= 2 && event.message.pollUpdateMessage) {
          event.poll_vote = readPollVote(msg, userContent(msg), {
            findPoll: (id) => this.findMessage(id),
            ownJids: [this.ownJid(), this.store?.creds?.me?.lid],
            log: this.log,
          });
        }
        if (event) this.emit('message', event);
      } catch (err) {
        this.log.error({ err, id: msg?.key?.id }, 'could not map a received message');
      }
    }
  }

  /**
   * A message this bridge has a copy of: one it sent (the session store keeps it, a poll's secret
   * included) or one it saw recently. `{key, message, sentAtMs}`, or undefined.
   */
  findMessage(id) {
    const sent = this.store?.sent.entry(id);
    if (sent) {
      return {
        key: { remoteJid: sent.remoteJid, fromMe: true, id },
        message: sent.message,
        sentAtMs: sent.sentAtMs,
      };
    }
    const seen = this.recent.get(id);
    if (!seen) return undefined;
    return { key: seen.key, message: seen.message, sentAtMs: toInteger(seen.messageTimestamp) * 1000 };
  }

  emitAll(name, events) {
    for (const data of events) this.emit(name, data);
  }

  /**
   * Sends `content` to `to` under `messageId` (a new id when none is given) and answers once WhatsApp's
   * server acknowledged it, or after `ackWaitMs` without an ack (`acked: false`: the message left, its
   * fate is unknown). A refusal is `wa_<code>`. `isMedia` sorts media failures (see sendError); `quoted`
   * is the message replied to (`{key, message}`).
   */
  async send(to, content, { isMedia = false, messageId, quoted } = {}) {
    const sock = this.requireLoggedIn();
    const id = messageId || generateMessageIDV2(sock.user?.id);
    if (isJidGroup(to)) await this.groupMetadata(sock, to);
    const ack = this.acks.expect(id);
    let sent;
    try {
      sent = await sock.sendMessage(to, content, {
        messageId: id,
        mediaUploadTimeoutMs: MEDIA_UPLOAD_TIMEOUT_MS,
        ...(quoted ? { quoted } : {}),
      });
    } catch (err) {
      ack.cancel();
      throw this.sendError(err, to, isMedia);
    }
    // Stored before the ack: a recipient may ask for the message again at any moment from now on.
    try {
      this.store?.sent.remember(sent);
    } catch (err) {
      this.log.error({ err, id }, 'could not store a sent message');
    }
    const acked = await ack.wait(this.ackWaitMs);
    return { message_id: sent.key.id, timestamp: toInteger(sent.messageTimestamp) || nowSeconds(), acked };
  }

  /**
   * Transient upload failures (every host failed, the network, a timeout) are `upload_failed`, worth
   * another attempt. A file the library cannot read or process is `bad_request`; a WhatsApp refusal
   * keeps its status.
   */
  sendError(err, to, isMedia) {
    const refusal = isJidGroup(to) ? groupRefusal(err) : null;
    if (refusal) return refusal;
    if (!isMedia || err instanceof BridgeError) return err;
    const message = err?.message ?? String(err);
    const status = waStatusOf(err);
    if (
      /upload failed|fetch failed|timed? ?out|aborted|socket|ECONN|ETIMEDOUT|EAI_AGAIN|ENOTFOUND/i.test(
        message,
      )
    ) {
      return new BridgeError('upload_failed', `media upload failed: ${message}`);
    }
    if (status !== undefined) return err;
    if (['ENOENT', 'EACCES', 'EISDIR'].includes(err?.code)) {
      return badRequest(`the media file cannot be read: ${message}`);
    }
    return err;
  }

  /** Group metadata from the cache, fetched (and cached) when missing; refusals as protocol errors. */
  async groupMetadata(sock, jid) {
    const cached = this.groupCache.get(jid);
    if (cached) return cached;
    let meta;
    try {
      meta = await sock.groupMetadata(jid);
    } catch (err) {
      throw groupRefusal(err) ?? err;
    }
    this.groupCache.set(jid, meta);
    return meta;
  }

  async isOnWhatsApp(numbers) {
    const sock = this.requireLoggedIn();
    const digits = [...new Set(numbers.map(phoneDigits).filter(Boolean))];
    const answers = digits.length ? (await sock.executeUSyncQuery(buildContactQuery(digits)))?.list : [];
    return { results: matchRegistrations(numbers, answers) };
  }

  async groupInfo(jid) {
    return mapGroupMetadata(await this.groupMetadata(this.requireLoggedIn(), jid));
  }

  async profilePicture(jid) {
    const sock = this.requireLoggedIn();
    let url;
    try {
      url = await sock.profilePictureUrl(jid, 'image');
    } catch (err) {
      // No picture, or one hidden from us by the owner's privacy settings.
      if ([401, 403, 404].includes(waStatusOf(err))) return null;
      throw err;
    }
    return url ? { url, id: pictureId(url) } : null;
  }

  async presence(state) {
    await this.requireLoggedIn().sendPresenceUpdate(state);
    return {};
  }

  async chatPresence(to, state) {
    await this.requireLoggedIn().sendPresenceUpdate(state, to);
    return {};
  }

  /**
   * Saves the media of message `messageId` at `destPath`. The message comes from `raw` (the `message`
   * event's field, so this works for messages another bridge process received) or from the recent ones.
   */
  async downloadMedia(messageId, destPath, { raw, maxBytes = DEFAULT_MAX_DOWNLOAD_BYTES } = {}) {
    let msg = raw ? reviveRawMessage(raw, messageId) : this.recent.get(messageId);
    if (!msg) throw new BridgeError('not_found', `message ${messageId} is not among the recent messages`);
    const content = userContent(msg);
    const media = describeMedia(content);
    if (!media) throw badRequest(`message ${messageId} carries no media`);
    const signal = AbortSignal.timeout(this.downloadTimeoutMs);
    const options = { signal, maxBytes, isAllowedUrl: this.isMediaUrl };
    const attempt = (message) =>
      downloadMediaTo(userContent(message)[`${media.kind}Message`], media.kind, destPath, options);
    try {
      let size;
      try {
        size = await attempt(msg);
      } catch (err) {
        // Media hosts drop files after a while; the phone uploads them again when asked.
        if (![404, 410].includes(waStatusOf(err))) throw err;
        if (!this.sock || !this.loggedIn) {
          throw new BridgeError(
            'not_found',
            'the media is gone from WhatsApp; asking the phone again needs a connection',
          );
        }
        // The library waits for the phone without a limit of its own.
        msg = await Promise.race([this.sock.updateMediaMessage(msg), abortedBy(signal)]);
        this.recent.remember(msg);
        size = await attempt(msg);
      }
      return { path: destPath, mimetype: media.mimetype, size };
    } catch (err) {
      if (signal.aborted) throw new BridgeError('timeout', 'the media download took too long');
      throw err;
    }
  }
}

/** Rejects once `signal` aborts. */
function abortedBy(signal) {
  return new Promise((_, reject) => {
    if (signal.aborted) reject(signal.reason);
    else signal.addEventListener('abort', () => reject(signal.reason), { once: true });
  });
}
