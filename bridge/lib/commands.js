// The protocol's commands: each checks its arguments, then asks the session. Bad arguments are refused
// with `bad_request` (or `invalid_jid`) before anything is touched.
import { readFile, stat } from 'node:fs/promises';
import { isAbsolute, resolve } from 'node:path';
import { withDeadline } from './deadline.js';
import { badRequest, BridgeError } from './errors.js';

// user[:device]@server, for the servers a message can go to.
const JID_PATTERN = /^[0-9A-Za-z._-]+(:\d+)?@(s\.whatsapp\.net|g\.us|lid|broadcast|newsletter|c\.us)$/;

const DEFAULT_LABEL = 'Chrome (Linux)';

// The id WhatsApp Web gives its messages, which the engine derives from the row: "3EB0" + 18 hex digits.
const MESSAGE_ID_PATTERN = /^3EB0[0-9A-F]{18}$/;

// Every command is answered before the engine's own deadline (sends 120 s, others 30 s) runs out, so a
// missed engine deadline always means a stuck bridge, never a slow WhatsApp.
export const COMMAND_DEADLINES = Object.freeze({ queryMs: 20000, sendMs: 100000 });
const SEND_COMMANDS = new Set(['send_text', 'send_image', 'send_document']);

function text(args, name, { required = true, allowEmpty = false, fallback = '' } = {}) {
  const value = args[name];
  if (value === undefined || value === null) {
    if (required) throw badRequest(`"${name}" is required`);
    return fallback;
  }
  if (typeof value !== 'string') throw badRequest(`"${name}" must be text`);
  if (!allowEmpty && value === '' && required) throw badRequest(`"${name}" must not be empty`);
  return value;
}

function jid(args, name) {
  const value = text(args, name);
  if (!JID_PATTERN.test(value))
    throw new BridgeError('invalid_jid', `"${name}" is not a WhatsApp address: ${value}`);
  // The old server name for persons still turns up in stored addresses; WhatsApp wants the current one.
  return value.replace(/@c\.us$/, '@s.whatsapp.net');
}

function jidList(args, name) {
  const value = args[name];
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) throw badRequest(`"${name}" must be a list of addresses`);
  for (const item of value) {
    if (typeof item !== 'string' || !JID_PATTERN.test(item)) {
      throw new BridgeError(
        'invalid_jid',
        `"${name}" holds something that is not a WhatsApp address: ${item}`,
      );
    }
  }
  return value;
}

function messageId(args) {
  const value = text(args, 'message_id', { required: false });
  if (value && !MESSAGE_ID_PATTERN.test(value)) {
    throw badRequest('"message_id" must be "3EB0" followed by 18 upper-case hexadecimal digits');
  }
  return value || undefined;
}

function positiveInteger(args, name) {
  const value = args[name];
  if (value === undefined || value === null) return undefined;
  if (!Number.isSafeInteger(value) || value <= 0)
    throw badRequest(`"${name}" must be a positive whole number`);
  return value;
}

function oneOf(args, name, allowed) {
  const value = text(args, name);
  if (!allowed.includes(value)) throw badRequest(`"${name}" must be one of ${allowed.join(', ')}`);
  return value;
}

/** An existing regular file, as an absolute path (a relative one would depend on our working folder). */
async function existingFile(args, name, { required = true } = {}) {
  const value = text(args, name, { required });
  if (!value) return null;
  if (!isAbsolute(value)) throw badRequest(`"${name}" must be an absolute path`);
  const info = await stat(value).catch(() => null);
  if (!info?.isFile()) throw badRequest(`"${name}" is not a readable file: ${value}`);
  return resolve(value);
}

function versionTriple(value) {
  if (!Array.isArray(value) || value.length !== 3 || !value.every((n) => Number.isInteger(n) && n >= 0)) {
    throw badRequest('"version" must be [major, minor, patch]');
  }
  return value;
}

/**
 * The handler table for `ProtocolChannel`; `session` is a `WaSession`. `deadlines` ({queryMs, sendMs})
 * bound how long any command may take before it is answered with `timeout`.
 */
export function makeCommands(session, deadlines = COMMAND_DEADLINES) {
  const handlers = commandHandlers(session);
  return Object.fromEntries(
    Object.entries(handlers).map(([cmd, handler]) => {
      const ms = SEND_COMMANDS.has(cmd) ? deadlines.sendMs : deadlines.queryMs;
      return [cmd, (args) => withDeadline((async () => handler(args))(), ms, `"${cmd}"`)];
    }),
  );
}

function commandHandlers(session) {
  const sendMedia = async (args, build) => {
    const to = jid(args, 'to');
    const id = messageId(args);
    const path = await existingFile(args, 'path');
    const content = await build(path);
    const mimetype = text(args, 'mimetype', { required: false });
    if (mimetype) content.mimetype = mimetype;
    const caption = text(args, 'caption', { required: false });
    if (caption) content.caption = caption;
    const mentions = jidList(args, 'mentions');
    if (mentions.length) content.mentions = mentions;
    return session.send(to, content, { isMedia: true, messageId: id });
  };

  return {
    ping: async () => ({}),

    open: async (args) => {
      const sessionPath = text(args, 'session_path');
      if (!isAbsolute(sessionPath)) throw badRequest('"session_path" must be an absolute path');
      const label = text(args, 'label', { required: false });
      // The engine keeps no history, so none is asked for; the argument is accepted and ignored.
      const history = args.history_sync ?? {};
      if (typeof history !== 'object') throw badRequest('"history_sync" must be an object');
      return session.open({
        sessionPath,
        label: label.length > 1 ? label : DEFAULT_LABEL,
        os: text(args, 'os', { required: false, fallback: 'Linux' }) || 'Linux',
        platform: text(args, 'platform', { required: false, fallback: 'chrome' }) || 'chrome',
        version: versionTriple(args.version),
      });
    },

    connect: () => session.connect(),
    disconnect: () => session.disconnect(),
    logout: () => session.logout(),
    status: async () => session.status(),
    pair_qr: () => session.pairQr(),

    pair_code: (args) => {
      const phone = text(args, 'phone');
      if (!/^\d{6,15}$/.test(phone)) throw badRequest('"phone" must be 6 to 15 digits in international form');
      return session.pairCode({
        phone,
        clientType: text(args, 'client_type', { required: false, fallback: 'chrome' }),
        displayName: text(args, 'display_name', { required: false }),
      });
    },

    send_text: (args) => {
      const to = jid(args, 'to');
      const body = text(args, 'text');
      const mentions = jidList(args, 'mentions');
      const id = messageId(args);
      return session.send(to, mentions.length ? { text: body, mentions } : { text: body }, { messageId: id });
    },

    send_image: (args) =>
      sendMedia(args, async (path) => {
        const content = { image: { url: path } };
        const thumbnail = await existingFile(args, 'thumbnail_path', { required: false });
        if (thumbnail) content.jpegThumbnail = await readFile(thumbnail);
        return content;
      }),

    send_document: (args) =>
      sendMedia(args, async (path) => ({
        document: { url: path },
        fileName: text(args, 'file_name', { required: false }) || path.split('/').pop(),
      })),

    is_on_whatsapp: (args) => {
      const numbers = args.numbers;
      if (!Array.isArray(numbers) || !numbers.every((n) => typeof n === 'string')) {
        throw badRequest('"numbers" must be a list of phone numbers');
      }
      return session.isOnWhatsApp(numbers);
    },

    group_info: (args) => {
      const group = jid(args, 'jid');
      if (!group.endsWith('@g.us')) throw new BridgeError('invalid_jid', `not a group address: ${group}`);
      return session.groupInfo(group);
    },

    profile_picture: (args) => session.profilePicture(jid(args, 'jid')),
    presence: (args) => session.presence(oneOf(args, 'state', ['available', 'unavailable'])),
    chat_presence: (args) =>
      session.chatPresence(jid(args, 'to'), oneOf(args, 'state', ['composing', 'paused'])),

    download_media: (args) => {
      const dest = text(args, 'dest_path');
      if (!isAbsolute(dest)) throw badRequest('"dest_path" must be an absolute path');
      const raw = args.raw ?? undefined;
      if (raw !== undefined && (typeof raw !== 'object' || Array.isArray(raw))) {
        throw badRequest('"raw" must be the message object of a message event');
      }
      return session.downloadMedia(text(args, 'message_id'), dest, {
        raw,
        maxBytes: positiveInteger(args, 'max_bytes'),
      });
    },
  };
}
