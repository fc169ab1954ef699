// One account of the bridge host: its folder, the Unix socket its engine connects to, and the session that
// serves the engine while it is connected.
//
// Folder <root>/<name>/ (0700) holds `bridge.sock` (0600) and the session store `session.db`. The engine
// speaks the bridge protocol over the socket exactly as over a child bridge's stdin/stdout, with one line
// in front: `{"hello":{"protocol":<lowest>,"protocol_max":<highest>}}`, the values a child bridge reads
// from its environment, agreed the same way (ready.protocol says which). A connection is what a child process is to the single bridge: its end stops the
// account's WhatsApp connection and closes its store, and the next connection starts afresh. One engine
// at a time: a second connection is told so and closed.
import { chmodSync, mkdirSync, realpathSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve, sep } from 'node:path';
import { COMMAND_DEADLINES, makeCommands } from '../lib/commands.js';
import { badRequest } from '../lib/errors.js';
import { agreeProtocol, LineSplitter, ProtocolChannel } from '../lib/protocol.js';
import { WaSession } from '../lib/wa-session.js';
import { ACCOUNT_NAME, SESSION_FILE, SOCKET_FILE } from './folders.js';


// An engine that connects and says nothing is dropped after this.
const HELLO_TIMEOUT_MS = 10000;

/** `path` with its longest existing prefix resolved through symbolic links. */
function realPrefix(path) {
  const absolute = resolve(path);
  try {
    return realpathSync(absolute);
  } catch {
    const parent = dirname(absolute);
    return parent === absolute ? absolute : join(realPrefix(parent), absolute.slice(parent.length + 1));
  }
}

const inside = (path, folder) => path === folder || path.startsWith(folder + sep);

/** The version both sides speak, agreed from the hello's values as a child bridge agrees it from its
 * environment: `{version}` or `{error}`. */
export function agreedProtocol(hello) {
  const text = (value) => (value === undefined || value === null ? undefined : String(value));
  return agreeProtocol({
    ZELVORA_BRIDGE_PROTOCOL: text(hello.protocol),
    ZELVORA_BRIDGE_PROTOCOL_MAX: text(hello.protocol_max),
  });
}

export class Account {
  /**
   * `name` (ACCOUNT_NAME) under `root`; `peerRoots` are further folders holding one subfolder per
   * account (the engines' own folders), kept apart the same way; `budget` (see budget.js); `log` a pino
   * logger; `sessionOptions` go to every WaSession (wsUrl, timings; tests shorten them).
   */
  constructor({ name, root, peerRoots = [], budget, log, libraryLog, sessionOptions = {}, version = '0' }) {
    if (!ACCOUNT_NAME.test(name)) throw new Error(`not an account name: ${name}`);
    this.name = name;
    this.root = realPrefix(root);
    this.folder = join(this.root, name);
    this.socketPath = join(this.folder, SOCKET_FILE);
    this.areas = [this.root, ...peerRoots.map(realPrefix)].map((area) => ({ area, own: join(area, name) }));
    this.sessionPath = join(this.folder, SESSION_FILE);
    this.budget = budget;
    this.log = log.child({ account: name });
    this.libraryLog = libraryLog.child({ account: name });
    this.sessionOptions = sessionOptions;
    this.version = version;
    this.server = null;
    this.link = null; // the connected engine: {socket, channel, session}
    this.closing = Promise.resolve();
    this.counters = { connections: 0, refused: 0, overBudget: 0 };
  }

  /** Starts listening on the account's socket (a stale socket file of an earlier host is replaced). */
  async listen() {
    mkdirSync(this.folder, { recursive: true, mode: 0o700 });
    chmodSync(this.folder, 0o700);
    rmSync(this.socketPath, { force: true });
    this.server = createServer((socket) => this.onConnection(socket));
    await new Promise((resolveListen, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.socketPath, () => {
        this.server.off('error', reject);
        resolveListen();
      });
    });
    chmodSync(this.socketPath, 0o600);
    this.server.on('error', (err) => this.log.error({ err }, 'account socket failed'));
  }

  /** Stops listening, ends the engine's connection and the account's session. */
  async close() {
    const server = this.server;
    this.server = null;
    // The server's close waits for its connections, so the engine's goes first.
    const closed = server ? new Promise((done) => server.close(() => done())) : null;
    this.link?.socket.destroy();
    await closed;
    await this.closing;
    rmSync(this.socketPath, { force: true });
  }

  onConnection(socket) {
    socket.on('error', (err) => this.log.info({ err: err.message }, 'engine connection failed'));
    // A connection on its way out (ended by either side) makes room: the new one waits for its end.
    const current = this.link?.socket;
    if (current && !current.writableEnded && !current.destroyed) {
      this.counters.refused += 1;
      socket.end(
        JSON.stringify({ event: 'error', data: { message: `account ${this.name} already has an engine` } }) +
          '\n',
      );
      return;
    }
    this.counters.connections += 1;
    const link = { socket, channel: null, session: null };
    this.link = link;
    const previous = this.closing;
    let finished;
    this.closing = new Promise((done) => (finished = done));
    socket.once('close', () => {
      void this.endLink(link).finally(finished);
    });
    void previous.then(() => this.serve(link));
  }

  async endLink(link) {
    clearTimeout(link.helloTimer);
    try {
      await link.session?.shutdown();
    } catch (err) {
      this.log.error({ err }, 'closing the session failed');
    }
    if (this.link === link) this.link = null;
  }

  /** Reads the engine's lines: the hello first, then requests. */
  serve(link) {
    const { socket } = link;
    if (socket.destroyed) return;
    const writeLine = (line) => {
      if (socket.destroyed) return;
      if (socket.writableLength > this.budget.outputBytes) {
        // The engine stopped reading: dropping it beats holding its backlog without bound.
        this.counters.overBudget += 1;
        this.log.warn({ queued: socket.writableLength }, 'engine does not read; dropping its connection');
        socket.destroy();
        return;
      }
      socket.write(line + '\n');
    };
    link.channel = new ProtocolChannel({ writeLine, log: this.log });
    const splitter = new LineSplitter();
    link.helloTimer = setTimeout(() => {
      link.channel.reportError('no hello from the engine');
      socket.end();
    }, HELLO_TIMEOUT_MS);
    const onLine = (line) => {
      if (link.session) return link.channel.handleLine(line);
      if (line === LineSplitter.overlong || line.trim() === '') return undefined;
      clearTimeout(link.helloTimer);
      this.greet(link, line);
      return undefined;
    };
    socket.on('data', (chunk) => {
      for (const line of splitter.push(chunk)) onLine(line);
    });
    socket.on('end', () => {
      for (const line of splitter.end()) onLine(line);
      socket.end();
    });
  }

  greet(link, line) {
    let hello;
    try {
      hello = JSON.parse(line)?.hello;
    } catch {
      hello = undefined;
    }
    const agreed =
      hello && typeof hello === 'object'
        ? agreedProtocol(hello)
        : { error: 'the first line must be {"hello":{"protocol":…,"protocol_max":…}}' };
    if (agreed.error) {
      link.channel.reportError(agreed.error);
      link.socket.end();
      return;
    }
    const protocol = agreed.version;
    link.session = new WaSession({
      emit: (name, data) => link.channel.event(name, data),
      log: this.log,
      libraryLog: this.libraryLog,
      recentCapacity: this.budget.recentMessages,
      limits: {
        groups: this.budget.groups,
        retryCounters: this.budget.retryCounters,
        signalKeys: this.budget.signalKeys,
      },
      ...this.sessionOptions,
      storeOptions: { ...this.sessionOptions.storeOptions, cacheKib: this.budget.storeCacheKib },
      protocol,
    });
    link.channel.setHandlers(this.guardedCommands(link, protocol));
    link.channel.event('ready', {
      protocol,
      name: 'zelvora-bridge-host',
      version: this.version,
      library: 'baileys',
      account: this.name,
    });
  }

  /** The protocol's commands, kept to this account's files and to the account's share of the host. */
  guardedCommands(link, protocol) {
    const commands = makeCommands(link.session, COMMAND_DEADLINES, { protocol });
    return Object.fromEntries(
      Object.entries(commands).map(([cmd, handler]) => [
        cmd,
        (args) => {
          if (link.channel.inFlight.size >= this.budget.inFlight) {
            this.counters.overBudget += 1;
            throw badRequest(`more than ${this.budget.inFlight} requests in progress for this account`);
          }
          this.checkPaths(args);
          return handler(args);
        },
      ]),
    );
  }

  /**
   * An account reaches only its own session: `session_path` must be the account's store, and no file
   * argument may point into another account's folder, here or among the peers (links are followed before
   * the check).
   */
  checkPaths(args) {
    for (const [name, value] of Object.entries(args)) {
      if (typeof value !== 'string' || !(name === 'path' || name.endsWith('_path'))) continue;
      if (!value.startsWith('/')) continue; // the commands refuse relative paths themselves
      const real = realPrefix(value);
      if (name === 'session_path') {
        if (real !== this.sessionPath) {
          throw badRequest(`"session_path" of account ${this.name} is ${this.sessionPath}`);
        }
      } else if (this.areas.some(({ area, own }) => inside(real, area) && !inside(real, own))) {
        throw badRequest(`"${name}" points into another account's folder`);
      }
    }
  }

  /** What the host reports about this account. */
  report() {
    const session = this.link?.session;
    const status = session?.status();
    return {
      name: this.name,
      socket: this.socketPath,
      engine: Boolean(session),
      connected: status?.connected ?? false,
      logged_in: status?.logged_in ?? false,
      jid: status?.jid ?? null,
      last_connected_at: status?.last_connected_at ?? null,
      usage: {
        recent_messages: session?.recent.size ?? 0,
        groups: session?.groupCache.size ?? 0,
        retry_counters: session?.retryCounters.size ?? 0,
        in_flight: this.link?.channel?.inFlight.size ?? 0,
        queued_bytes: this.link?.socket.writableLength ?? 0,
      },
      counters: { ...this.counters },
    };
  }
}
