// The one linked device: its session store, its WhatsApp connection and what the connection reports.
//
// States, as `status` shows them:
//   no socket                      connected=false, logged_in=false
//   socket up, device not linked   connected=true,  logged_in=false  (QR codes flow; pairing possible)
//   socket open, device linked     connected=true,  logged_in=true
// A socket is used once: every close drops it, and the next `connect` (or pairing command) makes a new
// one. The only reconnect the bridge does on its own is the one WhatsApp asks for with 515 right after
// pairing; every other close is reported and the engine decides.
import makeWASocket, {
  DEFAULT_CONNECTION_CONFIG,
  isJidGroup,
  jidNormalizedUser,
  makeCacheableSignalKeyStore,
} from '@whiskeysockets/baileys';
import { describeClose, LOGGED_OUT, RESTART_REQUIRED } from './close-codes.js';
import { badRequest, BridgeError, connectionError, waStatusOf } from './errors.js';
import { isPaired, openKeyStore } from './key-store.js';
import { downloadMediaTo } from './media-download.js';
import {
  describeMedia,
  mapGroupMetadata,
  mapGroupReceipts,
  mapMessage,
  mapStatusUpdates,
  toInteger,
  userContent,
} from './message-map.js';
import { buildContactQuery, matchRegistrations, phoneDigits } from './numbers.js';
import { RecentMessages } from './recent-messages.js';

// The library shows the first QR code for 60 s and each following one for 20 s.
const FIRST_QR_SECONDS = 60;
const NEXT_QR_SECONDS = 20;
// How long a socket may take to close before we stop waiting for its close event.
const CLOSE_WAIT_MS = 5000;
// A socket that is neither logged in nor showing a QR code by then is given up. The library's own
// timeouts cover most ways of hanging, not all; the engine's deadline for `connect` is 30 s.
const CONNECT_GUARD_MS = 25000;
// Media downloads get this long, inside the engine's 30 s deadline for a request.
const DOWNLOAD_TIMEOUT_MS = 25000;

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
  const code = info.code === 428 || info.code === 408 ? 'not_connected' : `wa_${info.code}`;
  return new BridgeError(code, `connection closed: ${info.reason}`);
}

export class WaSession {
  /**
   * `emit(event, data)` sends a protocol event. `wsUrl` replaces WhatsApp's websocket address (tests
   * point it at loopback). `recentCapacity` bounds the cache that media downloads are served from.
   */
  constructor({ emit, log, libraryLog, wsUrl, recentCapacity, downloadTimeoutMs = DOWNLOAD_TIMEOUT_MS }) {
    this.downloadTimeoutMs = downloadTimeoutMs;
    this.emit = emit;
    this.log = log;
    this.libraryLog = libraryLog;
    this.wsUrl = wsUrl;
    this.recent = new RecentMessages(recentCapacity);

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

  async open({ sessionPath, label, os, platform, version, fullSyncDays }) {
    // Without a socket to wind down this runs to completion at once, so a request that follows `open`
    // on the same read already finds the store.
    if (this.sock) await this.closeSocket('disconnect');
    this.store?.close();
    this.store = null;
    try {
      this.store = openKeyStore(sessionPath);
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
      syncFullHistory: fullSyncDays > 0,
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
    if (!this.sock || !this.loggedIn) throw new BridgeError('not_connected', 'not connected to WhatsApp');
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
    const sock = makeWASocket({
      auth: { creds: store.creds, keys: makeCacheableSignalKeyStore(store.signalKeys(), this.libraryLog) },
      browser,
      version: this.device.version,
      syncFullHistory: this.device.syncFullHistory,
      logger: this.libraryLog,
      // The engine sets presence itself; sends are answered by our reply, not echoed as events.
      markOnlineOnConnect: false,
      emitOwnEvents: false,
      getMessage: async (key) => this.recent.get(key.id)?.message,
      ...(this.wsUrl ? { waWebSocketUrl: this.wsUrl } : {}),
    });
    this.sock = sock;
    this.browser = browser;
    const current = () => this.sock === sock;
    // The library passes on the websocket's "unexpected-response" (a non-101 answer to the upgrade, such
    // as 403 or 503 from an edge server) and so stops the websocket from failing by itself, but never
    // handles it: the connection would hang for good. Fail it with the HTTP status instead.
    sock.ws.on('unexpected-response', (req, res) => {
      void sock.end(connectionError(`Unexpected server response: ${res.statusCode}`, res.statusCode));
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
      if (current()) this.emitAll('receipt', mapStatusUpdates(updates));
    });
    sock.ev.on('message-receipt.update', (updates) => {
      if (current()) this.emitAll('receipt', mapGroupReceipts(updates));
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
    const requested = this.closeRequested;
    this.closeRequested = null;
    const info = describeClose(err);

    if (!requested && info.code === RESTART_REQUIRED && !this.restartUsed) {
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
      this.store?.wipe();
      this.emit('logged_out', { reason: requested === 'logout' ? 'logged out on request' : info.reason });
    } else {
      const reason = requested === 'disconnect' ? 'disconnected on request' : info.reason;
      this.emit('disconnected', { code: info.code, reason, retryable: info.retryable });
    }
    const waiters = this.upWaiters.splice(0);
    for (const { reject } of waiters) reject(closeError(info));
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
    await Promise.race([
      ending.catch((err) => this.log.warn({ err }, 'closing the connection failed')),
      delay(CLOSE_WAIT_MS),
    ]);
    // logout() only starts the close; wait for the close event, but not forever.
    for (let waited = 0; this.sock === sock && waited < CLOSE_WAIT_MS; waited += 50) await delay(50);
    if (this.sock === sock) this.onClose(undefined);
  }

  async disconnect() {
    await this.closeSocket('disconnect');
    return {};
  }

  async logout() {
    this.requireStore();
    await this.closeSocket('logout');
    // Without a connection the phone is not told, but the device must still be forgotten here.
    this.store.wipe();
    return {};
  }

  async shutdown() {
    await this.closeSocket('disconnect');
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
        const event = mapMessage(msg, this.ownJid());
        if (event) this.emit('message', event);
      } catch (err) {
        this.log.error({ err, id: msg?.key?.id }, 'could not map a received message');
      }
    }
  }

  emitAll(name, events) {
    for (const data of events) this.emit(name, data);
  }

  /** Sends `content` to `to`; `isMedia` marks failures before the relay as upload failures. */
  async send(to, content, { isMedia = false } = {}) {
    const sock = this.requireLoggedIn();
    let sent;
    try {
      sent = await sock.sendMessage(to, content);
    } catch (err) {
      throw this.sendError(err, to, isMedia);
    }
    this.recent.remember(sent);
    return { message_id: sent.key.id, timestamp: toInteger(sent.messageTimestamp) || nowSeconds() };
  }

  sendError(err, to, isMedia) {
    const refusal = isJidGroup(to) ? groupRefusal(err) : null;
    if (refusal) return refusal;
    if (isMedia && /upload|fetch failed|media/i.test(err?.message ?? '')) {
      return new BridgeError('upload_failed', `media upload failed: ${err.message}`);
    }
    return err;
  }

  async isOnWhatsApp(numbers) {
    const sock = this.requireLoggedIn();
    const digits = [...new Set(numbers.map(phoneDigits).filter(Boolean))];
    const answers = digits.length ? (await sock.executeUSyncQuery(buildContactQuery(digits)))?.list : [];
    return { results: matchRegistrations(numbers, answers) };
  }

  async groupInfo(jid) {
    const sock = this.requireLoggedIn();
    try {
      return mapGroupMetadata(await sock.groupMetadata(jid));
    } catch (err) {
      throw groupRefusal(err) ?? err;
    }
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

  async downloadMedia(messageId, destPath) {
    let msg = this.recent.get(messageId);
    if (!msg) throw new BridgeError('not_found', `message ${messageId} is not among the recent messages`);
    const content = userContent(msg);
    const media = describeMedia(content);
    if (!media) throw badRequest(`message ${messageId} carries no media`);
    const signal = AbortSignal.timeout(this.downloadTimeoutMs);
    const attempt = (message) =>
      downloadMediaTo(userContent(message)[`${media.kind}Message`], media.kind, destPath, signal);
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
        msg = await this.sock.updateMediaMessage(msg);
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
