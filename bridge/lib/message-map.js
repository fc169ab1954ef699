// Turns the library's message and receipt shapes into the protocol's `message` and `receipt` events.
import {
  isJidBroadcast,
  isJidGroup,
  isJidStatusBroadcast,
  jidNormalizedUser,
  normalizeMessageContent,
  proto,
} from '@whiskeysockets/baileys';

// WhatsApp's protobuf JSON form: 64-bit numbers as numbers (sizes and Unix times fit), bytes as base64,
// enums by name.
const JSON_FORM = { longs: Number, enums: String, bytes: String };

// Content that is bookkeeping between devices, not a message anybody wrote.
const SILENT_CONTENT = new Set(['protocolMessage', 'senderKeyDistributionMessage', 'messageContextInfo']);

const MEDIA_KINDS = {
  imageMessage: 'image',
  videoMessage: 'video',
  audioMessage: 'audio',
  documentMessage: 'document',
  stickerMessage: 'sticker',
};

const RECEIPT_TYPES = {
  [proto.WebMessageInfo.Status.ERROR]: 'error',
  [proto.WebMessageInfo.Status.DELIVERY_ACK]: 'delivered',
  [proto.WebMessageInfo.Status.READ]: 'read',
  [proto.WebMessageInfo.Status.PLAYED]: 'played',
};

/** A JSON-safe copy for shapes the protobuf schema rejects: bytes as base64, 64-bit values as numbers. */
function plainJson(value) {
  return JSON.parse(
    JSON.stringify(value, function (key, v) {
      const raw = this[key];
      if (raw instanceof Uint8Array) return Buffer.from(raw).toString('base64');
      if (v && typeof v === 'object' && typeof v.toNumber === 'function') return v.toNumber();
      return v;
    }),
  );
}

function protoJson(type, value) {
  try {
    return type.toObject(type.fromObject(value), JSON_FORM);
  } catch {
    return plainJson(value);
  }
}

/**
 * A 64-bit protobuf value as a number. It arrives as a number, a Long (decoded frames) or decimal text
 * (JSON forms); sizes and Unix times stay far below 2^53.
 */
export function toInteger(value) {
  if (value === null || value === undefined) return 0;
  if (typeof value === 'object') {
    if (typeof value.toNumber === 'function') return value.toNumber();
    return (value.high >>> 0) * 2 ** 32 + (value.low >>> 0);
  }
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

const address = (jid) => (jid ? jidNormalizedUser(jid) || jid : '');

/** The key with the fields the library adds beyond the protobuf schema (LID alternates, addressing). */
function plainKey(key) {
  const out = {};
  for (const [name, value] of Object.entries(key ?? {})) {
    if (value !== undefined && value !== null) out[name] = value;
  }
  return out;
}

/** The whole web message info as JSON, as the `raw` field carries it. */
export function rawMessageJson(msg) {
  return { ...protoJson(proto.WebMessageInfo, msg), key: plainKey(msg.key) };
}

/** The `media` description of message content, or null when it carries no attachment. */
export function describeMedia(content) {
  for (const [field, kind] of Object.entries(MEDIA_KINDS)) {
    const media = content?.[field];
    if (!media) continue;
    return {
      kind,
      mimetype: media.mimetype ?? '',
      file_name: media.fileName ?? '',
      title: media.title ?? '',
      caption: media.caption ?? '',
      file_length: toInteger(media.fileLength),
    };
  }
  return null;
}

// Protocol messages that are a change a person made (protocol version 2 passes them on).
const PERSON_PROTOCOL_TYPES = new Set([
  proto.Message.ProtocolMessage.Type.REVOKE,
  proto.Message.ProtocolMessage.Type.MESSAGE_EDIT,
]);

/** True for a deletion for everyone or an edit, the protocol messages a person makes. */
export function isPersonProtocolMessage(content) {
  const type = content?.protocolMessage?.type;
  return PERSON_PROTOCOL_TYPES.has(
    typeof type === 'string' ? proto.Message.ProtocolMessage.Type[type] : type,
  );
}

/**
 * The message content the engine reads: wrappers (ephemeral, view-once, captioned document) removed.
 * `personProtocol` keeps deletions and edits (protocol version 2).
 */
export function userContent(msg, { personProtocol = false } = {}) {
  const content = normalizeMessageContent(msg?.message);
  if (!content) return null;
  if (personProtocol && isPersonProtocolMessage(content)) return content;
  const fields = Object.keys(content).filter((k) => content[k] !== null && content[k] !== undefined);
  if (fields.length === 0 || fields.every((k) => SILENT_CONTENT.has(k))) return null;
  return content;
}

/**
 * The `message` event for a received message, or null for what is not a message to pass on (no content,
 * device bookkeeping). `ownJid` is the linked account, the sender of messages sent from the phone.
 * `protocol` is the version spoken: from 2 on deletions and edits are passed on and voice notes are
 * media of kind "voice".
 */
export function mapMessage(msg, ownJid, { protocol = 1 } = {}) {
  const key = msg?.key;
  if (!key?.id || !key.remoteJid) return null;
  const content = userContent(msg, { personProtocol: protocol >= 2 });
  if (!content) return null;
  const media = describeMedia(content);
  if (protocol >= 2 && media?.kind === 'audio' && content.audioMessage?.ptt) media.kind = 'voice';

  const chat = address(key.remoteJid);
  const isGroup = isJidGroup(chat) === true;
  const fromMe = key.fromMe === true;
  let sender;
  if (key.participant) sender = address(key.participant);
  else if (fromMe) sender = address(ownJid);
  else sender = chat;
  // In a one-to-one chat the other side is the chat itself, so its phone-number form is the chat's.
  let senderAlt = address(key.participantAlt);
  if (!senderAlt && !isGroup && !fromMe && !key.participant) senderAlt = address(key.remoteJidAlt);

  return {
    id: key.id,
    chat,
    sender,
    chat_alt: address(key.remoteJidAlt),
    sender_alt: senderAlt,
    is_group: isGroup,
    from_me: fromMe,
    broadcast_owner: isJidBroadcast(chat) && !isJidStatusBroadcast(chat) ? sender : '',
    multicast: msg.multicast === true,
    push_name: msg.pushName ?? '',
    timestamp: toInteger(msg.messageTimestamp),
    message: protoJson(proto.Message, content),
    raw: rawMessageJson(msg),
    media,
  };
}

/**
 * The `group_info` result from the library's group metadata; `extended` adds what protocol version 2
 * reports (description, owner, creation, size, settings, each participant's role).
 */
export function mapGroupMetadata(meta, { extended = false } = {}) {
  const result = {
    jid: meta.id,
    name: meta.subject ?? '',
    participants: (meta.participants ?? []).map((p) => {
      const id = address(p.id);
      const participant = {
        // Groups addressed by LID list LIDs; the phone-number form is what the engine works with.
        jid: p.phoneNumber ? address(p.phoneNumber) : id,
        lid: p.lid ? address(p.lid) : id.endsWith('@lid') ? id : '',
        admin: p.admin === 'admin' || p.admin === 'superadmin',
      };
      if (extended) participant.role = p.admin === 'admin' || p.admin === 'superadmin' ? p.admin : 'member';
      return participant;
    }),
  };
  if (!extended) return result;
  return {
    ...mapGroupSummary(meta),
    ...result,
    description: meta.desc ?? '',
  };
}

/** One entry of `groups_list`. */
export function mapGroupSummary(meta) {
  return {
    jid: meta.id,
    name: meta.subject ?? '',
    size: Number.isInteger(meta.size) ? meta.size : (meta.participants ?? []).length,
    owner: address(meta.ownerPn || meta.owner),
    creation: toInteger(meta.creation),
    announce: meta.announce === true,
    restrict: meta.restrict === true,
  };
}

const participantAddress = (p) => address(typeof p === 'string' ? p : p?.phoneNumber || p?.id);

// groups.update fields that are a change somebody made, as `group_update` actions.
const GROUP_CHANGES = { subject: 'subject', desc: 'description', announce: 'announce', restrict: 'restrict' };

/**
 * `group_update` events from the library's `groups.update` entries. Only changes somebody made count:
 * those carry an `author` key (the metadata a full group fetch reports as updates carries none).
 */
export function mapGroupUpdates(updates) {
  const events = [];
  for (const update of updates ?? []) {
    if (!update?.id || !Object.hasOwn(update, 'author')) continue;
    for (const [field, action] of Object.entries(GROUP_CHANGES)) {
      if (update[field] === undefined) continue;
      events.push({
        jid: update.id,
        action,
        participants: [],
        actor: address(update.authorPn || update.author),
      });
    }
  }
  return events;
}

/** The `group_update` event of a `group-participants.update`, or null for other actions (a number change). */
export function mapParticipantsUpdate(change) {
  if (!change?.id || !['add', 'remove', 'promote', 'demote'].includes(change.action)) return null;
  return {
    jid: change.id,
    action: change.action,
    participants: (change.participants ?? []).map(participantAddress).filter(Boolean),
    actor: address(change.authorPn || change.author),
  };
}

/**
 * Collects receipts into one event per chat and receipt type (and refusal code: an event carries one).
 * Only "error" receipts carry `code`, WhatsApp's refusal code.
 */
class ReceiptBatch {
  constructor() {
    this.groups = new Map();
  }

  add(chat, type, id, timestamp, code = '') {
    const slot = `${chat}\n${type}\n${code}`;
    let group = this.groups.get(slot);
    if (!group) {
      group = { chat, message_ids: [], type, timestamp: 0 };
      if (type === 'error') group.code = code;
      this.groups.set(slot, group);
    }
    if (!group.message_ids.includes(id)) group.message_ids.push(id);
    group.timestamp = Math.max(group.timestamp, timestamp);
  }

  events() {
    return [...this.groups.values()];
  }
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

/**
 * `receipt` events from status updates (`messages.update`): receipts of one-to-one messages, and the
 * refusals WhatsApp sends for our messages (status ERROR, the code first in `messageStubParameters`).
 */
export function mapStatusUpdates(updates, now = nowSeconds()) {
  const batch = new ReceiptBatch();
  for (const { key, update } of updates ?? []) {
    const type = RECEIPT_TYPES[update?.status];
    if (!type || !key?.id || !key.remoteJid) continue;
    const code = type === 'error' ? String(update.messageStubParameters?.[0] ?? '') : '';
    batch.add(address(key.remoteJid), type, key.id, toInteger(update.messageTimestamp) || now, code);
  }
  return batch.events();
}

/** `receipt` events from per-participant receipts in groups (`message-receipt.update`). */
export function mapGroupReceipts(updates, now = nowSeconds()) {
  const batch = new ReceiptBatch();
  for (const { key, receipt } of updates ?? []) {
    if (!key?.id || !key.remoteJid || !receipt) continue;
    const chat = address(key.remoteJid);
    if (receipt.playedTimestamp) batch.add(chat, 'played', key.id, toInteger(receipt.playedTimestamp));
    else if (receipt.readTimestamp) batch.add(chat, 'read', key.id, toInteger(receipt.readTimestamp));
    else if (receipt.receiptTimestamp)
      batch.add(chat, 'delivered', key.id, toInteger(receipt.receiptTimestamp));
    else batch.add(chat, 'delivered', key.id, now);
  }
  return batch.events();
}
