// How each kind of WhatsApp message is shown, in the conversations and in the outbox: players for audio,
// voice notes and video, the sticker, a location with its coordinates and a map link, contact cards, a
// poll with its options and the votes received, and the marks left by reactions, edits and deletions.
// A message's kind is its `message_type`; its kind-specific fields are its `details` object, which
// inbound messages and queued rows carry in slightly different shapes (read through the helpers below).
import type { ComponentChildren } from 'preact';
import { t, tOr } from '../shared/i18n';

export type Details = Record<string, any> | null | undefined;

// The text of a message kind ("voice", "poll" …) in the current language.
export function kindLabel(type: string): string {
  return tOr(`compose.${type}`, type);
}

export interface Card {
  name: string;
  phones: string[];
}

// "TEL;type=CELL;waid=6281…:+62 81…" lines of a vCard: the numbers as written.
export function vcardPhones(vcard: string): string[] {
  const phones: string[] = [];
  for (const line of vcard.split(/\r?\n/)) {
    const match = /^(?:item\d+\.)?TEL[^:]*:(.+)$/i.exec(line.trim());
    if (match && match[1].trim()) phones.push(match[1].trim());
  }
  return phones;
}

// Contact cards from either shape: inbound [{name, vcard}], queued [{name: {formatted_name}, phones: [{phone}]}]
// (or that list under "contacts").
export function contactCards(details: Details | any[]): Card[] {
  const list: any[] = Array.isArray(details) ? details : Array.isArray(details?.contacts) ? details!.contacts : [];
  return list.map((c) => {
    const name = typeof c?.name === 'string' ? c.name : c?.name?.formatted_name || [c?.name?.first_name, c?.name?.last_name].filter(Boolean).join(' ');
    const phones: string[] = Array.isArray(c?.phones) ? c.phones.map((p: any) => String(p?.phone ?? p?.wa_id ?? '')).filter(Boolean) : [];
    return { name: name || '', phones: phones.length ? phones : vcardPhones(String(c?.vcard ?? '')) };
  });
}

// The message a reaction, edit, deletion or vote is about, as its sender named it (a WhatsApp id or one of
// our sids).
export function targetOf(type: string, details: Details): string {
  if (!details) return '';
  if (type === 'poll_vote') return String(details.poll_id ?? '');
  return String(details.message_id ?? '');
}

// Every key a reference may match a message by: the gateway's resolved target (our row by its id, a received
// message by its WhatsApp id) before the id as asked. Messages are keyed alike by messageKeys.
export function refKeys(ref: any): string[] {
  if (!ref || typeof ref !== 'object') return [];
  const target = ref.target;
  return [
    target?.row_id !== undefined && target?.row_id !== null ? `row:${target.row_id}` : '',
    String(target?.id ?? ''),
    String(ref.message_id ?? ''),
    String(ref.poll_id ?? ''),
  ].filter(Boolean);
}

export function messageKeys(m: { direction: string; id: number; whatsapp_id: string }): string[] {
  return [m.whatsapp_id, m.direction === 'out' ? `row:${m.id}` : ''].filter(Boolean);
}

// The reference of a reply to the message it quotes (null when it is no reply).
export function quoteRef(m: { context?: any; details?: Details }): any {
  const context = m.details?.context ?? m.context;
  return context && typeof context === 'object' && context.message_id ? context : null;
}

// The id of the message a reply quotes ("" when it is no reply).
export function quotedId(m: { context?: any; details?: Details }): string {
  return String(quoteRef(m)?.message_id ?? '');
}

export function mapLink(latitude: number, longitude: number): string {
  return `https://www.openstreetmap.org/?mlat=${latitude}&mlon=${longitude}#map=16/${latitude}/${longitude}`;
}

function Location(props: { details: Details }) {
  const latitude = Number(props.details?.latitude);
  const longitude = Number(props.details?.longitude);
  if (!Number.isFinite(latitude) || !Number.isFinite(longitude)) return <div class="muted">[{kindLabel('location')}]</div>;
  return (
    <div class="kind location" data-test="location">
      <svg class="pin" viewBox="0 0 24 24" width="22" height="22" aria-hidden="true">
        <path fill="currentColor" d="M12 2a7 7 0 0 0-7 7c0 5.25 7 13 7 13s7-7.75 7-13a7 7 0 0 0-7-7zm0 9.5a2.5 2.5 0 1 1 0-5 2.5 2.5 0 0 1 0 5z" />
      </svg>
      <div>
        {props.details?.name && <strong>{props.details.name}</strong>}
        {props.details?.address && <div>{props.details.address}</div>}
        <code data-test="coordinates">
          {latitude.toFixed(6)}, {longitude.toFixed(6)}
        </code>{' '}
        <a href={mapLink(latitude, longitude)} target="_blank" rel="noopener noreferrer" data-test="map-link">
          {t('kind.map')}
        </a>
      </div>
    </div>
  );
}

function Contacts(props: { details: Details | any[] }) {
  const cards = contactCards(props.details);
  return (
    <ul class="kind cards-list" data-test="contacts-cards">
      {cards.map((c) => (
        <li class="contact-card">
          <span class="avatar" aria-hidden="true">
            {(c.name || '?').slice(0, 1).toUpperCase()}
          </span>
          <div>
            <strong>{c.name || t('kind.no_name')}</strong>
            {c.phones.map((p) => (
              <div>
                <small>{p}</small>
              </div>
            ))}
          </div>
        </li>
      ))}
    </ul>
  );
}

export interface PollVote {
  voter: string;
  selected: string[] | null; // null: a vote the bridge could not read
}

function Poll(props: { details: Details; votes?: PollVote[] }) {
  const options: string[] = Array.isArray(props.details?.options) ? props.details!.options.map((o: any) => String(typeof o === 'string' ? o : (o?.name ?? o?.optionName ?? ''))) : [];
  const votes = props.votes ?? [];
  const counted = votes.filter((v) => v.selected !== null);
  const unreadable = votes.length - counted.length;
  const countOf = (option: string) => counted.filter((v) => v.selected!.includes(option)).length;
  const most = Math.max(1, ...options.map(countOf));
  const selectable = Number(props.details?.selectable_count) || 1;
  return (
    <div class="kind poll" data-test="poll">
      <strong>{props.details?.name}</strong>
      <small class="muted">{selectable > 1 ? t('kind.poll_many', { n: selectable }) : t('kind.poll_one')}</small>
      <ul>
        {options.map((option) => (
          <li data-option={option}>
            <span class="row between">
              <span>{option}</span>
              {props.votes && <b data-test="votes">{countOf(option)}</b>}
            </span>
            {props.votes && countOf(option) > 0 && <span class="bar" style={{ width: `${(100 * countOf(option)) / most}%` }} />}
          </li>
        ))}
      </ul>
      {props.votes && (
        <small class="muted" data-test="poll-voters">
          {t('kind.poll_voters', { n: counted.length })}
          {unreadable > 0 && ` · ${t('kind.poll_unreadable', { n: unreadable })}`}
        </small>
      )}
    </div>
  );
}

// The media of a message: a player for sound and video, the sticker, else nothing (the caller shows images
// and documents as before).
function Player(props: { type: string; url: string; name?: string }) {
  const { type, url } = props;
  if (!url) return null;
  if (type === 'audio' || type === 'voice')
    return (
      <div class={`kind ${type}`}>
        {type === 'voice' && <small class="muted">{t('compose.voice')}</small>}
        <audio controls preload="none" src={url} data-test="player" />
      </div>
    );
  if (type === 'video') return <video class="kind video" controls preload="metadata" src={url} data-test="player" />;
  if (type === 'sticker') return <img class="kind sticker" src={url} alt={t('compose.sticker')} width={128} height={128} loading="lazy" data-test="sticker" />;
  return null;
}

export const playable = new Set(['audio', 'voice', 'video', 'sticker']);

// The body of one message of any kind. `children` are shown after it (a caption, a text, marks).
export function KindBody(props: { type: string; details: Details; url?: string; votes?: PollVote[]; children?: ComponentChildren }) {
  const { type, details, url } = props;
  let body: ComponentChildren = null;
  if (playable.has(type)) body = <Player type={type} url={url ?? ''} />;
  else if (type === 'location') body = <Location details={details} />;
  else if (type === 'contacts') body = <Contacts details={details} />;
  else if (type === 'poll') body = <Poll details={details} votes={props.votes} />;
  return (
    <>
      {body}
      {props.children}
    </>
  );
}

function clip(text: string, max = 80): string {
  return text.length > max ? `${text.slice(0, max - 1)}…` : text;
}

// The message a reaction, edit, deletion or reply is about: its text as the gateway resolved it when the
// message was queued, else its id (a media message has no text; an inbound one carries no resolution).
export function TargetName(props: { id: string; target?: any }) {
  const text = typeof props.target?.text === 'string' ? props.target.text.trim() : '';
  if (text)
    return (
      <q class="target" title={props.id || undefined} data-test="target">
        {clip(text)}
      </q>
    );
  return props.id ? <code class="wa-id inline">{props.id}</code> : null;
}

// A one-line account of a message that acts on another (a reaction, an edit, a deletion, a vote), for where
// its target is not on screen: the outbox, or a thread whose target is older than the page.
export function ActionLine(props: { type: string; details: Details; text?: string }) {
  const { type, details } = props;
  const id = <TargetName id={targetOf(type, details)} target={details?.target} />;
  if (type === 'reaction')
    return (
      <span data-test="action-line">
        {details?.emoji ? t('kind.reacted', { emoji: details.emoji }) : t('kind.unreacted')} {id}
      </span>
    );
  if (type === 'edit')
    return (
      <span data-test="action-line">
        {t('kind.edit_of')} {id}: <q>{details?.text ?? props.text}</q>
      </span>
    );
  if (type === 'revoke')
    return (
      <span data-test="action-line">
        {t('kind.revoke_of')} {id}
      </span>
    );
  if (type === 'poll_vote')
    return (
      <span data-test="action-line">
        {t('kind.voted')} {details?.selected === null ? t('kind.vote_unreadable') : (details?.selected ?? []).join(', ') || t('kind.vote_withdrawn')} {id}
      </span>
    );
  return null;
}

export const actsOnAnother = new Set(['reaction', 'edit', 'revoke', 'poll_vote']);
