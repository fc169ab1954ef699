// The request bodies of POST /api/v1/messages for every kind the dashboard composes, checked here as the
// gateway checks them (coordinates, option counts, phone numbers) so that the operator hears what is wrong
// before anything is queued. The gateway checks again: these are for a clear message at the form.
import { ok } from '../shared/api';
import { t } from '../shared/i18n';

export const mediaKinds = ['image', 'document', 'video', 'audio', 'voice', 'sticker'] as const;
export const kinds = ['text', ...mediaKinds, 'location', 'contacts', 'poll', 'reaction', 'edit', 'revoke'] as const;
export type Kind = (typeof kinds)[number];

export const maxPollOptions = 12;
export const minPollOptions = 2;
export const maxContacts = 20;
export const quickReactions = ['👍', '❤️', '😂', '😮', '😢', '🙏'];

export class Invalid extends Error {}

// A coordinate typed by a person ("-6.2", "106,8166"): a number within ±limit, else Invalid.
export function coordinate(text: string, limit: number, label: string): number {
  const value = Number(text.trim().replace(',', '.'));
  if (text.trim() === '' || !Number.isFinite(value) || Math.abs(value) > limit) throw new Invalid(t('build.coordinate', { field: label, limit }));
  return value;
}

export interface LocationForm {
  latitude: string;
  longitude: string;
  name: string;
  address: string;
}

export function buildLocation(f: LocationForm) {
  return {
    latitude: coordinate(f.latitude, 90, t('compose.latitude')),
    longitude: coordinate(f.longitude, 180, t('compose.longitude')),
    name: f.name.trim() || undefined,
    address: f.address.trim() || undefined,
  };
}

export interface PollForm {
  name: string;
  options: string[];
  selectable: number;
}

export function buildPoll(f: PollForm) {
  const name = f.name.trim();
  if (!name) throw new Invalid(t('build.poll_question'));
  const options = f.options.map((o) => o.trim()).filter(Boolean);
  if (options.length < minPollOptions || options.length > maxPollOptions) throw new Invalid(t('build.poll_options', { min: minPollOptions, max: maxPollOptions }));
  if (new Set(options).size !== options.length) throw new Invalid(t('build.poll_distinct'));
  const selectable = Math.trunc(f.selectable);
  if (!(selectable >= 1 && selectable <= options.length)) throw new Invalid(t('build.poll_selectable', { max: options.length }));
  return { name, options, selectable_count: selectable };
}

export interface ContactForm {
  name: string;
  phone: string;
}

// "+62 812-3456-7890" -> "+6281234567890"; a number of 6 to 15 digits, else Invalid.
export function phoneNumber(text: string): string {
  const compact = text.replace(/[\s().-]/g, '');
  if (!/^\+?\d{6,15}$/.test(compact)) throw new Invalid(t('build.phone', { phone: text }));
  return compact.startsWith('+') ? compact : `+${compact}`;
}

export function buildContacts(cards: ContactForm[]) {
  const filled = cards.filter((c) => c.name.trim() || c.phone.trim());
  if (filled.length === 0 || filled.length > maxContacts) throw new Invalid(t('build.contacts', { max: maxContacts }));
  return filled.map((c) => {
    const formatted = c.name.trim();
    if (!formatted) throw new Invalid(t('build.contact_name'));
    const phone = phoneNumber(c.phone);
    const [first, ...rest] = formatted.split(/\s+/);
    return {
      name: { formatted_name: formatted, first_name: first, last_name: rest.join(' ') || undefined },
      phones: [{ phone, type: 'CELL', wa_id: phone.slice(1) }],
    };
  });
}

export interface MediaForm {
  id: string;
  link: string;
  caption: string;
  filename: string;
}

// The media object of an upload (`id`) or a link; the API's field names per kind.
export function buildMedia(kind: (typeof mediaKinds)[number], f: MediaForm) {
  const source = { id: f.id || undefined, link: f.id ? undefined : f.link.trim() || undefined };
  if (!source.id && !source.link) throw new Invalid(t('build.media'));
  if (kind === 'voice') return { type: 'audio', audio: { ...source, voice: true } };
  if (kind === 'audio' || kind === 'sticker') return { type: kind, [kind]: source };
  if (kind === 'document') return { type: kind, document: { ...source, filename: f.filename || undefined, caption: f.caption } };
  return { type: kind, [kind]: { ...source, caption: f.caption } };
}

function messageId(id: string): string {
  const trimmed = id.trim();
  if (!trimmed) throw new Invalid(t('build.message_id'));
  return trimmed;
}

export function buildReaction(id: string, emoji: string) {
  return { type: 'reaction', reaction: { message_id: messageId(id), emoji } };
}

export function buildEdit(id: string, text: string) {
  if (!text.trim()) throw new Invalid(t('build.edit_text'));
  return { type: 'edit', edit: { message_id: messageId(id), text } };
}

export function buildRevoke(id: string) {
  return { type: 'revoke', revoke: { message_id: messageId(id) } };
}

// A reply quotes the message `quoted` (a WhatsApp id or one of our sids).
export function withContext<T extends object>(message: T, quoted: string): T {
  return quoted.trim() ? { ...message, context: { message_id: quoted.trim() } } : message;
}

// Queues one message to `to` (a number or a group address) and answers the gateway's reply.
export function queue(to: string, message: object) {
  return ok('POST', '/api/v1/messages', { to, ...message });
}
