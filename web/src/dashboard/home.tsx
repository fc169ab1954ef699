// Home: the device, live counters from "/ws/updates" and a per-day chart of the latest messages.
import { useEffect, useState } from 'preact/hooks';
import { call, ok, wsUrl } from '../shared/api';
import { t } from '../shared/i18n';
import { formatTime, Status, useAction, useLoad } from '../shared/ui';
import { go } from './nav';

interface Counters {
  total: number;
  sent: number;
  sent_today?: number;
  pending: number;
  error: number;
}

export interface Device {
  online: boolean;
  phone: string;
  status: string;
  connected?: boolean;
  lastOnline?: string;
  paused?: boolean;
}

export async function loadDevice(): Promise<Device> {
  const ping = await ok('GET', '/api/ping');
  const device: Device = { online: ping.data.status === 'online', phone: ping.data.phone, status: ping.data.sender_status };
  const [info, feeds] = await Promise.all([call('GET', '/api/device').catch(() => undefined), call('GET', '/api/feeds').catch(() => undefined)]);
  if (info?.code === 200) {
    device.connected = info.data.is_connected;
    device.lastOnline = info.data.last_online;
  }
  if (feeds?.code === 200) device.paused = feeds.data.sender_pause;
  return device;
}

function DeviceCard() {
  const { data, error, loading, reload } = useLoad(loadDevice);
  const action = useAction();
  useEffect(() => {
    const timer = setInterval(reload, 10000);
    return () => clearInterval(timer);
  }, []);
  const command = (name: string, confirmText?: string) => {
    if (confirmText && !confirm(confirmText)) return;
    action.run(async () => {
      const reply = await ok('POST', '/api/command', { command: name });
      reload();
      return `${reply.message}: ${name}`;
    });
  };
  return (
    <section class="panel" data-test="device">
      <h2>{t('home.device')}</h2>
      <Status loading={loading && !data} error={error} onRetry={reload} />
      {data && (
        <>
          <p>
            <span class={`badge ${data.online ? 'online' : 'offline'}`} data-test="device-status">
              {data.online ? t('home.online') : t('home.offline')}
            </span>{' '}
            {data.paused !== undefined && <span class="badge">{data.paused ? t('home.paused') : t('home.running')}</span>}
          </p>
          <dl>
            <dt>{t('home.number')}</dt>
            <dd data-test="device-phone">{data.phone && data.phone !== '<nil>' ? `+${data.phone}` : '–'}</dd>
            <dt>{t('home.status')}</dt>
            <dd>{data.status}</dd>
            <dt>{t('home.last_seen')}</dt>
            <dd>{formatTime(data.lastOnline)}</dd>
          </dl>
          {!data.online && (
            <button type="button" onClick={() => go('pairing')} data-test="pair-now">
              {t('home.pair_now')}
            </button>
          )}
          {data.online && (
            <div class="row">
              {data.paused ? (
                <button type="button" class="secondary" disabled={action.busy} onClick={() => command('start_sender')}>
                  {t('home.resume')}
                </button>
              ) : (
                <button type="button" class="secondary" disabled={action.busy} onClick={() => command('pause_sender')}>
                  {t('home.pause')}
                </button>
              )}
              <button type="button" class="danger" disabled={action.busy} onClick={() => command('disconnect_sender', t('home.signout_confirm'))}>
                {t('home.signout_device')}
              </button>
            </div>
          )}
          <Status busy={action.busy} error={action.error} done={action.done} />
        </>
      )}
    </section>
  );
}

function CountersCard() {
  const [counters, setCounters] = useState<Counters | undefined>();
  const [live, setLive] = useState(false);
  const { error, reload } = useLoad(async () => {
    const reply = await ok('GET', '/api/v1/device');
    setCounters((c) => c ?? { total: reply.data.total_pesan, sent: reply.data.pesan_terkirim, pending: reply.data.pesan_pending, error: reply.data.pesan_error });
  });
  useEffect(() => {
    let socket: WebSocket | undefined;
    let stopped = false;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const open = () => {
      socket = new WebSocket(wsUrl('/ws/updates'));
      socket.onopen = () => setLive(true);
      socket.onmessage = (event) => {
        try {
          const frame = JSON.parse(event.data);
          if (frame.type !== 'updates' || !frame.data) return;
          const d = frame.data;
          setCounters({ total: d.stats_total, sent: d.stats_sent, sent_today: d.stats_sent_today, pending: d.stats_pending, error: d.stats_error });
        } catch {
          /* a frame we do not understand changes nothing */
        }
      };
      socket.onclose = () => {
        setLive(false);
        if (!stopped) retry = setTimeout(open, 5000);
      };
    };
    open();
    return () => {
      stopped = true;
      clearTimeout(retry);
      socket?.close();
    };
  }, []);
  const items: [string, number | undefined][] = counters
    ? [
        [t('home.total'), counters.total],
        [t('home.sent'), counters.sent],
        [t('home.sent_today'), counters.sent_today],
        [t('home.pending'), counters.pending],
        [t('home.failed'), counters.error],
      ]
    : [];
  return (
    <section class="panel" data-test="counters">
      <h2>
        {t('home.counters')} {live && <span class="badge online">{t('home.live')}</span>}
      </h2>
      <Status error={error} onRetry={reload} />
      <div class="stats">
        {items.map(([label, value]) => (
          <div class="stat">
            <b>{value ?? '–'}</b>
            {label}
          </div>
        ))}
      </div>
    </section>
  );
}

// Buckets the latest page of the delivery list by calendar day (sent and failed only).
export function perDay(items: { delivery_status: string; created_at: string }[], days = 7, now = new Date()) {
  const buckets: { day: string; sent: number; failed: number }[] = [];
  for (let i = days - 1; i >= 0; i--) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - i);
    buckets.push({ day: d.toISOString().slice(0, 10), sent: 0, failed: 0 });
  }
  for (const item of items) {
    const when = new Date(item.created_at);
    if (Number.isNaN(when.getTime())) continue;
    const key = new Date(when.getFullYear(), when.getMonth(), when.getDate()).toISOString().slice(0, 10);
    const bucket = buckets.find((b) => b.day === key);
    if (!bucket) continue;
    if (item.delivery_status === 'sent') bucket.sent++;
    if (item.delivery_status === 'error') bucket.failed++;
  }
  return buckets;
}

function ChartCard() {
  const { data, error, reload } = useLoad(async () => {
    const reply = await ok('GET', '/api/v1/delivery?perpage=100&sort=desc');
    return perDay(reply.data.items ?? []);
  });
  const max = Math.max(1, ...(data ?? []).map((b) => Math.max(b.sent, b.failed)));
  const width = 40;
  return (
    <section class="panel">
      <h2>{t('home.chart')}</h2>
      <Status error={error} onRetry={reload} />
      {data && (
        <svg class="chart" viewBox={`0 0 ${data.length * width} 150`} role="img" aria-label={t('home.chart')}>
          {data.map((b, i) => {
            const hs = (b.sent / max) * 120;
            const hf = (b.failed / max) * 120;
            return (
              <g>
                <rect class="sent" x={i * width + 6} y={130 - hs} width={13} height={hs}>
                  <title>{`${b.day}: ${b.sent} ${t('home.sent')}`}</title>
                </rect>
                <rect class="failed" x={i * width + 21} y={130 - hf} width={13} height={hf}>
                  <title>{`${b.day}: ${b.failed} ${t('home.failed')}`}</title>
                </rect>
                <text x={i * width + 20} y={145} text-anchor="middle">
                  {b.day.slice(5)}
                </text>
              </g>
            );
          })}
        </svg>
      )}
    </section>
  );
}

export function Home() {
  return (
    <div class="grid">
      <DeviceCard />
      <CountersCard />
      <ChartCard />
    </div>
  );
}
