// Compose: one or many recipients (typed, or picked from contacts and groups); any kind WhatsApp carries:
// text; image, document, video, audio, sticker or voice note (uploaded here, recorded here for a voice note,
// from the media library or a link; a document keeps its file name); a location by coordinates; contact
// cards; a poll; a reaction, an edit or a deletion of a message; any of these as a reply quoting a message.
// An optional send time in the gateway's time zone; a priority. The form is emptied once the message is queued.
import { useEffect, useState } from 'preact/hooks';
import { gatewayZone, ok } from '../shared/api';
import { wallClockMs } from '../shared/zone_time';
import { t } from '../shared/i18n';
import { Field, Status, useAction, useLoad } from '../shared/ui';
import { ContactsFields, LocationFields, MessagePicker, PollFields } from './compose_fields';
import { chatTitle, replyTarget } from './conversations';
import { kindLabel } from './kinds';
import {
  buildContacts,
  buildEdit,
  buildLocation,
  buildMedia,
  buildPoll,
  buildReaction,
  buildRevoke,
  kinds,
  mediaKinds,
  quickReactions,
  withContext,
  type ContactForm,
  type Kind,
  type LocationForm,
  type PollForm,
} from './message_build';
import { VoiceRecorder } from './recorder';

// "2027-01-03T15:30" from a datetime-local input, a wall-clock time in `zone`, as the send API's `date`
// takes it (UTC, "2027-01-03 08:30:00" for Asia/Jakarta). An unknown zone reads the time as UTC.
export function toSendDate(local: string, zone = 'UTC'): string | undefined {
  if (!/^\d{4}-\d{2}-\d{2}T/.test(local)) return undefined;
  const ms = wallClockMs(local, zone);
  return ms === undefined ? undefined : new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
}

// "report.final.pdf" -> "report.final": the gateway appends the extension it detects in the file.
export function baseName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

interface Contact {
  jid: string;
  is_group: boolean;
  phone: string;
  name: string;
}

function Picker(props: { onPick: (c: Contact) => void }) {
  const [search, setSearch] = useState('');
  const { data } = useLoad(
    () => ok('GET', `/api/v2/inbox/contacts?limit=20&search=${encodeURIComponent(search)}`).then((r) => (r.data.contacts ?? []) as Contact[]),
    [search],
  );
  return (
    <details class="field" data-test="picker">
      <summary>{t('compose.pick')}</summary>
      <input type="search" name="pick" aria-label={t('conv.search')} placeholder={t('conv.search')} value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
      <ul class="picker">
        {(data ?? []).map((c) => (
          <li>
            <button type="button" class="secondary" onClick={() => props.onPick(c)} data-jid={c.jid}>
              {chatTitle(c)} {c.is_group && <span class="badge">{t('conv.group')}</span>}
            </button>
          </li>
        ))}
        {data?.length === 0 && <li class="muted">{t('conv.no_match')}</li>}
      </ul>
    </details>
  );
}

const accepts: Partial<Record<Kind, string>> = {
  image: 'image/*',
  video: 'video/mp4,video/*',
  audio: 'audio/*',
  voice: 'audio/*',
  sticker: 'image/webp,image/png,image/jpeg',
};

// Which files of the media library fit a kind.
function fits(kind: Kind, m: { type: string; mimetype: string }): boolean {
  const mime = m.mimetype ?? '';
  if (kind === 'image' || kind === 'sticker') return m.type === 'image';
  if (kind === 'video') return mime.startsWith('video/');
  if (kind === 'audio' || kind === 'voice') return mime.startsWith('audio/') || mime === 'video/webm';
  return m.type !== 'image';
}

const targetLabels = {
  reaction: () => t('compose.target_reaction'),
  edit: () => t('compose.target_edit'),
  revoke: () => t('compose.target_revoke'),
};

const emptyLocation: LocationForm = { latitude: '', longitude: '', name: '', address: '' };
const emptyPoll: PollForm = { name: '', options: ['', ''], selectable: 1 };
const emptyCards: ContactForm[] = [{ name: '', phone: '' }];

export function Compose() {
  const [to, setTo] = useState('');
  const [type, setType] = useState<Kind>('text');
  const [body, setBody] = useState('');
  const [mediaId, setMediaId] = useState('');
  const [uploaded, setUploaded] = useState('');
  const [link, setLink] = useState('');
  const [filename, setFilename] = useState('');
  const [location, setLocation] = useState(emptyLocation);
  const [cards, setCards] = useState(emptyCards);
  const [poll, setPoll] = useState(emptyPoll);
  const [target, setTarget] = useState(''); // the message a reaction, edit or deletion is about
  const [emoji, setEmoji] = useState(quickReactions[0]);
  const [quoted, setQuoted] = useState(''); // the message a reply quotes
  const [quoting, setQuoting] = useState(false); // the reply section is open (its picker loads the chat)
  const [when, setWhen] = useState('');
  const [priority, setPriority] = useState(50);
  const [zone, setZone] = useState('UTC');
  const action = useAction();
  const upload = useAction();
  useEffect(() => void gatewayZone().then(setZone), []);
  const media = useLoad(() => ok('GET', '/api/v1/media?limit=100').then((r) => (r.data.items ?? []) as any[]), []);
  const clear = () => {
    setTo('');
    setBody('');
    setMediaId('');
    setUploaded('');
    setLink('');
    setFilename('');
    setLocation(emptyLocation);
    setCards(emptyCards);
    setPoll(emptyPoll);
    setTarget('');
    setQuoted('');
    setQuoting(false);
    setWhen('');
    setPriority(50);
  };
  const pick = (c: Contact) => {
    const target = replyTarget(c.jid);
    const list = to.split(/[,\s]+/).filter(Boolean);
    if (!list.includes(target)) setTo([...list, target].join(', '));
  };
  const store = (file: File, input?: HTMLInputElement) =>
    upload.run(async () => {
      const reply = await ok('POST', '/api/v1/media', undefined, file);
      if (input) input.value = '';
      setMediaId(reply.data.id);
      setUploaded(file.name);
      setLink('');
      if (type === 'document') setFilename(baseName(file.name));
      media.reload();
      return t('media.uploaded', { name: file.name });
    });
  const onFile = (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    if (file) store(file, input);
  };
  const isMedia = (mediaKinds as readonly string[]).includes(type);
  const acting = type === 'reaction' || type === 'edit' || type === 'revoke';
  // The message of this kind as POST /api/v1/messages takes it, without its recipients.
  const build = (): object => {
    const quote = quoting ? quoted : ''; // a closed reply section quotes nothing
    if (type === 'text') return withContext({ type, text: { body } }, quote);
    if (isMedia) return withContext(buildMedia(type as (typeof mediaKinds)[number], { id: mediaId, link, caption: body, filename }), quote);
    if (type === 'location') return withContext({ type, location: buildLocation(location) }, quote);
    if (type === 'contacts') return withContext({ type, contacts: buildContacts(cards) }, quote);
    if (type === 'poll') return withContext({ type, poll: buildPoll(poll) }, quote);
    if (type === 'reaction') return buildReaction(target, emoji);
    if (type === 'edit') return buildEdit(target, body);
    return buildRevoke(target);
  };
  const submit = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      const message = { to: to.split(/[,\s]+/).filter(Boolean).join(','), ...build(), priority, date: toSendDate(when, zone) };
      const reply = await ok('POST', '/api/v1/messages', message);
      const count = Array.isArray(reply.data) ? reply.data.length : Array.isArray((reply as any).messages) ? (reply as any).messages.length : 1;
      clear();
      return t('compose.queued', { count });
    });
  };
  const candidates = (media.data ?? []).filter((m) => fits(type, m));
  const captioned = type === 'text' || type === 'edit' || type === 'image' || type === 'document' || type === 'video';
  return (
    <section class="panel">
      <form onSubmit={submit} data-test="compose">
        <Field label={t('compose.to')}>
          <input name="to" required value={to} onInput={(e) => setTo(e.currentTarget.value)} placeholder="62812…, 62813…" />
        </Field>
        <Picker onPick={pick} />
        <Field label={t('compose.type')}>
          <select name="type" value={type} onChange={(e) => (setType(e.currentTarget.value as Kind), setMediaId(''), setUploaded(''), action.setError(''))}>
            {kinds.map((kind) => (
              <option value={kind}>{kindLabel(kind)}</option>
            ))}
          </select>
        </Field>
        {isMedia && (
          <>
            {type === 'voice' && (
              <Field label={t('rec.label')} hint={t('rec.hint')}>
                <VoiceRecorder onRecorded={(file) => store(file)} disabled={upload.busy} />
              </Field>
            )}
            <Field label={t('compose.upload')} hint={uploaded ? t('compose.uploaded', { name: uploaded }) : undefined}>
              <input type="file" name="file" accept={accepts[type]} onChange={onFile} disabled={upload.busy} />
            </Field>
            <Status busy={upload.busy} error={upload.error} />
            <Field label={t('compose.media')}>
              <select name="media" value={mediaId} onChange={(e) => (setMediaId(e.currentTarget.value), setUploaded(''))}>
                <option value="">–</option>
                {candidates.map((m) => (
                  <option value={m._id}>{m.name}</option>
                ))}
              </select>
            </Field>
            <Field label={t('compose.link')}>
              <input name="link" type="url" value={link} onInput={(e) => setLink(e.currentTarget.value)} />
            </Field>
            {type === 'document' && (
              <Field label={t('compose.filename')} hint={t('compose.filename_hint')}>
                <input name="filename" value={filename} onInput={(e) => setFilename(e.currentTarget.value)} />
              </Field>
            )}
          </>
        )}
        {type === 'location' && <LocationFields value={location} onChange={setLocation} />}
        {type === 'contacts' && <ContactsFields value={cards} onChange={setCards} />}
        {type === 'poll' && <PollFields value={poll} onChange={setPoll} />}
        {acting && (
          <MessagePicker
            to={to}
            label={targetLabels[type as 'reaction' | 'edit' | 'revoke']()}
            value={target}
            onChange={setTarget}
            required
            only={type === 'reaction' ? undefined : (m) => m.direction === 'out' && (type === 'revoke' || m.type === 'text')}
          />
        )}
        {type === 'reaction' && (
          <Field label={t('compose.emoji')} hint={t('compose.emoji_hint')}>
            <div class="row">
              {quickReactions.map((e) => (
                <button type="button" class={e === emoji ? 'emoji' : 'secondary emoji'} aria-pressed={e === emoji} onClick={() => setEmoji(e)}>
                  {e}
                </button>
              ))}
              <input name="emoji" class="short" aria-label={t('compose.emoji')} value={emoji} maxLength={16} onInput={(e) => setEmoji(e.currentTarget.value)} />
            </div>
          </Field>
        )}
        {captioned && (
          <Field label={type === 'text' || type === 'edit' ? t('compose.body') : t('compose.caption')}>
            <textarea name="body" required={type === 'text' || type === 'edit'} value={body} onInput={(e) => setBody(e.currentTarget.value)} />
          </Field>
        )}
        {!acting && (
          <details class="field" data-test="reply-to" open={quoting} onToggle={(e) => setQuoting(e.currentTarget.open)}>
            <summary>{t('compose.reply_to')}</summary>
            {quoting && <MessagePicker to={to} label={t('compose.quoted')} value={quoted} onChange={setQuoted} />}
          </details>
        )}
        <div class="grid">
          <Field label={t('compose.schedule', { zone })} hint={when ? t('compose.schedule_utc', { utc: toSendDate(when, zone) ?? '' }) : undefined}>
            <input name="date" type="datetime-local" value={when} onInput={(e) => setWhen(e.currentTarget.value)} />
          </Field>
          <Field label={t('compose.priority')}>
            <input name="priority" type="number" min={1} max={100} value={priority} onInput={(e) => setPriority(Number(e.currentTarget.value) || 50)} />
          </Field>
        </div>
        <button type="submit" disabled={action.busy || upload.busy}>
          {t('compose.send')}
        </button>
        <Status busy={action.busy} error={action.error} done={action.done} />
      </form>
    </section>
  );
}
