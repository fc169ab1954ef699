// Outbox: the delivery queue page by page with each message's life (queued → sent → delivered → read, or
// failed and why), filters by status, number, text and queue days, CSV export, resend (one row or every
// selected failed row), withdrawal of all pending rows and delete.
import { useEffect, useState } from 'preact/hooks';
import { apiUrl, gatewayZone, ok, webApp } from '../shared/api';
import { t, tOr } from '../shared/i18n';
import { Field, formatTime, Status, useAction, useLoad, Pager } from '../shared/ui';
import { addressLabel, stateLabel } from './conversations';
import { ActionLine, actsOnAnother, KindBody, kindLabel, playable, quotedId, quoteRef, TargetName } from './kinds';

const statuses = ['all', 'pending', 'sent', 'error', 'deleted'];
const refreshMs = 5000;

export interface OutboxFilter {
  status: string;
  number: string;
  text: string;
  from: string;
  to: string;
}

// The query of the delivery list (and of its export) for a filter; empty values are left out.
export function filterQuery(f: OutboxFilter): URLSearchParams {
  const query = new URLSearchParams({ delivery_status: f.status });
  if (f.number.trim()) query.set('number', f.number.trim());
  if (f.text.trim()) query.set('text', f.text.trim());
  if (f.from) query.set('date_from', f.from);
  if (f.to) query.set('date_to', f.to);
  return query;
}

async function exportCsv(filter: OutboxFilter) {
  const headers: Record<string, string> = {};
  if (webApp.apiToken) headers.Authorization = `Bearer ${webApp.apiToken}`;
  const response = await fetch(apiUrl(`/api/v1/delivery/export?${filterQuery(filter)}`), { headers, credentials: 'same-origin' });
  if (!response.ok || !(response.headers.get('Content-Type') ?? '').startsWith('text/csv')) {
    const reply = await response.json().catch(() => ({}));
    throw new Error(reply.message ?? `HTTP ${response.status}`);
  }
  const url = URL.createObjectURL(await response.blob());
  const link = document.createElement('a');
  link.href = url;
  link.download = `outbox-${new Date().toISOString().slice(0, 10)}.csv`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// Whether a row waits for a send time after it was queued. A resent row keeps its original, passed send
// time: that is no schedule to mention.
export function scheduledLater(item: { send_after?: string | null; created_at?: string | null }): boolean {
  const after = Date.parse(item.send_after ?? '');
  const queued = Date.parse(item.created_at ?? '');
  return Number.isFinite(after) && (!Number.isFinite(queued) || after > queued);
}

function Life(props: { item: any }) {
  const { item } = props;
  const times: [string, string | null][] = [
    ['state.sent', item.sent_at],
    ['state.delivered', item.delivered_at],
    ['state.read', item.read_at],
  ];
  return (
    <>
      <span class={`badge ${item.state ?? item.delivery_status}`} data-test="state">
        {stateLabel(item.state ?? item.delivery_status)}
      </span>
      <dl class="life">
        {times
          .filter(([, at]) => at)
          .map(([label, at]) => (
            <>
              <dt>{tOr(label, label)}</dt>
              <dd data-test={`${label.slice(6)}-at`}>{formatTime(at!)}</dd>
            </>
          ))}
      </dl>
      {item.failed_reason && <small class="error">{item.failed_reason}</small>}
      {item.whatsapp_id && (
        <small class="muted wa-id" title={t('outbox.whatsapp_id')}>
          {item.whatsapp_id}
        </small>
      )}
    </>
  );
}

export function Outbox() {
  const [filter, setFilter] = useState<OutboxFilter>({ status: 'all', number: '', text: '', from: '', to: '' });
  const [sort, setSort] = useState('desc');
  const [page, setPage] = useState(1);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const action = useAction();
  const [zone, setZone] = useState('');
  useEffect(() => void gatewayZone().then(setZone), []);
  const change = (key: keyof OutboxFilter, value: string) => {
    setFilter({ ...filter, [key]: value });
    setPage(1);
  };
  const query = filterQuery(filter);
  query.set('sort', sort);
  query.set('page', String(page));
  query.set('perpage', '25');
  const { data, error, loading, reload } = useLoad(() => ok('GET', `/api/v1/delivery?${query}`).then((r) => r.data), [query.toString()]);
  // States change by themselves (sending, receipts): look again while the screen is open.
  useEffect(() => {
    const timer = setTimeout(reload, refreshMs);
    return () => clearTimeout(timer);
  }, [data]);
  const act = (work: () => Promise<string>) =>
    action.run(async () => {
      const message = await work();
      reload();
      return message;
    });
  const items: any[] = data?.items ?? [];
  const failedHere = items.filter((i) => i.delivery_status === 'error');
  const chosen = failedHere.filter((i) => selected.has(i.id));
  const toggle = (id: number) => {
    const next = new Set(selected);
    next.has(id) ? next.delete(id) : next.add(id);
    setSelected(next);
  };
  const resendMany = (rows: any[]) =>
    act(async () => {
      let queued = 0;
      const refused: string[] = [];
      for (const row of rows) {
        try {
          await ok('POST', `/api/v1/messages/${row.id}/resend`);
          queued++;
        } catch (e) {
          refused.push(`${row.id}: ${(e as Error).message}`);
        }
      }
      setSelected(new Set());
      if (refused.length) throw new Error(t('outbox.resent_some', { count: queued, failed: refused.join('; ') }));
      return t('outbox.resent', { count: queued });
    });
  const pages = data?.pagination?.total_page ?? 1;
  return (
    <>
      <section class="panel">
        <form class="grid filters" onSubmit={(e) => e.preventDefault()} data-test="outbox-filter">
          <Field label={t('outbox.status')}>
            <select name="status" value={filter.status} onChange={(e) => change('status', e.currentTarget.value)}>
              {statuses.map((s) => (
                <option value={s}>{s === 'all' ? t('outbox.all') : tOr(`outbox.status.${s}`, s)}</option>
              ))}
            </select>
          </Field>
          <Field label={t('outbox.number')} hint={t('outbox.number_hint')}>
            <input name="number" inputMode="tel" value={filter.number} placeholder="62812…" onInput={(e) => change('number', e.currentTarget.value)} />
          </Field>
          <Field label={t('outbox.text')}>
            <input name="text" type="search" value={filter.text} onInput={(e) => change('text', e.currentTarget.value)} />
          </Field>
          <Field label={t('outbox.from')}>
            <input name="date_from" type="date" value={filter.from} onChange={(e) => change('from', e.currentTarget.value)} />
          </Field>
          <Field label={t('outbox.to_day')}>
            <input name="date_to" type="date" value={filter.to} onChange={(e) => change('to', e.currentTarget.value)} />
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
          <button type="button" class="secondary" data-test="export" disabled={action.busy} onClick={() => action.run(async () => (await exportCsv(filter), t('outbox.exported')))}>
            {t('outbox.export')}
          </button>
          <button type="button" class="secondary" data-test="resend-selected" disabled={action.busy || chosen.length === 0} onClick={() => resendMany(chosen)}>
            {t('outbox.resend_selected', { count: chosen.length })}
          </button>
          <button
            type="button"
            class="danger"
            disabled={action.busy}
            onClick={() => confirm(t('outbox.clear_confirm')) && act(async () => (await ok('POST', '/api/v1/message-action/clear_pending')).message ?? '')}
          >
            {t('outbox.clear_pending')}
          </button>
        </div>
        {zone && <p class="muted">{t('outbox.days_hint', { zone })}</p>}
        <Status loading={loading && !data} error={error || action.error} done={action.done} busy={action.busy} onRetry={reload} />
      </section>
      <section class="panel table-wrap">
        {items.length === 0 && !loading ? (
          <p class="muted">{t('app.none')}</p>
        ) : (
          <table data-test="outbox" class="cards">
            <thead>
              <tr>
                <th>
                  <input
                    type="checkbox"
                    aria-label={t('outbox.select_failed')}
                    title={t('outbox.select_failed')}
                    disabled={failedHere.length === 0}
                    checked={failedHere.length > 0 && chosen.length === failedHere.length}
                    onChange={(e) => setSelected(new Set(e.currentTarget.checked ? failedHere.map((i) => i.id) : []))}
                  />
                </th>
                <th>{t('outbox.to')}</th>
                <th>{t('outbox.content')}</th>
                <th>{t('outbox.state')}</th>
                <th>{t('outbox.queued_at')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {items.map((item) => (
                <tr data-sid={item.sid} data-id={item.id} data-status={item.delivery_status} data-state={item.state}>
                  <td>
                    {item.delivery_status === 'error' && (
                      <input type="checkbox" aria-label={t('outbox.select_row')} checked={selected.has(item.id)} onChange={() => toggle(item.id)} data-test="select" />
                    )}
                  </td>
                  <td data-label={t('outbox.to')}>
                    <a href={`#/conversations?jid=${encodeURIComponent(item.jid)}`}>{addressLabel(item.jid)}</a>
                    <br />
                    <small class="muted" data-test="kind">
                      {kindLabel(item.message_type)}
                    </small>
                  </td>
                  <td data-label={t('outbox.content')}>
                    {quotedId(item) && (
                      <small class="muted quote-id" data-test="quote">
                        ↩ {t('kind.reply_to')} <TargetName id={quotedId(item)} target={quoteRef(item)?.target} />
                      </small>
                    )}
                    {item.thumbnail && !playable.has(item.message_type) && <img class="thumb" src={item.thumbnail} alt="" width={48} height={48} loading="lazy" />}
                    {item.attachment_name && !playable.has(item.message_type) && <small class="muted">{item.attachment_name} </small>}
                    <KindBody type={item.message_type} details={item.details} url={item.attachment}>
                      {actsOnAnother.has(item.message_type) ? (
                        <ActionLine type={item.message_type} details={item.details} text={item.message_content} />
                      ) : (
                        item.message_type !== 'poll' && <span class="content">{item.message_content}</span>
                      )}
                    </KindBody>
                    {item.errors?.length > 0 && (
                      <details>
                        <summary class="error">
                          {t('outbox.errors')} ({item.errors.length})
                        </summary>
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
                  <td data-label={t('outbox.state')}>
                    <Life item={item} />
                  </td>
                  <td data-label={t('outbox.queued_at')}>
                    {formatTime(item.created_at)}
                    {scheduledLater(item) && (
                      <small class="muted" data-test="send-after">
                        {' '}
                        {t('outbox.when')} {formatTime(item.send_after)}
                      </small>
                    )}
                  </td>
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
                        onClick={() => confirm(t('app.confirm_delete')) && act(async () => (await ok('DELETE', '/api/v1/messages', { sid: [item.sid] })).message ?? '')}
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
