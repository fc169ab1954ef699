// Small building blocks shared by the sign-in page and the dashboard.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { lang, onLangChange, setLang, t } from './i18n';

// Re-render the caller when the language changes.
export function useLang() {
  const [, force] = useState(0);
  useEffect(() => onLangChange(() => force((n) => n + 1)), []);
  return lang();
}

const themeKey = 'zelvora.theme';

export function applyStoredTheme() {
  try {
    const saved = localStorage.getItem(themeKey);
    if (saved === 'light' || saved === 'dark') document.documentElement.dataset.theme = saved;
  } catch {
    /* ignore */
  }
}

function toggleTheme() {
  const now = document.documentElement.dataset.theme;
  const dark = now ? now === 'dark' : matchMedia('(prefers-color-scheme: dark)').matches;
  const next = dark ? 'light' : 'dark';
  document.documentElement.dataset.theme = next;
  try {
    localStorage.setItem(themeKey, next);
  } catch {
    /* ignore */
  }
}

export function Preferences() {
  const current = useLang();
  return (
    <div class="prefs">
      <button type="button" class="link" data-test="lang" onClick={() => setLang(current === 'en' ? 'id' : 'en')}>
        {t('app.language')}
      </button>
      <button type="button" class="link" aria-label={t('app.theme')} title={t('app.theme')} onClick={toggleTheme}>
        ◐
      </button>
    </div>
  );
}

// Runs one user action at a time: busy while it runs, its error kept for display.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState('');
  async function run(action: () => Promise<string | void>) {
    setBusy(true);
    setError('');
    setDone('');
    try {
      const message = await action();
      if (message) setDone(message);
    } catch (e) {
      setError((e as Error).message || String(e));
    } finally {
      setBusy(false);
    }
  }
  return { busy, error, done, run, setError };
}

// Loads data for a screen; reload() fetches again.
export function useLoad<T>(loader: () => Promise<T>, deps: unknown[] = []) {
  const [data, setData] = useState<T | undefined>(undefined);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(true);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    setLoading(true);
    loader()
      .then((value) => live && (setData(value), setError('')))
      .catch((e) => live && setError((e as Error).message || String(e)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [...deps, tick]);
  return { data, error, loading, reload: () => setTick((n) => n + 1) };
}

export function Status(props: { busy?: boolean; error?: string; done?: string; loading?: boolean; onRetry?: () => void }) {
  return (
    <div class="status" aria-live="polite">
      {(props.busy || props.loading) && <span class="spinner" role="progressbar" aria-label={t('app.working')} />}
      {props.error && (
        <p class="error" role="alert">
          {props.error}{' '}
          {props.onRetry && (
            <button type="button" class="link" onClick={props.onRetry}>
              {t('app.retry')}
            </button>
          )}
        </p>
      )}
      {props.done && <p class="done">{props.done}</p>}
    </div>
  );
}

export function Field(props: { label: string; children: ComponentChildren; hint?: string }) {
  return (
    <label class="field">
      <span>{props.label}</span>
      {props.children}
      {props.hint && <small>{props.hint}</small>}
    </label>
  );
}

export function formatTime(value?: string | number): string {
  if (value === undefined || value === null || value === '') return '–';
  const date = typeof value === 'number' ? new Date(value * 1000) : new Date(value);
  if (Number.isNaN(date.getTime()) || date.getFullYear() < 1971) return typeof value === 'string' ? value : '–';
  return date.toLocaleString(lang() === 'id' ? 'id-ID' : 'en-GB', timeParts);
}

// Day and month with two digits in both languages ("03/01/2027, 14.05.18", not "3/1/2027, 14.05.18"),
// as the English one writes them.
const timeParts: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit' };

export function Pager(props: { page: number; pages: number; onPage: (page: number) => void }) {
  const { page, pages, onPage } = props;
  return (
    <div class="row">
      <button type="button" class="secondary" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        {t('app.prev')}
      </button>
      <span>{t('app.page', { page, total: pages })}</span>
      <button type="button" class="secondary" disabled={page >= pages} onClick={() => onPage(page + 1)}>
        {t('app.next')}
      </button>
    </div>
  );
}
