// Argument checks shared by the commands: each returns the checked value or throws `bad_request` (or
// `invalid_jid`), so a command refuses bad arguments before anything is touched.
import { stat } from 'node:fs/promises';
import { isAbsolute, resolve } from 'node:path';
import { badRequest, BridgeError } from './errors.js';

// user[:device]@server, for the servers a message can go to.
export const JID_PATTERN = /^[0-9A-Za-z._-]+(:\d+)?@(s\.whatsapp\.net|g\.us|lid|broadcast|newsletter|c\.us)$/;

// The id WhatsApp Web gives its messages, which the engine derives from the row: "3EB0" + 18 hex digits.
const MESSAGE_ID_PATTERN = /^3EB0[0-9A-F]{18}$/;

// Any WhatsApp message id, as other clients make them (a message quoted, reacted to, edited, deleted).
const ANY_MESSAGE_ID_PATTERN = /^[0-9A-Za-z_-]{1,128}$/;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function text(args, name, { required = true, allowEmpty = false, fallback = '' } = {}) {
  const value = args[name];
  if (value === undefined || value === null) {
    if (required) throw badRequest(`"${name}" is required`);
    return fallback;
  }
  if (typeof value !== 'string') throw badRequest(`"${name}" must be text`);
  if (!allowEmpty && value === '' && required) throw badRequest(`"${name}" must not be empty`);
  return value;
}

/** Text of `min`..`max` characters (code points). */
export function boundedText(args, name, { min = 1, max, required = true } = {}) {
  const value = text(args, name, { required, allowEmpty: min === 0 });
  const length = [...value].length;
  if ((required || value !== '') && (length < min || length > max)) {
    throw badRequest(`"${name}" must be ${min} to ${max} characters`);
  }
  return value;
}

const normalizeJid = (value) => value.replace(/@c\.us$/, '@s.whatsapp.net');

export function jid(args, name) {
  const value = text(args, name);
  if (!JID_PATTERN.test(value))
    throw new BridgeError('invalid_jid', `"${name}" is not a WhatsApp address: ${value}`);
  // The old server name for persons still turns up in stored addresses; WhatsApp wants the current one.
  return normalizeJid(value);
}

export function optionalJid(args, name) {
  return args[name] === undefined || args[name] === null || args[name] === '' ? undefined : jid(args, name);
}

export function groupJid(args, name = 'jid') {
  const group = jid(args, name);
  if (!group.endsWith('@g.us')) throw new BridgeError('invalid_jid', `not a group address: ${group}`);
  return group;
}

export function jidList(args, name) {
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

/** A list of `min`..`max` addresses of persons (no groups). */
export function personList(args, name, { min = 1, max }) {
  const list = jidList(args, name).map(normalizeJid);
  if (list.length < min || list.length > max)
    throw badRequest(`"${name}" must hold ${min} to ${max} addresses`);
  const group = list.find((item) => item.endsWith('@g.us'));
  if (group) throw new BridgeError('invalid_jid', `"${name}" holds a group address: ${group}`);
  return list;
}

export function messageId(args) {
  const value = text(args, 'message_id', { required: false });
  if (value && !MESSAGE_ID_PATTERN.test(value)) {
    throw badRequest('"message_id" must be "3EB0" followed by 18 upper-case hexadecimal digits');
  }
  return value || undefined;
}

export function positiveInteger(args, name) {
  const value = args[name];
  if (value === undefined || value === null) return undefined;
  if (!Number.isSafeInteger(value) || value <= 0)
    throw badRequest(`"${name}" must be a positive whole number`);
  return value;
}

export function boolean(args, name) {
  const value = args[name];
  if (value === undefined || value === null) return false;
  if (typeof value !== 'boolean') throw badRequest(`"${name}" must be true or false`);
  return value;
}

/** A number within [min, max]. */
export function numberIn(args, name, min, max) {
  const value = args[name];
  if (typeof value !== 'number' || !Number.isFinite(value) || value < min || value > max) {
    throw badRequest(`"${name}" must be a number from ${min} to ${max}`);
  }
  return value;
}

export function oneOf(args, name, allowed) {
  const value = text(args, name);
  if (!allowed.includes(value)) throw badRequest(`"${name}" must be one of ${allowed.join(', ')}`);
  return value;
}

/** A list of `min`..`max` texts, each 1..`maxChars` characters. */
export function textList(args, name, { min, max, maxChars }) {
  const value = args[name];
  if (!Array.isArray(value) || value.length < min || value.length > max) {
    throw badRequest(`"${name}" must be a list of ${min} to ${max} texts`);
  }
  for (const item of value) {
    if (typeof item !== 'string' || item === '' || [...item].length > maxChars) {
      throw badRequest(`"${name}" must hold texts of 1 to ${maxChars} characters`);
    }
  }
  return value;
}

/** A list of 1..`max` WhatsApp message ids. */
export function messageIdList(args, name, max) {
  const value = args[name];
  if (!Array.isArray(value) || value.length < 1 || value.length > max) {
    throw badRequest(`"${name}" must be a list of 1 to ${max} message ids`);
  }
  for (const item of value) {
    if (typeof item !== 'string' || !ANY_MESSAGE_ID_PATTERN.test(item)) {
      throw badRequest(`"${name}" holds something that is not a message id: ${item}`);
    }
  }
  return value;
}

/** An object argument (or undefined when absent and not required). */
export function object(args, name, { required = true } = {}) {
  const value = args[name];
  if (value === undefined || value === null) {
    if (required) throw badRequest(`"${name}" is required`);
    return undefined;
  }
  if (!isObject(value)) throw badRequest(`"${name}" must be an object`);
  return value;
}

/**
 * The message another one refers to (`quoted` of a send, `target` of a reaction, edit or deletion):
 * `{id, chat, fromMe, participant, text}` with `chat` defaulting to `chat` and `fromMe` to
 * `fromMeDefault` (undefined: the caller decides).
 */
export function messageRef(args, name, { chat, required = true, fromMeDefault }) {
  const ref = object(args, name, { required });
  if (!ref) return undefined;
  const id = ref.id;
  if (typeof id !== 'string' || !ANY_MESSAGE_ID_PATTERN.test(id)) {
    throw badRequest(`"${name}.id" must be a WhatsApp message id (1 to 128 letters, digits, "-" or "_")`);
  }
  const fromMe = ref.from_me ?? fromMeDefault;
  if (typeof fromMe !== 'boolean' && fromMe !== undefined) {
    throw badRequest(`"${name}.from_me" must be true or false`);
  }
  return {
    id,
    chat: optionalJid(ref, 'chat') ?? chat,
    fromMe,
    participant: optionalJid(ref, 'participant'),
    text: text(ref, 'text', { required: false }),
  };
}

/** An existing regular file, as an absolute path (a relative one would depend on our working folder). */
export async function existingFile(args, name, { required = true } = {}) {
  const value = text(args, name, { required });
  if (!value) return null;
  if (!isAbsolute(value)) throw badRequest(`"${name}" must be an absolute path`);
  const info = await stat(value).catch(() => null);
  if (!info?.isFile()) throw badRequest(`"${name}" is not a readable file: ${value}`);
  return resolve(value);
}

export function versionTriple(value) {
  if (!Array.isArray(value) || value.length !== 3 || !value.every((n) => Number.isInteger(n) && n >= 0)) {
    throw badRequest('"version" must be [major, minor, patch]');
  }
  return value;
}
