// The sign-in page: password or one-time code (sent to the operator's Telegram chat).
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { ApiError, call, describe, webApp } from '../shared/api';
import { t } from '../shared/i18n';
import { applyStoredTheme, Field, formatTime, Preferences, Status, useAction, useLang } from '../shared/ui';
import '../shared/style.css';

function enterDashboard() {
  location.assign('/');
}

function PasswordForm() {
  const [login, setLogin] = useState('');
  const [password, setPassword] = useState('');
  const action = useAction();
  const submit = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      const reply = await call('POST', '/api/login', { login, password, csrf: webApp.csrf ?? '' });
      // "Already logged in" means a session cookie is still valid: go on to the dashboard.
      if (reply.code === 200 || reply.message === 'Already logged in') return enterDashboard();
      throw new ApiError(`${t('login.failed')}: ${describe(reply)}`, reply);
    });
  };
  return (
    <form onSubmit={submit} data-test="password-form">
      <Field label={t('login.login')}>
        <input name="login" autocomplete="username" required value={login} onInput={(e) => setLogin(e.currentTarget.value)} />
      </Field>
      <Field label={t('login.password')}>
        <input
          name="password"
          type="password"
          autocomplete="current-password"
          required
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
      </Field>
      <button type="submit" disabled={action.busy}>
        {t('login.submit')}
      </button>
      <Status busy={action.busy} error={action.error} />
    </form>
  );
}

function CodeForm() {
  const [login, setLogin] = useState('');
  const [sid, setSid] = useState('');
  const [expires, setExpires] = useState('');
  const [code, setCode] = useState('');
  const action = useAction();
  const request = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      const reply = await call('POST', '/api/login-otp', { login, csrf: webApp.csrf ?? '' });
      if (reply.code !== 200) throw new ApiError(describe(reply), reply);
      setSid(reply.data.token);
      setExpires(reply.data.expire_at);
    });
  };
  const verify = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      const reply = await call('POST', `/api/login-otp/${encodeURIComponent(sid)}`, { code: code.trim(), csrf: webApp.csrf ?? '' });
      if (reply.code === 200) return enterDashboard();
      throw new ApiError(`${t('login.failed')}: ${describe(reply)}`, reply);
    });
  };
  if (!sid)
    return (
      <form onSubmit={request} data-test="otp-request">
        <Field label={t('login.email')}>
          <input name="email" type="email" autocomplete="username" required value={login} onInput={(e) => setLogin(e.currentTarget.value)} />
        </Field>
        <button type="submit" disabled={action.busy}>
          {t('login.send_code')}
        </button>
        <Status busy={action.busy} error={action.error} />
      </form>
    );
  return (
    <form onSubmit={verify} data-test="otp-verify">
      <p class="muted">{t('login.code_sent', { time: formatTime(expires) })}</p>
      <Field label={t('login.code')}>
        <input
          name="code"
          inputMode="numeric"
          autocomplete="one-time-code"
          pattern="[1-9]{6}"
          maxLength={6}
          required
          value={code}
          onInput={(e) => setCode(e.currentTarget.value)}
        />
      </Field>
      <button type="submit" disabled={action.busy}>
        {t('login.verify')}
      </button>
      <Status busy={action.busy} error={action.error} />
    </form>
  );
}

function SignIn() {
  useLang();
  const [byCode, setByCode] = useState(false);
  return (
    <main class="auth">
      <header>
        <strong>{webApp.appName || 'Zelvora'}</strong>
        <Preferences />
      </header>
      <section class="panel">
        <h1>{t('login.title')}</h1>
        {byCode ? <CodeForm /> : <PasswordForm />}
        <button type="button" class="link" onClick={() => setByCode(!byCode)}>
          {byCode ? t('login.by_password') : t('login.by_code')}
        </button>
      </section>
      <p class="muted">v{webApp.version}</p>
    </main>
  );
}

applyStoredTheme();
render(<SignIn />, document.getElementById('app')!);
