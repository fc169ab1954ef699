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
    const [reply, feeds] = await Promise.all([ok('GET', '/api/v1/device'), call('GET', '/api/feeds').catch(() => undefined)]);
    const today = feeds?.code === 200 ? feeds.data?.stats?.message_sent_today : undefined;
    setCounters(
      (c) =>
        c ?? {
          total: reply.data.total_pesan,
          sent: reply.data.pesan_terkirim,
          sent_today: typeof today === 'number' ? today : undefined,
          pending: reply.data.pesan_pending,
          error: reply.data.pesan_error,
        },
    );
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

interface Day {
  day: string;
  inbound: number;
  sent: number;
  failed: number;
}

const series: { key: 'inbound' | 'sent' | 'failed'; label: 'home.inbound' | 'home.sent' | 'home.failed' }[] = [
  { key: 'inbound', label: 'home.inbound' },
  { key: 'sent', label: 'home.sent' },
  { key: 'failed', label: 'home.failed' },
];

// A round step for an axis up to `max` with about four ticks: 1, 2, 5, 10, 20, 50, …
export function axisStep(max: number): number {
  const rough = Math.max(1, max) / 4;
  const power = 10 ** Math.floor(Math.log10(rough));
  return [1, 2, 5, 10].map((m) => m * power).find((step) => step >= rough) ?? 10 * power;
}

function ChartCard() {
  const { data, error, reload } = useLoad(async () => {
    const reply = await ok('GET', '/api/v2/inbox/daily?days=7');
    return reply.data as { timezone: string; days: Day[] };
  });
  useEffect(() => {
    const timer = setInterval(reload, 30000);
    return () => clearInterval(timer);
  }, []);
  const days = data?.days ?? [];
  const peak = Math.max(1, ...days.flatMap((d) => [d.inbound, d.sent, d.failed]));
  const step = axisStep(peak);
  const top = Math.ceil(peak / step) * step;
  const left = 34, bottom = 24, height = 170, group = 54, bar = 14;
  const plot = height - bottom - 14;
  const y = (v: number) => height - bottom - (v / top) * plot;
  const ticks: number[] = [];
  for (let v = 0; v <= top; v += step) ticks.push(v);
  const width = left + days.length * group + 4;
  return (
    <section class="panel wide" data-test="chart">
      <h2>{t('home.chart')}</h2>
      <Status error={error} onRetry={reload} />
      {data && (
        <>
          <div class="legend row">
            {series.map((s) => (
              <span>
                <i class={`swatch ${s.key}`} /> {t(s.label)}
              </span>
            ))}
          </div>
          <svg class="chart" viewBox={`0 0 ${width} ${height}`} role="img" aria-label={t('home.chart')}>
            {ticks.map((v) => (
              <g class="tick">
                <line x1={left} x2={width} y1={y(v)} y2={y(v)} />
                <text x={left - 4} y={y(v) + 3} text-anchor="end">
                  {v}
                </text>
              </g>
            ))}
            <line class="axis" x1={left} x2={left} y1={y(top)} y2={height - bottom} />
            <line class="axis" x1={left} x2={width} y1={height - bottom} y2={height - bottom} />
            {days.map((d, i) => {
              const x0 = left + i * group + (group - 3 * bar) / 2;
              return (
                <g data-day={d.day}>
                  {series.map((s, j) => {
                    const v = d[s.key];
                    return (
                      <g>
                        <rect class={s.key} x={x0 + j * bar} y={y(v)} width={bar - 2} height={height - bottom - y(v)}>
                          <title>{`${d.day}: ${v} ${t(s.label)}`}</title>
                        </rect>
                        {v > 0 && (
                          <text class="value" x={x0 + j * bar + (bar - 2) / 2} y={y(v) - 2} text-anchor="middle">
                            {v}
                          </text>
                        )}
                      </g>
                    );
                  })}
                  <text x={left + i * group + group / 2} y={height - 8} text-anchor="middle">
                    {d.day.slice(8)}/{d.day.slice(5, 7)}
                  </text>
                </g>
              );
            })}
          </svg>
          <p class="muted">{t('home.chart_zone', { zone: data.timezone })}</p>
        </>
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
