// Compose: one or many recipients; text, image or document (from the media library or a link);
// an optional send time and a priority.
import { useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t } from '../shared/i18n';
import { Field, Status, useAction, useLoad } from '../shared/ui';

// "2026-12-15T10:30" from a datetime-local input, read as UTC: "2026-12-15 10:30:00".
export function toSendDate(local: string): string | undefined {
  if (!local) return undefined;
  const [date, time = '00:00'] = local.split('T');
  return `${date} ${time.length === 5 ? `${time}:00` : time}`;
}

export function Compose() {
  const [to, setTo] = useState('');
  const [type, setType] = useState<'text' | 'image' | 'document'>('text');
  const [body, setBody] = useState('');
  const [mediaId, setMediaId] = useState('');
  const [link, setLink] = useState('');
  const [filename, setFilename] = useState('');
  const [when, setWhen] = useState('');
  const [priority, setPriority] = useState(50);
  const action = useAction();
  const media = useLoad(() => ok('GET', '/api/v1/media?limit=100').then((r) => (r.data.items ?? []) as any[]), []);
  const submit = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      const message: Record<string, unknown> = { to: to.split(/[,\s]+/).filter(Boolean).join(','), type, priority, date: toSendDate(when) };
      if (type === 'text') message.text = { body };
      else if (type === 'image') message.image = { id: mediaId || undefined, link: link || undefined, caption: body };
      else message.document = { id: mediaId || undefined, link: link || undefined, filename, caption: body };
      const reply = await ok('POST', '/api/v1/messages', message);
      const count = Array.isArray(reply.data) ? reply.data.length : 1;
      return t('compose.queued', { count });
    });
  };
  const candidates = (media.data ?? []).filter((m) => (type === 'image' ? m.type === 'image' : m.type !== 'image'));
  return (
    <section class="panel">
      <form onSubmit={submit} data-test="compose">
        <Field label={t('compose.to')}>
          <input name="to" required value={to} onInput={(e) => setTo(e.currentTarget.value)} placeholder="62812…, 62813…" />
        </Field>
        <Field label={t('compose.type')}>
          <select name="type" value={type} onChange={(e) => setType(e.currentTarget.value as typeof type)}>
            <option value="text">{t('compose.text')}</option>
            <option value="image">{t('compose.image')}</option>
            <option value="document">{t('compose.document')}</option>
          </select>
        </Field>
        {type !== 'text' && (
          <>
            <Field label={t('compose.media')}>
              <select name="media" value={mediaId} onChange={(e) => setMediaId(e.currentTarget.value)}>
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
              <Field label={t('compose.filename')}>
                <input name="filename" value={filename} onInput={(e) => setFilename(e.currentTarget.value)} />
              </Field>
            )}
          </>
        )}
        <Field label={type === 'text' ? t('compose.body') : t('compose.caption')}>
          <textarea name="body" required={type === 'text'} value={body} onInput={(e) => setBody(e.currentTarget.value)} />
        </Field>
        <div class="grid">
          <Field label={t('compose.schedule')}>
            <input name="date" type="datetime-local" value={when} onInput={(e) => setWhen(e.currentTarget.value)} />
          </Field>
          <Field label={t('compose.priority')}>
            <input name="priority" type="number" min={1} max={100} value={priority} onInput={(e) => setPriority(Number(e.currentTarget.value) || 50)} />
          </Field>
        </div>
        <button type="submit" disabled={action.busy}>
          {t('compose.send')}
        </button>
        <Status busy={action.busy} error={action.error} done={action.done} />
      </form>
    </section>
  );
}
