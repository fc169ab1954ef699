// Pairing: a QR code drawn from the engine's current code (refreshed as new codes come), or a link
// code for the phone's "link with phone number". States: idle, waiting, linked, expired, failed.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, describe, gatewayZone, ok } from '../shared/api';
import { t } from '../shared/i18n';
import { QrCode } from '../shared/qr';
import { Field, formatTime, Status } from '../shared/ui';
import { wallClockMs } from '../shared/zone_time';

type State = 'idle' | 'waiting' | 'linked' | 'expired' | 'failed';
const pollMs = 2000;
const linkCodeWaitMs = 45000;
// The engine asks the bridge for codes within a few seconds of the request; a minute without one is a failure.
const qrWaitMs = 60000;

function nil(text: unknown): string {
  return typeof text === 'string' && text !== '<nil>' ? text : '';
}

export function Pairing() {
  const [state, setState] = useState<State>('idle');
  const [mode, setMode] = useState<'qr' | 'code'>('qr');
  const [qr, setQr] = useState('');
  const [expires, setExpires] = useState('');
  const [phone, setPhone] = useState('');
  const [linkCode, setLinkCode] = useState('');
  const [linkedPhone, setLinkedPhone] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const started = useRef(0);
  const shown = useRef(false);

  const fail = (message: string) => {
    setError(message);
    setState('failed');
  };

  // One poll: online wins; otherwise the current QR or link code and their expiry.
  async function poll() {
    const ping = await ok('GET', '/api/ping');
    if (ping.data.status === 'online') {
      setLinkedPhone(nil(ping.data.phone));
      setState('linked');
      return;
    }
    if (mode === 'qr') {
      const code = nil(ping.data.qr_code);
      const expiry = Number(ping.data.expired_unix_at) || 0;
      if (code) {
        shown.current = true;
        setQr(code);
        setExpires(formatTime(expiry || undefined));
        setState(expiry && expiry * 1000 < Date.now() ? 'expired' : 'waiting');
      } else if (!started.current) {
        // Nothing requested from this page yet: stay idle.
      } else if (shown.current || (expiry && expiry * 1000 < Date.now() && Date.now() - started.current > 5000)) {
        // The engine clears the code when its window closes unscanned.
        setState('expired');
      } else if (Date.now() - started.current > qrWaitMs) {
        fail(t('pair.waiting'));
      }
      return;
    }
    const reply = await call('GET', '/api/v1/check-waotp');
    const code = reply.code === 200 ? nil(reply.data?.code) : '';
    if (code) {
      setLinkCode(code);
      // The expiry is a wall-clock time of the gateway's zone: shown, like the QR code's, in the browser's.
      const at = wallClockMs(nil(reply.data.expire_date), await gatewayZone());
      setExpires(at === undefined ? nil(reply.data.expire_date) : formatTime(at / 1000));
      setState(at && at < Date.now() ? 'expired' : 'waiting');
    } else if (started.current && !linkCode && Date.now() - started.current > linkCodeWaitMs) {
      fail(describe(reply));
    }
  }

  useEffect(() => {
    poll().catch((e) => setError(e.message));
  }, []);
  // A fresh link is online a moment before the engine knows its number: linked, it looks until it does.
  useEffect(() => {
    if (state !== 'waiting' && !(state === 'linked' && !linkedPhone)) return;
    const timer = setInterval(() => poll().catch((e) => setError(e.message)), pollMs);
    return () => clearInterval(timer);
  }, [state, mode, linkCode, linkedPhone]);

  async function start(command: Record<string, string>) {
    setBusy(true);
    setError('');
    setQr('');
    setLinkCode('');
    try {
      const reply = await call('POST', '/api/command', command);
      // The link-code command answers an empty object when accepted; only a reply with a code is the envelope.
      if (reply.code !== undefined && reply.code !== 200) return fail(describe(reply));
      started.current = Date.now();
      shown.current = false;
      setState('waiting');
      await poll();
    } catch (e) {
      fail((e as Error).message);
    } finally {
      setBusy(false);
    }
  }

  const stateBadge = (
    <p>
      {t('pair.state')}:{' '}
      <span class={`badge ${state}`} data-test="pair-state" data-state={state}>
        {t(`pair.state.${state}`)}
      </span>
    </p>
  );

  if (state === 'linked')
    return (
      <section class="panel">
        {stateBadge}
        <p class="done" data-test="linked">
          {linkedPhone ? t('pair.linked', { phone: `+${linkedPhone}` }) : t('pair.linked_number_pending')}
        </p>
      </section>
    );

  return (
    <section class="panel" data-test="pairing">
      <h2>{t('pair.title')}</h2>
      {stateBadge}
      <div class="row modes" role="tablist">
        <button type="button" role="tab" aria-selected={mode === 'qr'} class={mode === 'qr' ? '' : 'secondary'} onClick={() => setMode('qr')}>
          QR
        </button>
        <button type="button" role="tab" aria-selected={mode === 'code'} class={mode === 'code' ? '' : 'secondary'} data-test="mode-code" onClick={() => setMode('code')}>
          {t('pair.by_code')}
        </button>
      </div>
      {mode === 'qr' ? (
        <div class="qr-box">
          <p class="muted">{t('pair.qr_help')}</p>
          {qr && state === 'waiting' && <QrCode text={qr} />}
          {qr && state === 'waiting' && <small>{t('pair.expires', { time: expires })}</small>}
          {state === 'waiting' && !qr && <p>{t('pair.waiting')}</p>}
          {state === 'expired' && <p class="error">{t('pair.expired')}</p>}
          {state !== 'waiting' && (
            <button type="button" data-test="start-qr" disabled={busy} onClick={() => start({ command: 'scanmd' })}>
              {t('pair.start_qr')}
            </button>
          )}
        </div>
      ) : (
        <div>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              start({ command: 'walogin_otp', phone: phone.replace(/\D/g, '') });
            }}
          >
            <Field label={t('pair.phone')}>
              <input name="phone" inputMode="tel" required value={phone} onInput={(e) => setPhone(e.currentTarget.value)} />
            </Field>
            <p class="muted" data-test="code-restart-note">
              {t('pair.code_restart')}
            </p>
            <button type="submit" disabled={busy || state === 'waiting'}>
              {t('pair.request_code')}
            </button>
          </form>
          {linkCode && (
            <div class="qr-box">
              <p class="muted">{t('pair.code_help')}</p>
              <div class="link-code" data-test="link-code">
                {linkCode}
              </div>
              <small data-test="link-code-expiry">{t('pair.expires', { time: expires })}</small>
            </div>
          )}
          {state === 'waiting' && !linkCode && <p>{t('pair.waiting')}</p>}
          {state === 'expired' && <p class="error">{t('pair.expired')}</p>}
        </div>
      )}
      <Status busy={busy} error={state === 'failed' ? t('pair.failed', { error }) : error} />
    </section>
  );
}
