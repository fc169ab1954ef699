// Settings: one panel per group of settings_catalog.ts, each with labels, units and help in the
// operator's language and its own Save; secrets are write-only (left empty, the stored value stays);
// the webhook group carries the receivers' health; then the API key and the login.
import { useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t } from '../shared/i18n';
import { Field, Status, useAction, useLoad } from '../shared/ui';
import { formBody, groups, secretIsSet, v2Body, words, type GroupDef, type SettingDef, type Values } from './settings_catalog';
import { WebhookHealth } from './webhooks';

function randomKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(24));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function Security(props: { security: Record<string, unknown> }) {
  const [shownKey, setShownKey] = useState('');
  const [login, setLogin] = useState(String(props.security.app_login ?? ''));
  const [password, setPassword] = useState('');
  const keyAction = useAction();
  const loginAction = useAction();
  const keySet = shownKey !== '' || secretIsSet(props.security.api_key);
  return (
    <section class="panel" data-test="security">
      <h2>{t('set.security')}</h2>
      <p class="muted">
        {t('set.api_key')}: <span class={`badge ${keySet ? 'online' : 'idle'}`}>{keySet ? t('set.secret_set') : t('set.secret_unset')}</span>
      </p>
      {shownKey && (
        <Field label={t('set.new_key')} hint={t('set.shown_once')}>
          <input name="api_key" readOnly value={shownKey} onFocus={(e) => e.currentTarget.select()} />
        </Field>
      )}
      <button
        type="button"
        class="secondary"
        disabled={keyAction.busy}
        onClick={() =>
          confirm(t('set.regenerate_confirm')) &&
          keyAction.run(async () => {
            const reply = await ok('POST', '/api/setting/api-key', { api_key: randomKey() });
            setShownKey(reply.data.api_key);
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
        <Field label={t('set.new_password')} hint={t('set.password_hint')}>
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

function Input(props: { def: SettingDef; stored: unknown; value: unknown; onValue: (value: unknown) => void }) {
  const { def } = props;
  const name = `${def.group}.${def.member}`;
  const id = `setting-${name}`;
  const help = words(def.help);
  if (def.kind === 'bool')
    return (
      <div class="setting">
        <label class="check">
          <input type="checkbox" name={name} checked={props.value === true} onChange={(e) => props.onValue(e.currentTarget.checked)} /> {words(def.label)}
        </label>
        {help && <small class="muted">{help}</small>}
      </div>
    );
  const unit = words(def.unit);
  const label = unit ? `${words(def.label)} (${unit})` : words(def.label);
  if (def.kind === 'secret') {
    const set = secretIsSet(props.stored);
    return (
      <Field label={label} hint={[help, t(set ? 'set.secret_keep' : 'set.secret_none')].filter(Boolean).join(' ')}>
        <input
          id={id}
          name={name}
          type="password"
          autocomplete="off"
          placeholder={set ? t('set.secret_set') : t('set.secret_unset')}
          value={String(props.value ?? '')}
          onInput={(e) => props.onValue(e.currentTarget.value)}
        />
      </Field>
    );
  }
  if (def.readonly)
    return (
      <Field label={label} hint={[help, t('set.config_only')].filter(Boolean).join(' · ')}>
        <input id={id} name={name} type="text" readOnly value={String(props.value ?? '')} />
      </Field>
    );
  return (
    <Field label={label} hint={help}>
      {def.kind === 'number' ? (
        <input id={id} name={name} type="number" min={def.min} inputMode="numeric" value={String(props.value ?? '')} onInput={(e) => props.onValue(Number(e.currentTarget.value))} />
      ) : (
        <input id={id} name={name} type="text" value={String(props.value ?? '')} onInput={(e) => props.onValue(e.currentTarget.value)} />
      )}
    </Field>
  );
}

function GroupPanel(props: { group: GroupDef; stored: Values; onSaved: () => void }) {
  const { group, stored } = props;
  const [edited, setEdited] = useState<Record<string, unknown>>({});
  const action = useAction();
  const valueOf = (def: SettingDef) => {
    const name = `${def.group}.${def.member}`;
    if (name in edited) return edited[name];
    return def.kind === 'secret' ? '' : stored[def.group]?.[def.member];
  };
  const save = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      if (group.settings.some((def) => def.form)) await ok('POST', '/api/setting', formBody(stored, edited));
      const v2 = v2Body(group, stored, edited);
      if (Object.keys(v2).length > 0) await ok('POST', '/api/v2/setting', v2);
      setEdited({});
      props.onSaved();
      return t('set.group_saved', { group: words(group.title) });
    });
  };
  return (
    <form class="panel" onSubmit={save} data-test={`settings-${group.id}`} aria-labelledby={`group-${group.id}`}>
      <h2 id={`group-${group.id}`}>{words(group.title)}</h2>
      {group.intro && <p class="muted">{words(group.intro)}</p>}
      {group.settings.map((def) => (
        <Input def={def} stored={stored[def.group]?.[def.member]} value={valueOf(def)} onValue={(value) => setEdited((now) => ({ ...now, [`${def.group}.${def.member}`]: value }))} />
      ))}
      {group.restart && <p class="muted">{t('set.restart_note')}</p>}
      <div class="row">
        <button type="submit" disabled={action.busy} data-test={`save-${group.id}`}>
          {t('set.save_group')}
        </button>
        <Status busy={action.busy} error={action.error} done={action.done} />
      </div>
    </form>
  );
}

export function Settings() {
  const load = useLoad(async () => (await ok('GET', '/api/setting')).data as Values);
  // Each save counts: the webhook health reads the receivers again after the webhook group changed them.
  const [saves, setSaves] = useState(0);
  const saved = () => {
    load.reload();
    setSaves((n) => n + 1);
  };
  if (!load.data) return <Status loading={load.loading} error={load.error} onRetry={load.reload} />;
  const stored = load.data;
  return (
    <>
      <p class="muted">{t('set.intro')}</p>
      <div class="settings-grid">
        {groups.map((group) => (
          <div class="settings-group">
            <GroupPanel group={group} stored={stored} onSaved={saved} />
            {group.id === 'webhook' && <WebhookHealth version={saves} />}
          </div>
        ))}
      </div>
      <Security security={(stored.security ?? {}) as Record<string, unknown>} />
    </>
  );
}
