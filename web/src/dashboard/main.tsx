// The dashboard: one page whose screens are chosen by the location hash ("#/outbox"), so every
// screen survives a reload whatever path the page shell was served under.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { call, webApp } from '../shared/api';
import { t, type Key } from '../shared/i18n';
import { applyStoredTheme, Preferences, useLang } from '../shared/ui';
import { Accounts } from './accounts';
import { AutoResponse } from './autoresponse';
import { Compose } from './compose';
import { Conversations } from './conversations';
import { Home } from './home';
import { Media } from './media';
import { Outbox } from './outbox';
import { Pairing } from './pairing';
import { Settings } from './settings';
import '../shared/style.css';

const screens: { id: string; label: Key; view: () => preact.JSX.Element }[] = [
  { id: 'home', label: 'nav.home', view: Home },
  { id: 'pairing', label: 'nav.pairing', view: Pairing },
  { id: 'outbox', label: 'nav.outbox', view: Outbox },
  { id: 'conversations', label: 'nav.conversations', view: Conversations },
  { id: 'compose', label: 'nav.compose', view: Compose },
  { id: 'media', label: 'nav.media', view: Media },
  { id: 'autoresponse', label: 'nav.autoresponse', view: AutoResponse },
  { id: 'settings', label: 'nav.settings', view: Settings },
  { id: 'accounts', label: 'nav.accounts', view: Accounts },
];

// "/account/" without an account is the fleet's account list (where app.multi_accounts leads); only
// there does the menu offer it.
const onAccountList = () => /^\/account\/?$/.test(location.pathname);

// The server serves the same shell for "/account/:account/setting", ".../autoresponse" and
// ".../message/:jid": those paths open their screen when no hash chooses another.
function screenFromLocation(): string {
  const hash = location.hash.replace(/^#\/?/, '').split('?')[0];
  if (screens.some((s) => s.id === hash)) return hash;
  if (onAccountList()) return 'accounts';
  if (/\/setting\/?$/.test(location.pathname)) return 'settings';
  if (/\/autoresponse\/?$/.test(location.pathname)) return 'autoresponse';
  if (/\/message(\/|$)/.test(location.pathname)) return 'conversations';
  return 'home';
}

async function logout() {
  try {
    await call('POST', '/api/logout');
  } finally {
    location.assign('/login/');
  }
}

function App() {
  useLang();
  const [screen, setScreen] = useState(screenFromLocation());
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onHash = () => {
      setScreen(screenFromLocation());
      setOpen(false);
    };
    addEventListener('hashchange', onHash);
    return () => removeEventListener('hashchange', onHash);
  }, []);
  const current = screens.find((s) => s.id === screen) ?? screens[0];
  const View = current.view;
  return (
    <div class={`shell${open ? ' open' : ''}`}>
      <nav class="side" aria-label={t('nav.menu')}>
        <div class="brand">{webApp.appName || 'Zelvora'}</div>
        {screens.filter((s) => s.id !== 'accounts' || onAccountList()).map((s) => (
          <a href={`#/${s.id}`} aria-current={s.id === current.id ? 'page' : undefined} data-nav={s.id}>
            {t(s.label)}
          </a>
        ))}
        <div class="spacer" />
        <button type="button" class="secondary" data-test="logout" onClick={logout}>
          {t('nav.logout')}
        </button>
        <small class="muted">v{webApp.version}</small>
      </nav>
      <main>
        <div class="topbar">
          <button type="button" class="secondary menu-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
            ☰ {t('nav.menu')}
          </button>
          <h1 tabIndex={-1}>{t(current.label)}</h1>
          <Preferences />
        </div>
        <View />
      </main>
    </div>
  );
}

applyStoredTheme();
render(<App />, document.getElementById('app')!);
