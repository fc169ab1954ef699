// The commands protocol version 2 adds (and the version-1 ones it extends): more kinds of message,
// replies, edits and deletions, groups, contacts and the block list. Arguments are checked first, as in
// version 1: a bad one is `bad_request` (or `invalid_jid`) before anything is touched.
import { open, readFile } from 'node:fs/promises';
import {
  boolean,
  boundedText,
  existingFile,
  groupJid,
  jid,
  jidList,
  messageId,
  messageIdList,
  messageRef,
  numberIn,
  oneOf,
  optionalJid,
  personList,
  positiveInteger,
  text,
  textList,
} from './args.js';
import { badRequest, BridgeError } from './errors.js';

export const V2_SEND_COMMANDS = [
  'send_video',
  'send_audio',
  'send_sticker',
  'send_location',
  'send_contacts',
  'send_reaction',
  'send_poll',
  'edit_message',
  'revoke_message',
];

const VOICE_MIMETYPE = 'audio/ogg; codecs=opus';
const MAX_STICKER_SIDE = 512;
const MAX_CONTACTS = 20;
const MAX_VCARD_CHARS = 64 * 1024;
const MAX_CAPTION_CHARS = 65536;
const MAX_POLL_OPTIONS = 12;
const MAX_POLL_CHARS = 255;
const MAX_GROUP_NAME = 100;
const MAX_DESCRIPTION = 2048;
const MAX_PARTICIPANTS_CHANGED = 50;
const MAX_GROUP_CREATE = 1023;
const MAX_READ_IDS = 100;
const MAX_LOCATION_TEXT = 1024;

/** The first `length` bytes of a file. */
async function head(path, length) {
  const file = await open(path, 'r');
  try {
    const { buffer, bytesRead } = await file.read(Buffer.alloc(length), 0, length, 0);
    return buffer.subarray(0, bytesRead);
  } finally {
    await file.close();
  }
}

/** The width and height of a WebP image from its header, or null when the bytes are not WebP. */
export function webpSize(bytes) {
  if (
    bytes.length < 30 ||
    bytes.toString('latin1', 0, 4) !== 'RIFF' ||
    bytes.toString('latin1', 8, 12) !== 'WEBP'
  ) {
    return null;
  }
  const chunk = bytes.toString('latin1', 12, 16);
  if (chunk === 'VP8X') return { width: 1 + bytes.readUIntLE(24, 3), height: 1 + bytes.readUIntLE(27, 3) };
  if (chunk === 'VP8L') {
    const bits = bytes.readUInt32LE(21);
    return { width: 1 + (bits & 0x3fff), height: 1 + ((bits >> 14) & 0x3fff) };
  }
  if (chunk === 'VP8 ')
    return { width: bytes.readUInt16LE(26) & 0x3fff, height: bytes.readUInt16LE(28) & 0x3fff };
  return null;
}

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
// Pictographs, flags and keycaps ("1️⃣").
const EMOJI = /\p{Extended_Pictographic}|\p{Regional_Indicator}|\p{Emoji_Presentation}|\u20e3/u;

/** One emoji (a single grapheme that is an emoji), or "" to remove a reaction. */
function emoji(args) {
  const value = text(args, 'emoji', { required: true, allowEmpty: true });
  if (value === '') return value;
  if ([...graphemes.segment(value)].length !== 1 || !EMOJI.test(value)) {
    throw badRequest('"emoji" must be one emoji, or "" to remove the reaction');
  }
  return value;
}

function contactCards(args) {
  const list = args.contacts;
  if (!Array.isArray(list) || list.length < 1 || list.length > MAX_CONTACTS) {
    throw badRequest(`"contacts" must be a list of 1 to ${MAX_CONTACTS} contact cards`);
  }
  return list.map((card, i) => {
    if (card === null || typeof card !== 'object' || Array.isArray(card)) {
      throw badRequest(`"contacts[${i}]" must be an object`);
    }
    const name = boundedText(card, 'name', { max: 256 });
    const vcard = text(card, 'vcard');
    const trimmed = vcard.trim();
    if (
      vcard.length > MAX_VCARD_CHARS ||
      !/^BEGIN:VCARD\r?\n/i.test(trimmed) ||
      !/\r?\nEND:VCARD$/i.test(trimmed)
    ) {
      throw badRequest(`"contacts[${i}].vcard" must be a whole vCard ("BEGIN:VCARD" … "END:VCARD")`);
    }
    return { displayName: name, vcard };
  });
}

function pollOptions(args) {
  const options = textList(args, 'options', { min: 2, max: MAX_POLL_OPTIONS, maxChars: MAX_POLL_CHARS });
  if (new Set(options).size !== options.length) throw badRequest('"options" must be distinct');
  const asked = args.selectable_count ?? 0;
  if (!Number.isSafeInteger(asked) || asked < 0 || asked > options.length) {
    throw badRequest(`"selectable_count" must be a whole number from 0 to ${options.length}`);
  }
  return { values: options, selectableCount: asked || 1 };
}

/** The code of an invite: the code itself or the whole "https://chat.whatsapp.com/<code>" link. */
function inviteCode(args) {
  const value = text(args, 'code').trim();
  const match = /^(?:(?:https?:\/\/)?chat\.whatsapp\.com\/)?([0-9A-Za-z]{1,64})\/?$/.exec(value);
  if (!match) throw badRequest('"code" must be an invite code or a "https://chat.whatsapp.com/" link');
  return match[1];
}

/**
 * What version 2 adds to every send's options: the message it replies to (`quoted`), as the library
 * takes it. For the version-1 sends, whose handlers call this after their own checks.
 */
export function quotedOption(account) {
  return (args, to) => {
    const ref = messageRef(args, 'quoted', { chat: to, required: false });
    return ref ? { quoted: account.quoted(ref) } : {};
  };
}

/** The version-2 handlers, beside and over the version-1 ones. `account` is an `Account`. */
export function v2Handlers(session, account) {
  const withQuote = quotedOption(account);
  /** The arguments every send shares: its id and the message it replies to, checked first. */
  const common = (args, to) => ({ messageId: messageId(args), ...withQuote(args, to) });
  const send = (to, content, shared, isMedia = false) => session.send(to, content, { isMedia, ...shared });

  const sendMedia = async (args, build) => {
    const to = jid(args, 'to');
    const shared = common(args, to);
    const path = await existingFile(args, 'path');
    const content = await build(path);
    const mimetype = text(args, 'mimetype', { required: false });
    if (mimetype && !content.mimetype) content.mimetype = mimetype;
    const caption = boundedText(args, 'caption', { min: 0, max: MAX_CAPTION_CHARS, required: false });
    if (caption && !content.sticker && !content.audio) content.caption = caption;
    const mentions = jidList(args, 'mentions');
    if (mentions.length) content.mentions = mentions;
    return send(to, content, shared, true);
  };

  return {
    send_video: (args) =>
      sendMedia(args, async (path) => {
        const content = {
          video: { url: path },
          mimetype: text(args, 'mimetype', { required: false }) || 'video/mp4',
        };
        if (boolean(args, 'gif')) content.gifPlayback = true;
        const thumbnail = await existingFile(args, 'thumbnail_path', { required: false });
        if (thumbnail) content.jpegThumbnail = await readFile(thumbnail);
        return content;
      }),

    send_audio: (args) =>
      sendMedia(args, async (path) => {
        const voice = boolean(args, 'voice');
        const seconds = positiveInteger(args, 'seconds');
        const asked = text(args, 'mimetype', { required: false });
        if (voice) {
          if (asked && asked.replace(/\s+/g, '').toLowerCase() !== VOICE_MIMETYPE.replace(/\s+/g, '')) {
            throw badRequest(`a voice note must be Ogg/Opus ("${VOICE_MIMETYPE}"), not ${asked}`);
          }
          if ((await head(path, 4)).toString('latin1') !== 'OggS') {
            throw badRequest('a voice note must be an Ogg/Opus file; this one is not Ogg');
          }
        }
        const content = { audio: { url: path }, mimetype: voice ? VOICE_MIMETYPE : asked || 'audio/mpeg' };
        if (voice) content.ptt = true;
        if (seconds) content.seconds = seconds;
        return content;
      }),

    send_sticker: (args) =>
      sendMedia(args, async (path) => {
        const size = webpSize(await head(path, 30));
        if (!size) throw badRequest('a sticker must be a WebP image');
        if (size.width > MAX_STICKER_SIDE || size.height > MAX_STICKER_SIDE) {
          throw badRequest(
            `a sticker is at most ${MAX_STICKER_SIDE}×${MAX_STICKER_SIDE}; this one is ${size.width}×${size.height}`,
          );
        }
        const content = { sticker: { url: path }, mimetype: 'image/webp' };
        if (boolean(args, 'animated')) content.isAnimated = true;
        return content;
      }),

    send_location: async (args) => {
      const to = jid(args, 'to');
      const shared = common(args, to);
      const location = {
        degreesLatitude: numberIn(args, 'latitude', -90, 90),
        degreesLongitude: numberIn(args, 'longitude', -180, 180),
      };
      const name = boundedText(args, 'name', { min: 0, max: MAX_LOCATION_TEXT, required: false });
      const addressText = boundedText(args, 'address', { min: 0, max: MAX_LOCATION_TEXT, required: false });
      if (name) location.name = name;
      if (addressText) location.address = addressText;
      return send(to, { location }, shared);
    },

    send_contacts: async (args) => {
      const to = jid(args, 'to');
      const shared = common(args, to);
      const contacts = contactCards(args);
      const displayName = contacts.length === 1 ? contacts[0].displayName : `${contacts.length} contacts`;
      return send(to, { contacts: { displayName, contacts } }, shared);
    },

    send_reaction: async (args) => {
      const to = jid(args, 'to');
      const { messageId: id } = common(args, to); // a reaction quotes nothing, but its arguments are checked
      const target = messageRef(args, 'target', { chat: to });
      // Unsaid, a message is ours when the bridge has our copy of it.
      const fromMe = target.fromMe ?? session.findMessage(target.id)?.key.fromMe === true;
      const key = { remoteJid: to, fromMe, id: target.id };
      if (target.participant) key.participant = target.participant;
      return session.send(to, { react: { text: emoji(args), key } }, { messageId: id });
    },

    send_poll: async (args) => {
      const to = jid(args, 'to');
      const shared = common(args, to);
      const name = boundedText(args, 'name', { max: MAX_POLL_CHARS });
      return send(to, { poll: { name, ...pollOptions(args) } }, shared);
    },

    edit_message: async (args) => {
      const to = jid(args, 'to');
      const id = messageId(args);
      const target = messageRef(args, 'target', { chat: to, fromMeDefault: true });
      return account.editMessage(to, target, text(args, 'text'), id);
    },

    revoke_message: async (args) => {
      const to = jid(args, 'to');
      const id = messageId(args);
      const target = messageRef(args, 'target', { chat: to, fromMeDefault: true });
      return account.revokeMessage(to, target, id);
    },

    read_messages: async (args) => {
      const chat = jid(args, 'chat');
      const ids = messageIdList(args, 'message_ids', MAX_READ_IDS);
      const sender = optionalJid(args, 'sender');
      // In a group a read receipt names whose message was read.
      if (chat.endsWith('@g.us') && !sender) throw badRequest('"sender" is required in a group');
      return account.readMessages(chat, ids, sender);
    },

    groups_list: () => account.groupsList(),
    group_info: (args) => account.groupInfo(groupJid(args)),
    group_create: async (args) => {
      const name = boundedText(args, 'name', { max: MAX_GROUP_NAME });
      return account.groupCreate(name, personList(args, 'participants', { max: MAX_GROUP_CREATE }));
    },
    group_participants: async (args) => {
      const group = groupJid(args);
      const action = oneOf(args, 'action', ['add', 'remove', 'promote', 'demote']);
      const people = personList(args, 'participants', { max: MAX_PARTICIPANTS_CHANGED });
      return account.groupParticipants(group, action, people);
    },
    group_invite_code: async (args) => account.inviteCode(groupJid(args)),
    group_revoke_invite: async (args) => account.inviteCode(groupJid(args), { revoke: true }),
    group_join: async (args) => account.groupJoin(inviteCode(args)),
    group_leave: async (args) => account.groupLeave(groupJid(args)),
    group_subject: async (args) => {
      const group = groupJid(args);
      return account.groupSubject(group, boundedText(args, 'subject', { max: MAX_GROUP_NAME }));
    },
    group_description: async (args) => {
      const group = groupJid(args);
      const description = boundedText(args, 'description', { min: 0, max: MAX_DESCRIPTION });
      return account.groupDescription(group, description);
    },

    contacts_list: async () => account.contactsList(),
    block: async (args) => {
      const who = jid(args, 'jid');
      if (who.endsWith('@g.us')) throw new BridgeError('invalid_jid', `a group cannot be blocked: ${who}`);
      return account.block(who, oneOf(args, 'action', ['block', 'unblock']));
    },
    blocklist: () => account.blocklist(),

    chat_presence: async (args) =>
      session.chatPresence(jid(args, 'to'), oneOf(args, 'state', ['composing', 'recording', 'paused'])),
  };
}
