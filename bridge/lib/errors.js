// Error values of the bridge protocol and the mapping from library failures onto them.

/** A failure with a protocol error code; its message goes to the engine as is. */
export class BridgeError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

export const badRequest = (message) => new BridgeError('bad_request', message);

/** A connection failure in the shape the WhatsApp library raises (a Boom error with a status). */
export function connectionError(message, statusCode) {
  return Object.assign(new Error(message), { isBoom: true, output: { statusCode } });
}

/** The websocket upgrade was answered with HTTP `status` instead of switching protocols. */
export function upgradeRefused(status) {
  return Object.assign(new Error(`the websocket upgrade was answered with HTTP ${status}`), {
    httpStatus: status,
  });
}

/**
 * The WhatsApp status carried by a library error, or undefined. The library raises two shapes: connection
 * and stanza errors carry the status as the Boom status code, while failed queries keep the server's own
 * code in `data` (the Boom status code is then a generic 500).
 */
export function waStatusOf(err) {
  if (!err || typeof err !== 'object') return undefined;
  if (Number.isInteger(err.data)) return err.data;
  if (err.isBoom && Number.isInteger(err.output?.statusCode)) return err.output.statusCode;
  return undefined;
}

const CONNECTION_CLOSED = 428;
const TIMED_OUT = 408;

/** Maps any thrown value to the `{code, message}` of an error reply. */
export function toProtocolError(err) {
  if (err instanceof BridgeError) return { code: err.code, message: err.message };
  const message = (err && err.message) || String(err);
  const status = waStatusOf(err);
  if (status === undefined) return { code: 'internal', message };
  if (status === TIMED_OUT && message === 'Timed Out')
    return { code: 'timeout', message: 'WhatsApp did not answer in time' };
  if (status === CONNECTION_CLOSED) return { code: 'not_connected', message };
  return { code: `wa_${status}`, message };
}
