// What a closed WhatsApp connection means for the engine, by the status the library closed it with.
import { waStatusOf } from './errors.js';

export const LOGGED_OUT = 401;
export const RESTART_REQUIRED = 515;
const CONNECTION_CLOSED = 428;
const UNKNOWN_FAILURE = 500;

const NAMES = {
  401: 'logged out',
  403: 'forbidden',
  408: 'connection lost or timed out',
  411: 'multi-device mismatch',
  428: 'connection closed',
  440: 'connection replaced',
  500: 'bad session',
  503: 'service unavailable',
  515: 'restart required',
};

// Closes that a plain reconnect cannot cure: the device was unlinked or banned, the account is not
// multi-device, or another client took the session over (reconnecting would only fight it).
const FINAL = new Set([401, 403, 411, 440]);

/**
 * `{code, reason, retryable}` for the error a connection closed with (none: closed on purpose). An HTTP
 * answer to the websocket upgrade comes from whatever stands between us and WhatsApp (a proxy, a captive
 * portal), never from WhatsApp itself: it is `http_<status>` and always worth another try, whatever the
 * status says; in particular an HTTP 401 must not unlink the device.
 */
export function describeClose(err) {
  if (Number.isInteger(err?.httpStatus)) {
    return {
      code: `http_${err.httpStatus}`,
      reason: `the websocket upgrade was answered with HTTP ${err.httpStatus}`,
      retryable: true,
    };
  }
  const code = err ? (waStatusOf(err) ?? UNKNOWN_FAILURE) : CONNECTION_CLOSED;
  const name = NAMES[code] ?? `status ${code}`;
  const detail = err?.message;
  const reason = detail && detail.toLowerCase() !== name ? `${name}: ${detail}` : name;
  return { code, reason, retryable: !FINAL.has(code) };
}
