// Outbox: the delivery queue page by page, with status and recipient filters, errors, resend and delete.
import { useEffect, useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t } from '../shared/i18n';
import { Field, formatTime, Status, useAction, useLoad, Pager } from '../shared/ui';

const statuses = ['all', 'pending', 'sent', 'error', 'deleted'];

export function Outbox() {
  const [status, setStatus] = useState('all');
  const [jid, setJid] = useState('');
  const [sort, setSort] = useState('desc');
  const [page, setPage] = useState(1);
  const action = useAction();
  const query = new URLSearchParams({ delivery_status: status, jid: jid.trim(), sort, page: String(page), perpage: '25' });
  const { data, error, loading, reload } = useLoad(() => ok('GET', `/api/v1/delivery?${query}`).then((r) => r.data), [status, jid, sort, page]);
  // Pending rows change state by themselves: look again while any is on screen.
  useEffect(() => {
    if (!data?.items?.some((i: any) => i.delivery_status === 'pending')) return;
    const timer = setTimeout(reload, 3000);
    return () => clearTimeout(timer);
  }, [data]);
  const act = (work: () => Promise<string>) => action.run(async () => {
    const message = await work();
    reload();
    return message;
  });
  const items: any[] = data?.items ?? [];
  const pages = data?.pagination?.total_page ?? 1;
  return (
    <>
      <section class="panel">
        <form class="grid" onSubmit={(e) => e.preventDefault()}>
          <Field label={t('outbox.status')}>
            <select name="status" value={status} onChange={(e) => (setStatus(e.currentTarget.value), setPage(1))}>
              {statuses.map((s) => (
                <option value={s}>{s === 'all' ? t('outbox.all') : s}</option>
              ))}
            </select>
          </Field>
          <Field label={t('outbox.jid')}>
            <input name="jid" value={jid} placeholder="62812…@s.whatsapp.net" onChange={(e) => (setJid(e.currentTarget.value), setPage(1))} />
          </Field>
          <Field label={t('outbox.sort')}>
            <select name="sort" value={sort} onChange={(e) => setSort(e.currentTarget.value)}>
              <option value="desc">{t('outbox.newest')}</option>
              <option value="asc">{t('outbox.oldest')}</option>
            </select>
          </Field>
        </form>
        <div class="row">
          <button type="button" class="secondary" onClick={reload}>
            {t('app.refresh')}
          </button>
          <button
            type="button"
            class="danger"
            disabled={action.busy}
            onClick={() => act(async () => (await ok('POST', '/api/v1/message-action/clear_pending')).message ?? '')}
          >
            {t('outbox.clear_pending')}
          </button>
        </div>
        <Status loading={loading} error={error || action.error} done={action.done} busy={action.busy} onRetry={reload} />
      </section>
      <section class="panel table-wrap">
        {items.length === 0 && !loading ? (
          <p class="muted">{t('app.none')}</p>
        ) : (
          <table data-test="outbox">
            <thead>
              <tr>
                <th>{t('outbox.to')}</th>
                <th>{t('outbox.type')}</th>
                <th>{t('outbox.content')}</th>
                <th>{t('outbox.status')}</th>
                <th>{t('outbox.when')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {items.map((item) => (
                <tr data-sid={item.sid} data-status={item.delivery_status}>
                  <td>{item.jid}</td>
                  <td>{item.message_type}</td>
                  <td>
                    {item.message_content}
                    {item.errors?.length > 0 && (
                      <details>
                        <summary class="error">{t('outbox.errors')} ({item.errors.length})</summary>
                        <ul>
                          {item.errors.map((e: any) => (
                            <li>
                              {e.type}: {e.error_content}
                            </li>
                          ))}
                        </ul>
                      </details>
                    )}
                  </td>
                  <td>
                    <span class={`badge ${item.delivery_status}`}>{item.delivery_status}</span>
                  </td>
                  <td>{formatTime(item.send_after)}</td>
                  <td>
                    <div class="row">
                      <button
                        type="button"
                        class="link"
                        disabled={action.busy}
                        onClick={() => act(async () => (await ok('POST', `/api/v1/messages/${item.id}/resend`)).message ?? t('outbox.queued'))}
                      >
                        {t('outbox.resend')}
                      </button>
                      <button
                        type="button"
                        class="link"
                        disabled={action.busy}
                        onClick={() =>
                          confirm(t('app.confirm_delete')) && act(async () => (await ok('DELETE', '/api/v1/messages', { sid: [item.sid] })).message ?? '')
                        }
                      >
                        {t('app.delete')}
                      </button>
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <Pager page={page} pages={pages} onPage={setPage} />
      </section>
    </>
  );
}
