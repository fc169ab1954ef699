// Auto-reply rules: how they match, a test box that asks the gateway which rule answers a text, the
// variables a reply may use, and the rules themselves (list with hit counts, create, change, delete).
import { useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t, type Key } from '../shared/i18n';
import { Field, formatTime, Status, useAction, useLoad } from '../shared/ui';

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
  hit_count?: number;
  last_hit_at?: string | null;
}

interface TestResult {
  text: string;
  matched: boolean;
  rule: { id: number; title: string; trigger_text: string; response_action: string; recipient: string; has_endpoint: boolean; answer: string | null; answer_error: string | null } | null;
  near_misses: { id: number; title: string; trigger_text: string; reason: string }[];
}

const actionLabel = (action: string) => (action === 'auto_reply' || action === 'forward' ? t(`auto.action_${action}` as Key) : action);
const statusLabel = (status: string) => (status === 'active' || status === 'draft' ? t(`auto.status_${status}` as Key) : status);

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
      const { id, hit_count: _hits, last_hit_at: _last, ...body } = rule;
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
        <Field label={t('auto.trigger')} hint={t('auto.trigger_hint')}>
          <input name="trigger_text" required value={rule.trigger_text} onInput={set('trigger_text')} />
        </Field>
        <Field label={t('auto.action')}>
          <select name="response_action" value={rule.response_action} onChange={set('response_action')}>
            <option value="auto_reply">{actionLabel('auto_reply')}</option>
            <option value="forward">{actionLabel('forward')}</option>
          </select>
        </Field>
        {text('recipient', t('auto.recipient'))}
        {text('allowed_jid', t('auto.allowed'), false)}
        {text('disallow_jid', t('auto.disallowed'), false)}
        <Field label={t('auto.status')}>
          <select name="status" value={rule.status} onChange={set('status')}>
            <option value="active">{statusLabel('active')}</option>
            <option value="draft">{statusLabel('draft')}</option>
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

function HowRulesMatch() {
  const vars: [string, Key][] = [
    ['{now}', 'auto.var_now'],
    ['{jid} {group_id} {user_id}', 'auto.var_jid'],
    ['{phone}', 'auto.var_phone'],
    ['{name}', 'auto.var_name'],
  ];
  return (
    <section class="panel" data-test="how-rules-match">
      <h2>{t('auto.how')}</h2>
      <p>{t('auto.how_text')}</p>
      <h3>{t('auto.vars')}</h3>
      <dl class="vars">
        {vars.map(([code, help]) => (
          <>
            <dt>
              {code.split(' ').map((name) => (
                <code>{name}</code>
              ))}
            </dt>
            <dd>{t(help)}</dd>
          </>
        ))}
        <dt>
          <code>{'{…}'}</code>
        </dt>
        <dd>{t('auto.var_remote')}</dd>
      </dl>
    </section>
  );
}

function TestBox() {
  const [text, setText] = useState('');
  const [result, setResult] = useState<TestResult | undefined>();
  const action = useAction();
  return (
    <form
      class="panel"
      data-test="rule-test"
      onSubmit={(e) => {
        e.preventDefault();
        action.run(async () => {
          const reply = await ok('POST', '/api/v1/autoresponse/test', { text });
          setResult(reply.data as TestResult);
        });
      }}
    >
      <h2>{t('auto.test')}</h2>
      <Field label={t('auto.test_text')}>
        <input name="test_text" value={text} onInput={(e) => setText(e.currentTarget.value)} />
      </Field>
      <button type="submit" class="secondary" disabled={action.busy}>
        {t('auto.test_run')}
      </button>
      <Status busy={action.busy} error={action.error} />
      {result && (
        <div class="test-result" role="status" data-test="rule-test-result">
          {result.rule ? (
            <>
              <p>
                <span class="badge online">✓</span> {t('auto.test_match', { title: result.rule.title, trigger: `“${result.rule.trigger_text}”` })}
              </p>
              <p class="muted">
                {actionLabel(result.rule.response_action)} · {t('auto.recipient')}: {result.rule.recipient}
              </p>
              <Field label={t('auto.test_answer')}>
                <output class="bubble out">{result.rule.answer ?? result.rule.answer_error}</output>
              </Field>
              {result.rule.has_endpoint && <p class="muted">{t('auto.test_endpoint')}</p>}
            </>
          ) : (
            <p>
              <span class="badge idle">–</span> {t('auto.test_none')}
            </p>
          )}
          {result.near_misses.length > 0 && (
            <>
              <p class="muted">{t('auto.test_near')}</p>
              <ul>
                {result.near_misses.map((miss) => (
                  <li>
                    “{miss.title}” <code>{miss.trigger_text}</code>: {t(`auto.miss_${miss.reason}` as Key)}
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      )}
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
      <div class="grid">
        <HowRulesMatch />
        <TestBox />
      </div>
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
          <table data-test="rules" class="cards">
            <thead>
              <tr>
                <th>{t('auto.title')}</th>
                <th>{t('auto.trigger')}</th>
                <th>{t('auto.template')}</th>
                <th>{t('auto.action')}</th>
                <th>{t('auto.status')}</th>
                <th>{t('auto.hits')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {data.map((rule) => (
                <tr>
                  <td data-label={t('auto.title')}>{rule.title}</td>
                  <td data-label={t('auto.trigger')}>
                    <code>{rule.trigger_text}</code>
                  </td>
                  <td data-label={t('auto.template')}>{rule.response_template}</td>
                  <td data-label={t('auto.action')}>{actionLabel(rule.response_action)}</td>
                  <td data-label={t('auto.status')}>
                    <span class={`badge ${rule.enabled && rule.status === 'active' ? 'online' : 'idle'}`}>{rule.enabled ? statusLabel(rule.status) : t('auto.off')}</span>
                  </td>
                  <td data-test="hits" data-label={t('auto.hits')}>{rule.hit_count ? t('auto.hits_value', { n: rule.hit_count, time: formatTime(rule.last_hit_at ?? '') }) : '0'}</td>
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
