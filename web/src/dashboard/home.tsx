// Home: the device, live counters from "/ws/updates" and a per-day chart of the latest messages.
import { useEffect, useState } from 'preact/hooks';
import { call, ok, wsUrl } from '../shared/api';
import { t, tOr } from '../shared/i18n';
import { formatTime, Status, useAction, useLoad } from '../shared/ui';
import { go } from './nav';

interface Counters {
  total: number;
  sent: number;
  sent_today?: number;
  pending: number;
  error: number;
}

// The connection as the engine sees it (GET /api/device "connection"; the live channel carries the state
// and the next attempt without the reason). "unknown": no engine in the gateway's process (server mode).
export type LinkState =
  | 'unknown'
  | 'connecting'
  | 'online'
  | 'reconnecting'
  | 'not_linked'
  | 'logged_out'
  | 'replaced'
  | 'banned'
  | 'refused';

export interface Connection {
  state: LinkState;
  reason?: string;
  next_attempt_at?: string | null;
}

export interface Device {
  online: boolean;
  phone: string;
  status: string;
  connected?: boolean;
  lastOnline?: string;
  paused?: boolean;
  connection?: Connection;
}

// WhatsApp closed for good: the gateway waits for the operator ("Connect again" resumes the sender).
const finalStates: LinkState[] = ['replaced', 'banned', 'refused'];
// Not linked to a phone (any more): pairing is what helps.
const pairingStates: LinkState[] = ['not_linked', 'logged_out'];

export async function loadDevice(): Promise<Device> {
  const ping = await ok('GET', '/api/ping');
  const device: Device = { online: ping.data.status === 'online', phone: ping.data.phone, status: ping.data.sender_status };
  const [info, feeds] = await Promise.all([call('GET', '/api/device').catch(() => undefined), call('GET', '/api/feeds').catch(() => undefined)]);
  if (info?.code === 200) {
    device.connected = info.data.is_connected;
    device.lastOnline = info.data.last_online;
    device.connection = info.data.connection;
  }
  if (feeds?.code === 200) device.paused = feeds.data.sender_pause;
  return device;
}

// Whole seconds until `at` (RFC 3339), counted down every second; undefined without a time.
function useSecondsUntil(at?: string | null) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!at) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [at]);
  if (!at) return undefined;
  const when = Date.parse(at);
  return Number.isNaN(when) ? undefined : Math.max(0, Math.ceil((when - now) / 1000));
}

function ConnectionLine(props: { connection: Connection }) {
  const { state, reason } = props.connection;
  const left = useSecondsUntil(state === 'reconnecting' ? props.connection.next_attempt_at : undefined);
  if (state === 'unknown' || state === 'online') return null;
  let text = t(`conn.${state}` as 'conn.online');
  if (state === 'reconnecting') text += left === undefined ? '' : ` ${t('conn.next_try', { n: left })}`;
  return (
    <p class={finalStates.includes(state) ? 'error' : 'muted'} data-test="connection" data-state={state}>
      {text}
      {reason && state !== 'connecting' && (
        <>
          <br />
          <small data-test="connection-reason">{reason}</small>
        </>
      )}
    </p>
  );
}

function DeviceCard(props: { live?: Connection }) {
  const { data, error, loading, reload } = useLoad(loadDevice);
  const action = useAction();
  // While the gateway does not answer (it restarts after unlinking or pairing) the card asks more often,
  // so it shows the gateway again as soon as it is back.
  const away = error.startsWith('network:');
  useEffect(() => {
    const timer = setInterval(reload, away ? 3000 : 10000);
    return () => clearInterval(timer);
  }, [away]);
  // A live state the loaded reply does not know yet: fetch the reason that goes with it.
  const live = props.live;
  useEffect(() => {
    if (live && data?.connection && live.state !== data.connection.state) reload();
  }, [live?.state]);
  const command = (name: string, confirmText?: string) => {
    if (confirmText && !confirm(confirmText)) return;
    action.run(async () => {
      const reply = await ok('POST', '/api/command', { command: name });
      reload();
      return `${reply.message}: ${name}`;
    });
  };
  const connection: Connection | undefined =
    data?.connection && live ? { ...data.connection, state: live.state, next_attempt_at: live.next_attempt_at } : data?.connection;
  const state = connection?.state ?? 'unknown';
  // The engine's own state when it has one; the older online flag otherwise.
  const online = state === 'unknown' ? !!data?.online : state === 'online';
  const badge = away ? t('home.unreachable') : online ? t('home.online') : state === 'reconnecting' ? t('home.reconnecting') : t('home.offline');
  return (
    <section class="panel" data-test="device">
      <h2>{t('home.device')}</h2>
      {away ? (
        <p class="muted" data-test="gateway-away" role="status">
          {t('home.gateway_away')}
        </p>
      ) : (
        <Status loading={loading && !data} error={error} onRetry={reload} />
      )}
      {data && (
        <>
          <p>
            <span class={`badge ${online && !away ? 'online' : 'offline'}`} data-test="device-status" data-state={away ? 'away' : state}>
              {badge}
            </span>{' '}
            {data.paused !== undefined && <span class="badge">{data.paused ? t('home.paused') : t('home.running')}</span>}
          </p>
          {connection && !away && <ConnectionLine connection={connection} />}
          <dl>
            <dt>{t('home.number')}</dt>
            <dd data-test="device-phone">{data.phone && data.phone !== '<nil>' ? `+${data.phone}` : '–'}</dd>
            <dt>{t('home.status')}</dt>
            <dd data-test="sender-status">{tOr(`home.sender.${data.status}`, data.status)}</dd>
            <dt>{t('home.last_seen')}</dt>
            <dd>{formatTime(data.lastOnline)}</dd>
          </dl>
          {!away && (state === 'unknown' ? !data.online : pairingStates.includes(state)) && (
            <button type="button" onClick={() => go('pairing')} data-test="pair-now">
              {t('home.pair_now')}
            </button>
          )}
          {!away && finalStates.includes(state) && (
            <button type="button" disabled={action.busy} data-test="connect-again" onClick={() => command('start_sender', t('home.connect_again_confirm'))}>
              {t('home.connect_again')}
            </button>
          )}
          {online && !away && (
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

// The live channel ("/ws/updates"): the latest frame's data, reopened 5 s after every close (the gateway
// restarting included).
function useLiveUpdates() {
  const [frame, setFrame] = useState<any>();
  const [live, setLive] = useState(false);
  useEffect(() => {
    let socket: WebSocket | undefined;
    let stopped = false;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const open = () => {
      socket = new WebSocket(wsUrl('/ws/updates'));
      socket.onopen = () => setLive(true);
      socket.onmessage = (event) => {
        try {
          const parsed = JSON.parse(event.data);
          if (parsed.type === 'updates' && parsed.data) setFrame(parsed.data);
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
  return { frame, live };
}

function CountersCard(props: { frame?: any; live: boolean }) {
  const [counters, setCounters] = useState<Counters | undefined>();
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
  const live = props.live;
  useEffect(() => {
    const d = props.frame;
    if (d && 'stats_total' in d) setCounters({ total: d.stats_total, sent: d.stats_sent, sent_today: d.stats_sent_today, pending: d.stats_pending, error: d.stats_error });
  }, [props.frame]);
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
  const { frame, live } = useLiveUpdates();
  return (
    <div class="grid">
      <DeviceCard live={frame?.connection} />
      <CountersCard frame={frame} live={live} />
      <ChartCard />
    </div>
  );
}
