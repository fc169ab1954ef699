// Conversations and inbox: every destination, newest activity first; flagged ones (new incoming
// activity) are listed first as the inbox and lose their flag when opened.
import { useEffect, useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t } from '../shared/i18n';
import { formatTime, Status, useAction, useLoad } from '../shared/ui';

interface Recipient {
  id: number;
  jid: string;
  phone: string;
  name: string;
  preview: string;
  photo: string;
  flagged: boolean;
}

function Thread(props: { recipient: Recipient }) {
  const { recipient } = props;
  const [text, setText] = useState('');
  const action = useAction();
  const { data, error, loading, reload } = useLoad(
    () => ok('GET', `/api/v2/thread/recipients/${recipient.id}/messages?sort=asc&limit=100`).then((r) => r.data),
    [recipient.id],
  );
  useEffect(() => {
    const timer = setInterval(reload, 5000);
    return () => clearInterval(timer);
  }, [recipient.id]);
  const send = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      await ok('POST', '/api/v1/messages', { to: recipient.jid.endsWith('@g.us') ? recipient.jid : recipient.phone || recipient.jid, type: 'text', text: { body: text } });
      setText('');
      reload();
    });
  };
  return (
    <section class="panel" data-test="thread">
      <h2>{recipient.name || recipient.phone || recipient.jid}</h2>
      <Status loading={loading && !data} error={error} onRetry={reload} />
      {(data?.items ?? []).map((m: any) => (
        <div class="bubble out" data-status={m.status}>
          <div>{m.content}</div>
          <small class="muted">
            <span class={`badge ${m.status}`}>{m.status}</span> {formatTime(m.created_at)}
          </small>
        </div>
      ))}
      <form class="row" onSubmit={send}>
        <input name="reply" aria-label={t('conv.reply')} required value={text} onInput={(e) => setText(e.currentTarget.value)} style="flex:1" />
        <button type="submit" disabled={action.busy}>
          {t('conv.reply')}
        </button>
      </form>
      <Status busy={action.busy} error={action.error} />
    </section>
  );
}

export function Conversations() {
  const [selected, setSelected] = useState<Recipient | undefined>();
  const { data, error, loading, reload } = useLoad(() => ok('GET', '/api/v2/thread/recipients').then((r) => (r.data.recipients ?? []) as Recipient[]));
  useEffect(() => {
    const timer = setInterval(reload, 5000);
    return () => clearInterval(timer);
  }, []);
  const open = async (r: Recipient) => {
    setSelected(r);
    if (r.flagged) await ok('POST', `/api/v2/thread/recipients/${r.id}/clear-flag`).catch(() => undefined);
  };
  const list = data ?? [];
  const inbox = list.filter((r) => r.flagged);
  const rest = list.filter((r) => !r.flagged);
  const entry = (r: Recipient) => (
    <li>
      <button type="button" onClick={() => open(r)} aria-current={selected?.id === r.id} data-jid={r.jid}>
        <strong>{r.name || r.phone || r.jid}</strong> {r.flagged && <span class="badge pending">new</span>}
        <br />
        <small class="muted">{r.preview}</small>
      </button>
    </li>
  );
  return (
    <div class="conv">
      <section class="panel">
        <Status loading={loading && !data} error={error} onRetry={reload} />
        {inbox.length > 0 && (
          <>
            <h2>{t('conv.inbox')}</h2>
            <ul data-test="inbox">{inbox.map(entry)}</ul>
          </>
        )}
        <h2>{t('conv.recipients')}</h2>
        {list.length === 0 && !loading && <p class="muted">{t('app.none')}</p>}
        <ul data-test="recipients">{rest.map(entry)}</ul>
      </section>
      {selected ? <Thread recipient={selected} /> : <p class="muted">{t('conv.select')}</p>}
    </div>
  );
}
