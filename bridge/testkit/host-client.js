// An engine's side of a bridge-host connection for tests: connects to an account's socket, says hello and
// talks the protocol the way the engine does.
import { connect } from 'node:net';

export class HostClient {
  /** Connects to `socketPath`; with `hello` (default {protocol: 1}) sent, resolves after `ready`. */
  static async connect(socketPath, { hello = { protocol: 1 } } = {}) {
    const client = new HostClient(socketPath);
    await client.opened;
    if (hello) {
      client.write(JSON.stringify({ hello }) + '\n');
      client.ready = (await client.waitFor((m) => m.event === 'ready', 'ready')).data;
    }
    return client;
  }

  constructor(socketPath) {
    this.socket = connect(socketPath);
    this.messages = [];
    this.listeners = new Set();
    this.nextId = 1;
    this.opened = new Promise((resolve, reject) => {
      this.socket.once('connect', resolve);
      this.socket.once('error', reject);
    });
    this.closed = new Promise((resolve) => this.socket.once('close', resolve));
    this.socket.on('error', () => {});
    let pending = '';
    this.socket.setEncoding('utf8');
    this.socket.on('data', (chunk) => {
      pending += chunk;
      for (let nl = pending.indexOf('\n'); nl !== -1; nl = pending.indexOf('\n')) {
        const message = JSON.parse(pending.slice(0, nl));
        pending = pending.slice(nl + 1);
        this.messages.push(message);
        for (const listener of [...this.listeners]) listener(message);
      }
    });
  }

  /** Resolves with the first message (seen or future) that `match` accepts. */
  waitFor(match, what, timeoutMs = 20000) {
    const seen = this.messages.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const listener = (message) => {
        if (!match(message)) return;
        clearTimeout(timer);
        this.listeners.delete(listener);
        resolve(message);
      };
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        reject(new Error(`timed out waiting for ${what}; got ${JSON.stringify(this.messages)}`));
      }, timeoutMs);
      this.listeners.add(listener);
    });
  }

  write(text) {
    this.socket.write(text);
  }

  /** Sends a request and resolves with its whole reply. */
  request(cmd, args = {}, timeoutMs) {
    const id = `t${this.nextId++}`;
    this.write(JSON.stringify({ id, cmd, ...args }) + '\n');
    return this.waitFor((m) => m.id === id, `reply to ${cmd}`, timeoutMs);
  }

  events(name) {
    return this.messages.filter((m) => m.event === name).map((m) => m.data);
  }

  /** Ends the connection (the engine's pass ended) and resolves once it is closed. */
  close() {
    this.socket.end();
    return this.closed;
  }
}
