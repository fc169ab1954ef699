// The protocol's framing (the same in every version): one JSON object per `\n`-terminated line in each
// direction. Requests carry an `id` and a `cmd`; replies echo the `id`; events carry no `id`. Requests may
// overlap, so each one is handled on its own and its reply goes out whenever it is ready.
import { StringDecoder } from 'node:string_decoder';
import { toProtocolError } from './errors.js';

/** The highest protocol version this bridge speaks. */
export const PROTOCOL_VERSION = 2;

/**
 * The version to speak, from the engine's `ZELVORA_BRIDGE_PROTOCOL` (the lowest it speaks; a version-1
 * engine sets only this) and `ZELVORA_BRIDGE_PROTOCOL_MAX` (its highest): the highest both sides know.
 * Returns `{version}`, or `{error}` when there is none.
 */
export function agreeProtocol({ ZELVORA_BRIDGE_PROTOCOL: low, ZELVORA_BRIDGE_PROTOCOL_MAX: high } = {}) {
  const parse = (text) => (/^[1-9]\d{0,3}$/.test(text ?? '') ? Number(text) : NaN);
  const lowest = low ? parse(low) : 1;
  const highest = high ? parse(high) : low ? lowest : PROTOCOL_VERSION;
  if (Number.isNaN(lowest) || Number.isNaN(highest) || highest < lowest) {
    return { error: `protocol version ${low ?? ''}..${high ?? ''} is not a version range` };
  }
  if (lowest > PROTOCOL_VERSION) {
    return {
      error: `protocol version ${low} is not supported; this bridge speaks 1 to ${PROTOCOL_VERSION}`,
    };
  }
  return { version: Math.min(highest, PROTOCOL_VERSION) };
}

// No request comes anywhere near this (paths and message texts); a longer line is a broken peer, and
// holding it whole would let it grow our memory without bound.
export const MAX_LINE_CHARS = 4 * 1024 * 1024;

/** Splits a byte stream into lines, keeping UTF-8 sequences intact across chunk boundaries. */
export class LineSplitter {
  constructor(maxLineChars = MAX_LINE_CHARS) {
    this.maxLineChars = maxLineChars;
    this.decoder = new StringDecoder('utf8');
    this.pending = '';
    this.discarding = false;
  }

  /** Returns the complete lines in `chunk`; an overlong line comes back as the `overlong` marker once. */
  push(chunk) {
    const text = typeof chunk === 'string' ? chunk : this.decoder.write(chunk);
    const lines = [];
    let start = 0;
    for (let nl = text.indexOf('\n'); nl !== -1; nl = text.indexOf('\n', start)) {
      const piece = text.slice(start, nl);
      start = nl + 1;
      if (this.discarding) {
        this.discarding = false;
        this.pending = '';
        continue;
      }
      const line = this.pending + piece;
      this.pending = '';
      lines.push(line.length > this.maxLineChars ? LineSplitter.overlong : line);
    }
    if (!this.discarding) {
      this.pending += text.slice(start);
      if (this.pending.length > this.maxLineChars) {
        this.pending = '';
        this.discarding = true;
        lines.push(LineSplitter.overlong);
      }
    }
    return lines;
  }

  /** What is left when the stream ends: a last line without its `\n`, or nothing. */
  end() {
    const rest = this.pending + this.decoder.end();
    this.pending = '';
    return !this.discarding && rest.trim() !== '' ? [rest] : [];
  }
}
LineSplitter.overlong = Symbol('overlong line');

/**
 * Parses one request line. Returns `{request}` for a well-formed request, `{reject}` for a line that
 * gets an error reply (`reject.id` is null when the line has no usable id), or null for a blank line.
 */
export function parseRequestLine(line) {
  if (line === LineSplitter.overlong) {
    return {
      reject: {
        id: null,
        code: 'bad_request',
        message: `request line longer than ${MAX_LINE_CHARS} characters`,
      },
    };
  }
  if (line.trim() === '') return null;
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return { reject: { id: null, code: 'bad_request', message: 'request line is not valid JSON' } };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return { reject: { id: null, code: 'bad_request', message: 'request must be a JSON object' } };
  }
  if (typeof value.id !== 'string' || value.id === '') {
    return { reject: { id: null, code: 'bad_request', message: 'request has no text "id"' } };
  }
  if (typeof value.cmd !== 'string' || value.cmd === '') {
    return { reject: { id: value.id, code: 'bad_request', message: 'request has no text "cmd"' } };
  }
  const { id, cmd, ...args } = value;
  return { request: { id, cmd, args } };
}

/**
 * One protocol endpoint: reads requests, dispatches them to `handlers[cmd](args)`, writes replies and
 * events. Errors of a handler become error replies; a line without an id becomes an `error` event, the
 * only way to tell the engine about it.
 */
export class ProtocolChannel {
  constructor({ writeLine, log }) {
    this.writeLine = writeLine;
    this.log = log;
    this.handlers = {};
    this.inFlight = new Set();
  }

  setHandlers(handlers) {
    this.handlers = handlers;
  }

  event(name, data) {
    this.writeLine(JSON.stringify({ event: name, data }));
  }

  reply(id, result) {
    this.writeLine(JSON.stringify({ id, ok: true, result: result === undefined ? {} : result }));
  }

  fail(id, { code, message }) {
    this.writeLine(JSON.stringify({ id, ok: false, error: { code, message } }));
  }

  /** Reports a failure that belongs to no request. */
  reportError(message) {
    this.log.error({ message }, 'bridge error');
    this.event('error', { message });
  }

  handleLine(line) {
    const parsed = parseRequestLine(line);
    if (parsed === null) return;
    if (parsed.reject) {
      const { id, code, message } = parsed.reject;
      if (id === null) this.reportError(message);
      else this.fail(id, { code, message });
      return;
    }
    const { id, cmd, args } = parsed.request;
    if (!Object.hasOwn(this.handlers, cmd)) {
      this.fail(id, { code: 'unknown_command', message: `unknown command "${cmd}"` });
      return;
    }
    const work = (async () => this.handlers[cmd](args))().then(
      (result) => this.reply(id, result),
      (err) => {
        const error = toProtocolError(err);
        if (error.code === 'internal') this.log.error({ err, cmd }, 'command failed');
        else this.log.info({ cmd, code: error.code, reason: error.message }, 'command refused');
        this.fail(id, error);
      },
    );
    this.inFlight.add(work);
    work.finally(() => this.inFlight.delete(work));
  }

  /** Reads requests from `input` until it ends; resolves then. */
  run(input) {
    const splitter = new LineSplitter();
    return new Promise((resolve) => {
      input.on('data', (chunk) => {
        for (const line of splitter.push(chunk)) this.handleLine(line);
      });
      input.on('end', () => {
        for (const line of splitter.end()) this.handleLine(line);
        resolve();
      });
      input.on('error', (err) => {
        this.log.error({ err }, 'reading stdin failed');
        resolve();
      });
    });
  }
}
