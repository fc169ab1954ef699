// Webhook health (in Settings, under the webhook group): per receiver its latest posts with status code and
// time and the failures counted, a test post to every receiver, the durable mode's given-up posts with a
// resend each, and a new signing secret that is shown once.
import { useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t } from '../shared/i18n';
import { formatTime, Status, useAction, useLoad } from '../shared/ui';

interface Attempt {
  id: number;
  kind: 'message' | 'test' | 'durable';
  status_code: number;
  error: string;
  duration_ms: number;
  delivery_id: number;
  at: string;
  failed: boolean;
}

interface Receiver {
  url: string;
  posts: number;
  failures: number;
  last_success_at: string;
  last_failure_at: string;
  recent: Attempt[];
}

interface StoredPost {
  id: number;
  webhook_id: string;
  url: string;
  attempt: number;
  last_error: string;
  created_at: string;
  updated_at: string;
}

interface Health {
  enabled: boolean;
  durable: boolean;
  signing_secret_set: boolean;
  receivers: Receiver[];
  durable_pending: number;
  durable_failed: number;
  failed_posts: StoredPost[];
}

interface TestOutcome {
  url: string;
  status_code: number;
  error: string;
  duration_ms: number;
  failed: boolean;
}

function outcome(attempt: { status_code: number; error: string }): string {
  if (attempt.status_code > 0) return `HTTP ${attempt.status_code}`;
  return attempt.error || t('hook.no_answer');
}

function ReceiverCard(props: { receiver: Receiver }) {
  const { receiver } = props;
  const last = receiver.recent[0];
  const state = !last ? 'idle' : last.failed ? 'failed' : 'online';
  const label = !last ? t('hook.no_posts') : last.failed ? t('hook.failing') : t('hook.working');
  return (
    <li class="receiver" data-test="receiver" data-state={state}>
      <div class="row">
        <span class={`badge ${state}`}>{label}</span>
        <code class="url">{receiver.url}</code>
      </div>
      <p class="muted">
        {t('hook.counts', { posts: receiver.posts, failures: receiver.failures })}
        {receiver.last_success_at && ` · ${t('hook.last_success')}: ${formatTime(receiver.last_success_at)}`}
        {receiver.last_failure_at && ` · ${t('hook.last_failure')}: ${formatTime(receiver.last_failure_at)}`}
      </p>
      {receiver.recent.length > 0 && (
        <div class="table-wrap">
          <table class="attempts">
            <thead>
              <tr>
                <th>{t('hook.time')}</th>
                <th>{t('hook.result')}</th>
                <th>{t('hook.kind')}</th>
                <th>{t('hook.duration')}</th>
              </tr>
            </thead>
            <tbody>
              {receiver.recent.slice(0, 5).map((attempt) => (
                <tr>
                  <td data-label={t('hook.time')}>{formatTime(attempt.at)}</td>
                  <td data-label={t('hook.result')}>
                    <span class={`badge ${attempt.failed ? 'failed' : 'sent'}`}>{outcome(attempt)}</span>
                    {attempt.failed && attempt.status_code > 0 && attempt.error && <small class="muted"> {attempt.error}</small>}
                  </td>
                  <td data-label={t('hook.kind')}>{t(`hook.kind_${attempt.kind}` as 'hook.kind_message')}</td>
                  <td data-label={t('hook.duration')}>{attempt.duration_ms} ms</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </li>
  );
}

// `version` changes when the settings were saved: the receivers are read again.
export function WebhookHealth(props: { version: number }) {
  const load = useLoad(async () => (await ok('GET', '/api/v1/webhooks')).data as Health, [props.version]);
  const test = useAction();
  const resend = useAction();
  const secret = useAction();
  const [tested, setTested] = useState<TestOutcome[] | undefined>();
  const [newSecret, setNewSecret] = useState('');
  const health = load.data;
  return (
    <section class="panel" data-test="webhook-health" aria-labelledby="webhook-health">
      <div class="row spread">
        <h2 id="webhook-health">{t('hook.health')}</h2>
        <button type="button" class="link" onClick={load.reload}>
          {t('app.refresh')}
        </button>
      </div>
      <Status loading={load.loading && !health} error={load.error} onRetry={load.reload} />
      {health && (
        <>
          <p class="muted">
            {health.enabled ? t('hook.enabled') : t('hook.disabled')} · {health.durable ? t('hook.durable_on') : t('hook.durable_off')}
            {health.durable && ` · ${t('hook.backlog', { pending: health.durable_pending, failed: health.durable_failed })}`}
          </p>
          {health.receivers.length === 0 ? (
            <p class="muted">{t('hook.none')}</p>
          ) : (
            <ul class="receivers">
              {health.receivers.map((receiver) => (
                <ReceiverCard receiver={receiver} />
              ))}
            </ul>
          )}
          <div class="row">
            <button
              type="button"
              class="secondary"
              data-test="test-webhooks"
              disabled={test.busy || health.receivers.length === 0}
              onClick={() =>
                test.run(async () => {
                  const reply = await ok('POST', '/api/v1/webhooks/test');
                  setTested(reply.data as TestOutcome[]);
                  load.reload();
                  // A failed receiver is an error to see, not a success message.
                  if (!reply.success) throw new Error(t('hook.test_failed'));
                  return t('hook.test_ok');
                })
              }
            >
              {t('hook.test')}
            </button>
            <Status busy={test.busy} error={test.error} done={test.done} />
          </div>
          {tested && (
            <ul class="plain" data-test="test-results">
              {tested.map((result) => (
                <li>
                  <span class={`badge ${result.failed ? 'failed' : 'sent'}`}>{outcome(result)}</span> <code class="url">{result.url}</code>{' '}
                  <small class="muted">{result.duration_ms} ms</small>
                </li>
              ))}
            </ul>
          )}
          {health.failed_posts.length > 0 && (
            <>
              <h3>{t('hook.given_up')}</h3>
              <p class="muted">{t('hook.given_up_help')}</p>
              <div class="table-wrap">
                <table data-test="failed-posts" class="cards">
                  <thead>
                    <tr>
                      <th>{t('hook.time')}</th>
                      <th>{t('hook.receiver')}</th>
                      <th>{t('hook.result')}</th>
                      <th />
                    </tr>
                  </thead>
                  <tbody>
                    {health.failed_posts.map((post) => (
                      <tr>
                        <td data-label={t('hook.time')}>{formatTime(post.created_at)}</td>
                        <td data-label={t('hook.receiver')}>
                          <code class="url">{post.url}</code>
                        </td>
                        <td data-label={t('hook.result')}>
                          {post.last_error} <small class="muted">({t('hook.attempts', { n: post.attempt })})</small>
                        </td>
                        <td>
                          <button
                            type="button"
                            class="secondary"
                            data-test="resend"
                            disabled={resend.busy || !health.durable}
                            onClick={() =>
                              resend.run(async () => {
                                await ok('POST', `/api/v1/webhooks/deliveries/${post.id}/resend`);
                                load.reload();
                                return t('hook.resent');
                              })
                            }
                          >
                            {t('hook.resend')}
                          </button>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </>
          )}
          <Status busy={resend.busy} error={resend.error} done={resend.done} />
          <h3>{t('hook.secret')}</h3>
          <p class="muted">
            <span class={`badge ${health.signing_secret_set || newSecret ? 'online' : 'idle'}`}>
              {health.signing_secret_set || newSecret ? t('set.secret_set') : t('set.secret_unset')}
            </span>{' '}
            {t('hook.secret_help')}
          </p>
          {newSecret && (
            <label class="field">
              <span>{t('hook.secret_new')}</span>
              <input readOnly name="signing_secret" value={newSecret} onFocus={(e) => e.currentTarget.select()} />
              <small>{t('set.shown_once')}</small>
            </label>
          )}
          <div class="row">
            <button
              type="button"
              class="secondary"
              data-test="rotate-secret"
              disabled={secret.busy}
              onClick={() =>
                (!health.signing_secret_set || confirm(t('hook.secret_confirm'))) &&
                secret.run(async () => {
                  const reply = await ok('POST', '/api/v1/webhooks/signing-secret');
                  setNewSecret(reply.data.signing_secret);
                  load.reload();
                })
              }
            >
              {health.signing_secret_set ? t('hook.secret_rotate') : t('hook.secret_create')}
            </button>
            <Status busy={secret.busy} error={secret.error} />
          </div>
        </>
      )}
    </section>
  );
}
