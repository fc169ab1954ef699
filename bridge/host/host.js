// The bridge host: one Node process serving every account folder under its root, each with its own
// socket, WhatsApp connection, session store and reconnect state (see account.js).
//
// The account list is the folders themselves: the fleet command creates and removes them, and the host
// follows on its next scan (every few seconds, or at once on the control socket's `rescan`). Accounts
// past what the heap limit was sized for are not served, and reported so (restart the host: its start
// script sizes the heap from the number of folders). The control socket `<root>/host.sock` (0600) answers
// one JSON line per request: `{"cmd":"accounts"}` lists every account with its state, usage and the
// budget; `{"cmd":"rescan"}` rescans at once.
import { chmodSync, mkdirSync, rmSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';
import v8 from 'node:v8';
import { LineSplitter } from '../lib/protocol.js';
import { Account } from './account.js';
import { accountCapacity, DEFAULT_BUDGET } from './budget.js';
import { accountFolders, CONTROL_FILE } from './folders.js';

const SCAN_EVERY_MS = 5000;

/** True when a host already answers on `path` (a second host would take the first one's sockets). */
function answering(path) {
  return new Promise((resolve) => {
    const probe = connect(path);
    probe.once('connect', () => {
      probe.destroy();
      resolve(true);
    });
    probe.once('error', () => resolve(false));
  });
}

export class BridgeHost {
  /**
   * `root` holds one folder per account; `peerRoots` too (the engines' folders, see Account).
   * `capacity` (accounts served; default: what the heap limit
   * allows), `budget`, `scanEveryMs`, `sessionOptions` (to every session) are for tests and tuning.
   */
  constructor({
    root,
    peerRoots = [],
    log,
    libraryLog,
    budget = DEFAULT_BUDGET,
    capacity = accountCapacity(v8.getHeapStatistics().heap_size_limit / 1048576),
    scanEveryMs = SCAN_EVERY_MS,
    sessionOptions = {},
    version = '0',
  }) {
    this.root = root;
    this.peerRoots = peerRoots;
    this.log = log;
    this.libraryLog = libraryLog;
    this.budget = budget;
    this.capacity = capacity;
    this.scanEveryMs = scanEveryMs;
    this.sessionOptions = sessionOptions;
    this.version = version;
    this.accounts = new Map();
    this.overCapacity = [];
    this.scanning = Promise.resolve();
    this.timer = null;
    this.control = null;
  }

  async start() {
    mkdirSync(this.root, { recursive: true, mode: 0o700 });
    const controlPath = join(this.root, CONTROL_FILE);
    if (await answering(controlPath)) throw new Error(`another bridge host serves ${this.root}`);
    rmSync(controlPath, { force: true });
    this.control = createServer((socket) => this.onControl(socket));
    await new Promise((resolve, reject) => {
      this.control.once('error', reject);
      this.control.listen(controlPath, resolve);
    });
    chmodSync(controlPath, 0o600);
    await this.rescan();
    this.timer = setInterval(() => void this.rescan(), this.scanEveryMs);
    this.timer.unref();
  }

  /** Brings the served accounts in line with the folders (one scan at a time). */
  rescan() {
    this.scanning = this.scanning.then(() => this.scanOnce()).catch((err) => {
      this.log.error({ err }, 'scanning the account folders failed');
    });
    return this.scanning;
  }

  async scanOnce() {
    const names = accountFolders(this.root);
    const wanted = new Set(names);
    for (const [name, account] of this.accounts) {
      if (wanted.has(name)) continue;
      this.accounts.delete(name);
      this.log.info({ account: name }, 'account removed');
      await account.close();
    }
    const overCapacity = [];
    for (const name of names) {
      if (this.accounts.has(name)) continue;
      if (this.accounts.size >= this.capacity) {
        overCapacity.push(name);
        continue;
      }
      const account = new Account({
        name,
        root: this.root,
        peerRoots: this.peerRoots,
        budget: this.budget,
        log: this.log,
        libraryLog: this.libraryLog,
        sessionOptions: this.sessionOptions,
        version: this.version,
      });
      try {
        await account.listen();
        this.accounts.set(name, account);
        this.log.info({ account: name }, 'account served');
      } catch (err) {
        this.log.error({ err, account: name }, 'cannot serve the account');
      }
    }
    if (overCapacity.length && overCapacity.join() !== this.overCapacity.join()) {
      this.log.warn(
        { accounts: overCapacity, capacity: this.capacity },
        'more accounts than the heap limit was sized for; restart the host to serve them',
      );
    }
    this.overCapacity = overCapacity;
  }

  /** Every account with its state, usage and counters; the budget and what the host holds in all. */
  report() {
    const memory = process.memoryUsage();
    return {
      capacity: this.capacity,
      budget: this.budget,
      memory: {
        rss: memory.rss,
        heap_used: memory.heapUsed,
        heap_limit: v8.getHeapStatistics().heap_size_limit,
      },
      accounts: [...this.accounts.values()].map((a) => a.report()),
      over_capacity: this.overCapacity,
    };
  }

  onControl(socket) {
    socket.on('error', () => {});
    const splitter = new LineSplitter(64 * 1024);
    const answer = async (line) => {
      let request;
      try {
        request = JSON.parse(line);
      } catch {
        request = null;
      }
      if (request?.cmd === 'rescan') await this.rescan();
      if (request?.cmd === 'accounts' || request?.cmd === 'rescan') {
        socket.write(JSON.stringify({ ok: true, result: this.report() }) + '\n');
      } else {
        const error = { code: 'unknown_command', message: 'the commands are "accounts" and "rescan"' };
        socket.write(JSON.stringify({ ok: false, error }) + '\n');
      }
    };
    socket.on('data', (chunk) => {
      for (const line of splitter.push(chunk)) if (typeof line === 'string' && line.trim()) void answer(line);
    });
  }

  async stop() {
    clearInterval(this.timer);
    await this.scanning;
    const control = this.control;
    this.control = null;
    if (control) await new Promise((resolve) => control.close(() => resolve()));
    rmSync(join(this.root, CONTROL_FILE), { force: true });
    const accounts = [...this.accounts.values()];
    this.accounts.clear();
    await Promise.all(accounts.map((a) => a.close()));
  }
}
