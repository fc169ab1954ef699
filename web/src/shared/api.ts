// The gateway's JSON API as the browser sees it: every reply is an envelope whose `code` tells the
// outcome (the HTTP status is 200 for most refusals), so callers read `code`, never the status alone.

export interface Envelope<T = any> {
  code: number;
  message?: string;
  success?: boolean;
  data?: T;
  errors?: Record<string, string[] | string>;
  error?: unknown;
  error_message?: string;
}

export class ApiError extends Error {
  constructor(
    message: string,
    readonly reply?: Envelope,
  ) {
    super(message);
  }
}

interface WebApp {
  apiUrl?: string;
  apiToken?: string;
  csrf?: string;
  appName?: string;
  version?: string;
  buildVersion?: string;
  accountId?: string;
  userName?: string;
  userPhoto?: string;
}

export const webApp: WebApp = ((globalThis as any).webApp ?? {}) as WebApp;

// The shell announces the API address configured on the server. A default install announces
// "http://localhost:<port>/api/", which is wrong for a browser on another host or on 127.0.0.1 and
// would make every call cross-origin; the same path on the page's own origin is the same server.
export function apiBase(announced = webApp.apiUrl, here = location): string {
  if (!announced) return `${here.origin}/api/`;
  try {
    const url = new URL(announced, here.href);
    const loopback = url.hostname === 'localhost' || url.hostname === '127.0.0.1' || url.hostname === '[::1]';
    const base = url.origin === here.origin || loopback ? `${here.origin}${url.pathname}` : url.href;
    return base.endsWith('/') ? base : `${base}/`;
  } catch {
    return `${here.origin}/api/`;
  }
}

// Paths are written as the route table names them ("/api/v1/delivery"); the "/api/" prefix is
// replaced by the announced API base.
export function apiUrl(path: string): string {
  const rest = path.replace(/^\/?api\//, '');
  return apiBase() + rest;
}

export async function call<T = any>(method: string, path: string, body?: unknown, raw?: Blob): Promise<Envelope<T>> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (webApp.apiToken) headers.Authorization = `Bearer ${webApp.apiToken}`;
  let payload: BodyInit | undefined;
  if (raw) payload = raw;
  else if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(body);
  }
  let response: Response;
  try {
    response = await fetch(apiUrl(path), { method, headers, body: payload, credentials: 'same-origin' });
  } catch (e) {
    throw new ApiError(`network: ${(e as Error).message}`);
  }
  let reply: Envelope<T>;
  try {
    reply = (await response.json()) as Envelope<T>;
  } catch {
    throw new ApiError(`HTTP ${response.status}`);
  }
  if (reply.code === 401 && response.status === 401) throw new ApiError('unauthorized', reply);
  return reply;
}

// Like call, but a reply whose code is not 200 becomes an ApiError carrying the server's message.
export async function ok<T = any>(method: string, path: string, body?: unknown, raw?: Blob): Promise<Envelope<T>> {
  const reply = await call<T>(method, path, body, raw);
  if (reply.code !== 200) throw new ApiError(describe(reply), reply);
  return reply;
}

export function describe(reply: Envelope): string {
  const details = reply.errors ?? (typeof reply.error === 'object' ? (reply.error as Record<string, unknown>) : undefined);
  const parts: string[] = [];
  if (reply.message) parts.push(reply.message);
  if (details)
    for (const [key, value] of Object.entries(details))
      parts.push(`${key}: ${Array.isArray(value) ? value.join(', ') : String(value)}`);
  if (reply.error_message) parts.push(reply.error_message);
  return parts.join(' — ') || `code ${reply.code}`;
}

export function wsUrl(path: string): string {
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${proto}//${location.host}${path}`;
}

// The gateway's configured time zone (setting app.timezone), as the per-day counts report it; asked once.
let zone: Promise<string> | undefined;
export function gatewayZone(): Promise<string> {
  zone ??= ok<{ timezone: string }>('GET', '/api/v2/inbox/daily?days=1')
    .then((r) => r.data?.timezone || 'UTC')
    .catch(() => {
      zone = undefined;
      return 'UTC';
    });
  return zone;
}
