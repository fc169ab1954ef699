// The parts of the compose form that belong to one kind: a location by coordinates, contact cards (picked
// from the account's contacts or typed), the poll builder, and the picker of a message to quote, react to,
// edit or delete.
import { useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t } from '../shared/i18n';
import { Field, useLoad } from '../shared/ui';
import { excerpt, type ThreadMessage } from './conversations';
import { mapLink } from './kinds';
import { maxContacts, maxPollOptions, minPollOptions, type ContactForm, type LocationForm, type PollForm } from './message_build';

export function LocationFields(props: { value: LocationForm; onChange: (v: LocationForm) => void }) {
  const { value, onChange } = props;
  const set = (key: keyof LocationForm) => (e: Event) => onChange({ ...value, [key]: (e.currentTarget as HTMLInputElement).value });
  const latitude = Number(value.latitude.replace(',', '.'));
  const longitude = Number(value.longitude.replace(',', '.'));
  const shown = value.latitude.trim() && value.longitude.trim() && Math.abs(latitude) <= 90 && Math.abs(longitude) <= 180;
  return (
    <fieldset class="kind-fields" data-test="location-fields">
      <div class="grid">
        <Field label={t('compose.latitude')} hint="−90 … 90">
          <input name="latitude" inputMode="decimal" required value={value.latitude} onInput={set('latitude')} placeholder="-6.175392" />
        </Field>
        <Field label={t('compose.longitude')} hint="−180 … 180">
          <input name="longitude" inputMode="decimal" required value={value.longitude} onInput={set('longitude')} placeholder="106.827153" />
        </Field>
      </div>
      <Field label={t('compose.place_name')}>
        <input name="place_name" value={value.name} onInput={set('name')} maxLength={256} />
      </Field>
      <Field label={t('compose.address')}>
        <input name="address" value={value.address} onInput={set('address')} maxLength={512} />
      </Field>
      {shown && (
        <a href={mapLink(latitude, longitude)} target="_blank" rel="noopener noreferrer">
          {t('kind.map')}
        </a>
      )}
    </fieldset>
  );
}

interface AccountContact {
  jid: string;
  name: string;
  notify: string;
  number: string;
  business: boolean;
}

// The account's contacts (GET /api/v1/contacts, asked of WhatsApp each time the picker opens), filtered
// here: the list is the phone's whole address book.
function AccountContacts(props: { onPick: (c: AccountContact) => void }) {
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState(false);
  const { data, error } = useLoad(
    () =>
      open
        ? ok('GET', '/api/v1/contacts').then((r) => (Array.isArray(r.data) ? r.data : (r.data?.contacts ?? [])) as AccountContact[])
        : Promise.resolve(undefined),
    [open],
  );
  const needle = search.trim().toLowerCase();
  const shown = (data ?? []).filter((c) => !needle || [c.name, c.notify, c.number].some((v) => v?.toLowerCase().includes(needle))).slice(0, 30);
  return (
    <details class="field" data-test="contact-picker" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>{t('compose.pick_contact')}</summary>
      <input type="search" name="contact_search" aria-label={t('conv.search')} placeholder={t('conv.search')} value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
      {error && <small class="error">{error}</small>}
      <ul class="picker">
        {shown.map((c) => (
          <li>
            <button type="button" class="secondary" onClick={() => props.onPick(c)} data-jid={c.jid}>
              {c.name || c.notify || `+${c.number}`} {c.business && <span class="badge">{t('compose.business')}</span>}
            </button>
          </li>
        ))}
        {data && shown.length === 0 && <li class="muted">{t('conv.no_match')}</li>}
      </ul>
    </details>
  );
}

export function ContactsFields(props: { value: ContactForm[]; onChange: (v: ContactForm[]) => void }) {
  const { value, onChange } = props;
  const set = (i: number, key: keyof ContactForm, text: string) => onChange(value.map((c, j) => (j === i ? { ...c, [key]: text } : c)));
  const add = (c: ContactForm) => {
    const rows = value.filter((r) => r.name.trim() || r.phone.trim());
    if (rows.length < maxContacts) onChange([...rows, c]);
  };
  return (
    <fieldset class="kind-fields" data-test="contacts-fields">
      <AccountContacts onPick={(c) => add({ name: c.name || c.notify || `+${c.number}`, phone: `+${c.number}` })} />
      {value.map((c, i) => (
        <div class="row card-row" data-test="card">
          <input name="card_name" aria-label={t('compose.card_name')} placeholder={t('compose.card_name')} value={c.name} onInput={(e) => set(i, 'name', e.currentTarget.value)} />
          <input name="card_phone" inputMode="tel" aria-label={t('compose.card_phone')} placeholder="+62 812…" value={c.phone} onInput={(e) => set(i, 'phone', e.currentTarget.value)} />
          <button type="button" class="link" aria-label={t('app.delete')} title={t('app.delete')} onClick={() => onChange(value.length > 1 ? value.filter((_, j) => j !== i) : [{ name: '', phone: '' }])}>
            ✕
          </button>
        </div>
      ))}
      <button type="button" class="secondary" disabled={value.length >= maxContacts} onClick={() => onChange([...value, { name: '', phone: '' }])} data-test="add-card">
        + {t('compose.add_card')}
      </button>
    </fieldset>
  );
}

export function PollFields(props: { value: PollForm; onChange: (v: PollForm) => void }) {
  const { value, onChange } = props;
  const setOption = (i: number, text: string) => onChange({ ...value, options: value.options.map((o, j) => (j === i ? text : o)) });
  const remove = (i: number) => {
    const options = value.options.filter((_, j) => j !== i);
    onChange({ ...value, options, selectable: Math.min(value.selectable, Math.max(1, options.length)) });
  };
  return (
    <fieldset class="kind-fields" data-test="poll-fields">
      <Field label={t('compose.poll_question')}>
        <input name="poll_question" required maxLength={255} value={value.name} onInput={(e) => onChange({ ...value, name: e.currentTarget.value })} />
      </Field>
      <span class="field-label">{t('compose.poll_options', { min: minPollOptions, max: maxPollOptions })}</span>
      {value.options.map((option, i) => (
        <div class="row card-row">
          <input name="poll_option" aria-label={t('compose.poll_option', { n: i + 1 })} placeholder={t('compose.poll_option', { n: i + 1 })} maxLength={100} value={option} onInput={(e) => setOption(i, e.currentTarget.value)} />
          <button type="button" class="link" aria-label={t('app.delete')} title={t('app.delete')} disabled={value.options.length <= minPollOptions} onClick={() => remove(i)}>
            ✕
          </button>
        </div>
      ))}
      <button type="button" class="secondary" disabled={value.options.length >= maxPollOptions} onClick={() => onChange({ ...value, options: [...value.options, ''] })} data-test="add-option">
        + {t('compose.add_option')}
      </button>
      <Field label={t('compose.poll_selectable')}>
        <input
          name="poll_selectable"
          type="number"
          min={1}
          max={value.options.length}
          value={value.selectable}
          onInput={(e) => onChange({ ...value, selectable: Number(e.currentTarget.value) || 1 })}
        />
      </Field>
    </fieldset>
  );
}

// The chat's recent messages for a recipient ("6281…" or a group address), to choose the one a reply quotes
// or a reaction, edit or deletion is about; any other id (a WhatsApp id, one of our sids) can be typed.
export function MessagePicker(props: { to: string; label: string; value: string; onChange: (id: string) => void; only?: (m: ThreadMessage) => boolean; required?: boolean }) {
  const chat = props.to.split(/[,\s]+/).filter(Boolean)[0] ?? '';
  const { data } = useLoad(
    () =>
      chat
        ? ok('GET', `/api/v2/inbox/conversations/${encodeURIComponent(chat)}?limit=30`).then((r) => ((r.data?.messages ?? []) as ThreadMessage[]).filter((m) => m.whatsapp_id))
        : Promise.resolve([] as ThreadMessage[]),
    [chat],
  );
  const choices = (data ?? []).filter(props.only ?? (() => true)).reverse();
  return (
    <Field label={props.label}>
      <div class="row">
        <select name="message_pick" aria-label={props.label} value={choices.some((m) => m.whatsapp_id === props.value) ? props.value : ''} onChange={(e) => props.onChange(e.currentTarget.value)}>
          <option value="">{chat ? (choices.length ? t('compose.pick_message') : t('compose.no_messages')) : t('compose.recipient_first')}</option>
          {choices.map((m) => (
            <option value={m.whatsapp_id}>
              {m.direction === 'out' ? `${t('conv.you')}: ` : ''}
              {excerpt(m)}
            </option>
          ))}
        </select>
        <input name="message_id" aria-label={t('compose.message_id')} placeholder={t('compose.message_id')} required={props.required} value={props.value} onInput={(e) => props.onChange(e.currentTarget.value)} />
      </div>
    </Field>
  );
}
