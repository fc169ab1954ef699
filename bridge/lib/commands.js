// The protocol's commands: each checks its arguments, then asks the session. Bad arguments are refused
// with `bad_request` (or `invalid_jid`) before anything is touched.
import { readFile } from 'node:fs/promises';
import { isAbsolute } from 'node:path';
import {
  existingFile,
  jid,
  jidList,
  messageId,
  oneOf,
  positiveInteger,
  text,
  versionTriple,
} from './args.js';
import { Account } from './account.js';
import { quotedOption, V2_SEND_COMMANDS, v2Handlers } from './commands-v2.js';
import { withDeadline } from './deadline.js';
import { badRequest, BridgeError } from './errors.js';

const DEFAULT_LABEL = 'Chrome (Linux)';

// Every command is answered before the engine's own deadline (sends 120 s, others 30 s) runs out, so a
// missed engine deadline always means a stuck bridge, never a slow WhatsApp.
export const COMMAND_DEADLINES = Object.freeze({ queryMs: 20000, sendMs: 100000 });
const SEND_COMMANDS = new Set(['send_text', 'send_image', 'send_document', ...V2_SEND_COMMANDS]);

/**
 * The handler table for `ProtocolChannel`; `session` is a `WaSession`. `deadlines` ({queryMs, sendMs})
 * bound how long any command may take before it is answered with `timeout`. `protocol` is the version
 * spoken: version 1 knows only its own commands (the others are unknown to it).
 */
export function makeCommands(session, deadlines = COMMAND_DEADLINES, { protocol = 1 } = {}) {
  let handlers;
  if (protocol >= 2) {
    const account = new Account(session);
    handlers = { ...commandHandlers(session, quotedOption(account)), ...v2Handlers(session, account) };
  } else {
    handlers = commandHandlers(session);
  }
  return Object.fromEntries(
    Object.entries(handlers).map(([cmd, handler]) => {
      const ms = SEND_COMMANDS.has(cmd) ? deadlines.sendMs : deadlines.queryMs;
      return [cmd, (args) => withDeadline((async () => handler(args))(), ms, `"${cmd}"`)];
    }),
  );
}

/** The version-1 handlers. `sendExtras(args, to)` adds to every send's options (version 2: replies). */
function commandHandlers(session, sendExtras = () => ({})) {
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
    return session.send(to, content, { isMedia: true, messageId: id, ...sendExtras(args, to) });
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
      const content = mentions.length ? { text: body, mentions } : { text: body };
      return session.send(to, content, { messageId: id, ...sendExtras(args, to) });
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
