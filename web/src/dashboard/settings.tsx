// Settings: the whole form of "/api/setting" (application, server, WhatsApp pacing, webhook,
// Telegram, adapters, developer), the API key and the login.
import { useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t, type Key } from '../shared/i18n';
import { Field, Status, useAction, useLoad } from '../shared/ui';

type Values = Record<string, Record<string, string | number | boolean>>;

// The read-out groups and the prefixes of the members POST "/api/setting" takes.
const prefixes: Record<string, string> = { application: 'app', server: 'srv', whatsapp: 'wa', webhook: 'wbh', dev: 'dev' };

export function toUpdateBody(values: Values): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  for (const [group, prefix] of Object.entries(prefixes))
    for (const [member, value] of Object.entries(values[group] ?? {}))
      // The developer switches are taken as text.
      body[`${prefix}__${member}`] = group === 'dev' ? (value ? '1' : '0') : value;
  return body;
}

// Folders and files are the configuration file's: the form shows them and sends them back unchanged.
const configOnly = new Set(['server.assets_dir', 'whatsapp.session_path']);

function panelOf(group: string, member: string): Key {
  if (member.startsWith('telegramlog_')) return 'set.telegram';
  if (member.startsWith('adapter_')) return 'set.adapters';
  return (
    { application: 'set.application', server: 'set.server', whatsapp: 'set.whatsapp', webhook: 'set.webhook', dev: 'set.dev' } as Record<string, Key>
  )[group];
}

function randomKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(24));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function Security(props: { security: Record<string, any> }) {
  const [apiKey, setApiKey] = useState(String(props.security.api_key ?? ''));
  const [login, setLogin] = useState(String(props.security.app_login ?? ''));
  const [password, setPassword] = useState('');
  const keyAction = useAction();
  const loginAction = useAction();
  return (
    <section class="panel" data-test="security">
      <h2>{t('set.security')}</h2>
      <Field label={t('set.api_key')}>
        <input name="api_key" readOnly value={apiKey} />
      </Field>
      <button
        type="button"
        class="secondary"
        disabled={keyAction.busy}
        onClick={() =>
          keyAction.run(async () => {
            const reply = await ok('POST', '/api/setting/api-key', { api_key: randomKey() });
            setApiKey(reply.data.api_key);
            return t('set.new_key');
          })
        }
      >
        {t('set.regenerate')}
      </button>
      <Status busy={keyAction.busy} error={keyAction.error} done={keyAction.done} />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          loginAction.run(async () => {
            await ok('POST', '/api/setting/login', { login, password });
            setPassword('');
            return t('app.saved');
          });
        }}
      >
        <Field label={t('set.login')}>
          <input name="login" required autocomplete="username" value={login} onInput={(e) => setLogin(e.currentTarget.value)} />
        </Field>
        <Field label={t('set.new_password')}>
          <input name="password" type="password" minLength={8} autocomplete="new-password" value={password} onInput={(e) => setPassword(e.currentTarget.value)} />
        </Field>
        <button type="submit" disabled={loginAction.busy}>
          {t('set.save_login')}
        </button>
        <Status busy={loginAction.busy} error={loginAction.error} done={loginAction.done} />
      </form>
    </section>
  );
}

export function Settings() {
  const [values, setValues] = useState<Values | undefined>();
  const action = useAction();
  const load = useLoad(async () => {
    const reply = await ok('GET', '/api/setting');
    setValues(reply.data);
    return reply.data as Values & { security: Record<string, any> };
  });
  const set = (group: string, member: string, value: string | number | boolean) =>
    setValues((v) => ({ ...v!, [group]: { ...v![group], [member]: value } }));
  const save = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      const reply = await ok('POST', '/api/setting', toUpdateBody(values!));
      return reply.message ?? t('app.saved');
    });
  };
  if (!values) return <Status loading={load.loading} error={load.error} onRetry={load.reload} />;
  const panels = new Map<Key, [string, string, string | number | boolean][]>();
  for (const group of Object.keys(prefixes))
    for (const [member, value] of Object.entries(values[group] ?? {}).sort(([a], [b]) => a.localeCompare(b))) {
      const panel = panelOf(group, member);
      if (!panels.has(panel)) panels.set(panel, []);
      panels.get(panel)!.push([group, member, value]);
    }
  return (
    <>
      <form onSubmit={save} data-test="settings">
        <div class="grid">
          {[...panels].map(([panel, fields]) => (
            <fieldset class="panel">
              <legend>
                <h2>{t(panel)}</h2>
              </legend>
              {fields.map(([group, member, value]) => {
                const name = `${group}.${member}`;
                if (typeof value === 'boolean')
                  return (
                    <label class="check">
                      <input type="checkbox" name={name} checked={value} onChange={(e) => set(group, member, e.currentTarget.checked)} /> {member}
                    </label>
                  );
                const number = typeof value === 'number';
                if (configOnly.has(name))
                  return (
                    <Field label={member} hint={t('set.config_only')}>
                      <input name={name} type="text" readOnly value={String(value)} />
                    </Field>
                  );
                return (
                  <Field label={member}>
                    {number ? (
                      <input name={name} type="number" value={String(value)} onInput={(e) => set(group, member, Number(e.currentTarget.value))} />
                    ) : (
                      <input name={name} type="text" value={String(value)} onInput={(e) => set(group, member, e.currentTarget.value)} />
                    )}
                  </Field>
                );
              })}
            </fieldset>
          ))}
        </div>
        <p class="muted">{t('set.restart_note')}</p>
        <button type="submit" disabled={action.busy} data-test="save-settings">
          {t('app.save')}
        </button>
        <Status busy={action.busy} error={action.error} done={action.done} />
      </form>
      {load.data && <Security security={load.data.security ?? {}} />}
    </>
  );
}
