// Media library: upload (the raw file as the request body), the grid of stored files, delete.
import { useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t } from '../shared/i18n';
import { Status, useAction, useLoad, Pager } from '../shared/ui';
import { kindLabel } from './kinds';

export function Media() {
  const [page, setPage] = useState(1);
  const action = useAction();
  const { data, error, loading, reload } = useLoad(() => ok('GET', `/api/v1/media?page=${page}&limit=24`).then((r) => r.data), [page]);
  const upload = (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    if (!file) return;
    action.run(async () => {
      const reply = await ok('POST', '/api/v1/media', undefined, file);
      input.value = '';
      reload();
      return t('media.uploaded', { name: reply.data?.filename ?? file.name });
    });
  };
  const items: any[] = data?.items ?? [];
  const pages = data?.pagination?.page_total || 1;
  return (
    <>
      <section class="panel">
        <label class="field">
          <span>{t('media.upload')}</span>
          <input type="file" name="file" onChange={upload} disabled={action.busy} />
        </label>
        <Status busy={action.busy} error={action.error} done={action.done} />
      </section>
      <section class="panel">
        <Status loading={loading && !data} error={error} onRetry={reload} />
        {items.length === 0 && !loading && <p class="muted">{t('app.none')}</p>}
        <div class="media-grid" data-test="media">
          {items.map((m) => (
            <figure>
              {m.type === 'image' ? (
                <img src={`/media/thumbnail${m.url}`} alt={m.name} loading="lazy" />
              ) : (
                <div class="stat" title={m.mimetype}>
                  {kindLabel(m.type)}
                </div>
              )}
              <figcaption>
                <a href={`/media/preview/${m._id}`} target="_blank" rel="noopener">
                  {m.name}
                </a>
                <br />
                <small class="muted">{Number(m.size) > 0 ? t('media.size', { size: m.size }) : t('media.size_small')}</small>{' '}
                <button
                  type="button"
                  class="link"
                  data-test="delete-media"
                  disabled={action.busy}
                  onClick={() =>
                    confirm(t('app.confirm_delete')) &&
                    action.run(async () => {
                      const reply = await ok('DELETE', `/api/v1/media/${m._id}`);
                      reload();
                      return reply.message ?? '';
                    })
                  }
                >
                  {t('app.delete')}
                </button>
              </figcaption>
            </figure>
          ))}
        </div>
        <Pager page={page} pages={pages} onPage={setPage} />
      </section>
    </>
  );
}
