// Auto-reply rules: list, create, change, delete.
import { useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t } from '../shared/i18n';
import { Field, Status, useAction, useLoad } from '../shared/ui';

interface Rule {
  id?: number;
  title: string;
  description: string;
  trigger_text: string;
  response_action: string;
  response_type: string;
  response_template: string;
  recipient: string;
  allowed_jid: string;
  disallow_jid: string;
  enabled: boolean;
  quote_message: boolean;
  is_regex: boolean;
  status: string;
}

const blank: Rule = {
  title: '',
  description: '',
  trigger_text: '',
  response_action: 'auto_reply',
  response_type: 'text',
  response_template: '',
  recipient: 'sender',
  allowed_jid: '*',
  disallow_jid: '',
  enabled: true,
  quote_message: false,
  is_regex: false,
  status: 'active',
};

function RuleForm(props: { rule: Rule; onDone: () => void }) {
  const [rule, setRule] = useState<Rule>(props.rule);
  const action = useAction();
  const set = (key: keyof Rule) => (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    setRule({ ...rule, [key]: input.type === 'checkbox' ? input.checked : input.value });
  };
  const submit = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      const { id, ...body } = rule;
      await ok('POST', id ? `/api/v1/autoresponse/${id}` : '/api/v1/autoresponse', body);
      props.onDone();
    });
  };
  const text = (key: keyof Rule, label: string, required = true) => (
    <Field label={label}>
      <input name={key} required={required} value={rule[key] as string} onInput={set(key)} />
    </Field>
  );
  const check = (key: keyof Rule, label: string) => (
    <label class="check">
      <input type="checkbox" name={key} checked={rule[key] as boolean} onChange={set(key)} /> {label}
    </label>
  );
  return (
    <form class="panel" onSubmit={submit} data-test="rule-form">
      <div class="grid">
        {text('title', t('auto.title'))}
        {text('description', t('auto.description'))}
        {text('trigger_text', t('auto.trigger'))}
        <Field label={t('auto.action')}>
          <select name="response_action" value={rule.response_action} onChange={set('response_action')}>
            <option value="auto_reply">auto_reply</option>
            <option value="forward">forward</option>
          </select>
        </Field>
        {text('recipient', t('auto.recipient'))}
        {text('allowed_jid', t('auto.allowed'), false)}
        {text('disallow_jid', t('auto.disallowed'), false)}
        <Field label={t('auto.status')}>
          <select name="status" value={rule.status} onChange={set('status')}>
            <option value="active">active</option>
            <option value="draft">draft</option>
          </select>
        </Field>
      </div>
      <Field label={t('auto.template')}>
        <textarea name="response_template" required value={rule.response_template} onInput={set('response_template')} />
      </Field>
      {check('enabled', t('auto.enabled'))}
      {check('is_regex', t('auto.regex'))}
      {check('quote_message', t('auto.quote'))}
      <div class="row">
        <button type="submit" disabled={action.busy}>
          {t('app.save')}
        </button>
        <button type="button" class="secondary" onClick={props.onDone}>
          {t('app.cancel')}
        </button>
      </div>
      <Status busy={action.busy} error={action.error} />
    </form>
  );
}

export function AutoResponse() {
  const [editing, setEditing] = useState<Rule | undefined>();
  const action = useAction();
  const { data, error, loading, reload } = useLoad(() => ok('GET', '/api/v1/autoresponse').then((r) => (r.data ?? []) as Rule[]));
  const done = () => {
    setEditing(undefined);
    reload();
  };
  return (
    <>
      {editing ? (
        <RuleForm rule={editing} onDone={done} />
      ) : (
        <button type="button" data-test="new-rule" onClick={() => setEditing({ ...blank })}>
          {t('auto.new')}
        </button>
      )}
      <section class="panel table-wrap">
        <Status loading={loading && !data} error={error || action.error} busy={action.busy} onRetry={reload} />
        {data?.length === 0 && <p class="muted">{t('app.none')}</p>}
        {data && data.length > 0 && (
          <table data-test="rules">
            <thead>
              <tr>
                <th>{t('auto.title')}</th>
                <th>{t('auto.trigger')}</th>
                <th>{t('auto.template')}</th>
                <th>{t('auto.status')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {data.map((rule) => (
                <tr>
                  <td>{rule.title}</td>
                  <td>
                    <code>{rule.trigger_text}</code>
                  </td>
                  <td>{rule.response_template}</td>
                  <td>
                    <span class={`badge ${rule.enabled && rule.status === 'active' ? 'online' : 'idle'}`}>{rule.enabled ? rule.status : 'off'}</span>
                  </td>
                  <td class="row">
                    <button type="button" class="link" onClick={() => setEditing(rule)}>
                      {t('app.edit')}
                    </button>
                    <button
                      type="button"
                      class="link"
                      onClick={() =>
                        confirm(t('app.confirm_delete')) &&
                        action.run(async () => {
                          await ok('DELETE', `/api/v1/autoresponse/${rule.id}`);
                          reload();
                        })
                      }
                    >
                      {t('app.delete')}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </>
  );
}
