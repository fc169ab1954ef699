// Runs the real bridge as a child process and talks protocol 1 to it, the way the engine does.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const BRIDGE_ENTRY = fileURLToPath(new URL('../index.js', import.meta.url));
const SCRIPTED_WHATSAPP = new URL('./fake-wa-child.js', import.meta.url).href;

export class BridgeProcess {
  /**
   * Starts the bridge; `env` is added to the environment, `nodeArgs` go to node before the entry, `ipc`
   * opens an IPC channel beside stdio (see `control`). Resolves after its `ready` line.
   */
  static async start(env = {}, nodeArgs = [], { ipc = false } = {}) {
    const bridge = new BridgeProcess(env, nodeArgs, { ipc });
    bridge.ready = await bridge.waitEvent('ready');
    return bridge;
  }

  /** Starts the bridge with the scripted WhatsApp of fake-wa.js in place of the library's socket. */
  static startScripted(env = {}) {
    return BridgeProcess.start(env, ['--import', SCRIPTED_WHATSAPP], { ipc: true });
  }

  /** Starts another bridge program (`argv`: the program and its arguments), such as the emulator. */
  static async startProgram(argv, env = {}) {
    const bridge = new BridgeProcess(env, [], { argv });
    bridge.ready = await bridge.waitEvent('ready');
    return bridge;
  }

  constructor(
    env,
    nodeArgs = [],
    { ipc = false, argv = [process.execPath, ...nodeArgs, BRIDGE_ENTRY] } = {},
  ) {
    this.child = spawn(argv[0], argv.slice(1), {
      env: { ...process.env, ZELVORA_BRIDGE_PROTOCOL: '1', ...env },
      stdio: ['pipe', 'pipe', 'pipe', ...(ipc ? ['ipc'] : [])],
    });
    this.controlReplies = new Map();
    this.child.on('message', (reply) => {
      this.controlReplies.get(reply.id)?.(reply);
      this.controlReplies.delete(reply.id);
    });
    this.lines = []; // every stdout line, raw
    this.messages = []; // every stdout line, parsed
    this.stderr = '';
    this.nextId = 1;
    this.listeners = new Set();
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) !== -1) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        this.lines.push(line);
        let message;
        try {
          message = JSON.parse(line);
        } catch {
          message = { unparsable: line };
        }
        this.messages.push(message);
        for (const listener of [...this.listeners]) listener(message);
      }
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.exited = new Promise((resolve) =>
      this.child.on('exit', (code, signal) => resolve({ code, signal })),
    );
  }

  /** Resolves with the first message (already seen or future) that `match` accepts. */
  waitFor(match, what, timeoutMs = 30000) {
    const seen = this.messages.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        reject(
          new Error(
            `timed out waiting for ${what}; stdout so far:\n${this.lines.join('\n')}\nstderr:\n${this.stderr}`,
          ),
        );
      }, timeoutMs);
      const listener = (message) => {
        if (!match(message)) return;
        clearTimeout(timer);
        this.listeners.delete(listener);
        resolve(message);
      };
      this.listeners.add(listener);
    });
  }

  /** The data of the first `name` event after the `skip` earlier ones. */
  async waitEvent(name, { skip = 0, timeoutMs } = {}) {
    let count = 0;
    const message = await this.waitFor(
      (m) => m.event === name && count++ >= skip,
      `event ${name}`,
      timeoutMs,
    );
    return message.data;
  }

  events(name) {
    return this.messages.filter((m) => m.event === name).map((m) => m.data);
  }

  /** A control command to the scripted WhatsApp (started with `startScripted`); resolves its reply. */
  control(cmd, args = {}) {
    const id = `c${this.nextId++}`;
    return new Promise((resolve) => {
      this.controlReplies.set(id, resolve);
      this.child.send({ id, cmd, args });
    });
  }

  /** Writes a raw line (or several) to the bridge's stdin. */
  write(text) {
    this.child.stdin.write(text);
  }

  /** Sends a request and resolves with its whole reply line. */
  request(cmd, args = {}, timeoutMs) {
    const id = `t${this.nextId++}`;
    this.write(JSON.stringify({ id, cmd, ...args }) + '\n');
    return this.waitFor((m) => m.id === id, `reply to ${cmd}`, timeoutMs);
  }

  /** Ends stdin and resolves with how the process exited. */
  async close() {
    this.child.stdin.end();
    return this.exited;
  }

  kill() {
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
  }
}

/** `status` of a bridge with a store open but no connection. */
export const IDLE_STATUS = Object.freeze({
  connected: false,
  logged_in: false,
  jid: null,
  last_connected_at: null,
});

/** The arguments the engine sends with `open`. */
export function openArgs(sessionPath) {
  return {
    session_path: sessionPath,
    label: 'Chrome (Linux)',
    os: 'Linux',
    platform: 'chrome',
    version: [2, 3000, 1014908476],
    history_sync: { full_sync_days: 3650, full_sync_size_mb: 102400, storage_quota_mb: 102400 },
  };
}
