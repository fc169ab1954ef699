// The real gateway (the test build's binary) with the emulator as its bridge, and Debian's chromium
// driven by playwright-core. Nothing is downloaded: the browser is /usr/bin/chromium.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { after, before } from 'node:test';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
const build = process.env.ZELVORA_BUILD_DIR || path.join(root, 'build-test');
export const zelvora = path.join(build, 'zelvora');
export const emulator = path.join(build, 'zelvora-wa-emulator');
export const artifacts = path.join(here, 'artifacts');
const run = promisify(execFile);

const sanitizerEnv = {
  ASAN_OPTIONS: process.env.ASAN_OPTIONS || 'detect_leaks=0',
  UBSAN_OPTIONS: process.env.UBSAN_OPTIONS || 'print_stacktrace=1:halt_on_error=1',
};

// The exit status with which the gateway asks its service manager for a restart (after a link-code
// pairing, an engine restart command, a scheduled restart); the unit file restarts it after a short pause.
const restartStatus = 1;
const restartDelayMs = 500;
// A gateway that keeps asking for restarts is left down after this many starts.
const maxStarts = 5;

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export async function waitFor(check, { timeout = 30000, interval = 250, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// A folder with an SQLite configuration; `paired` writes a linked session for the emulator; `settings`
// (key to value) are written before the first start.
export class Gateway {
  // `saveMedia`: attachments of inbound messages are stored (configuration key webhook.save_media).
  // `config`: further lines of config.yaml (whole top-level sections other than the ones written here).
  constructor({ paired, settings = {}, saveMedia = false, config = [] }) {
    this.dir = mkdtempSync(path.join(tmpdir(), 'zelvora-browser-'));
    this.paired = paired;
    this.settings = settings;
    this.saveMedia = saveMedia;
    this.extraConfig = config;
    this.log = '';
    this.exits = [];
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  async start() {
    this.port = await freePort();
    const file = (name) => path.join(this.dir, name);
    mkdirSync(file('uploads'), { recursive: true });
    writeFileSync(file('session.json'), this.paired ? '{"jid":"6281234567890:7@s.whatsapp.net"}' : '{}');
    const bridge = `${emulator} --journal ${file('sent.jsonl')} --control 127.0.0.1:0 --control-file ${file('ctl.port')} --qr-interval-ms 3000 --qr-count 20`;
    writeFileSync(
      file('config.yaml'),
      [
        'app:',
        '  timezone: "Asia/Jakarta"',
        `  upload_folder: "${file('uploads')}"`,
        `  profile_picture_dir: "${file('profile')}"`,
        `  wamd_session_path: "${file('session.json')}"`,
        'database:',
        '  connection: "sqlite"',
        `  file_path: "${file('z.db')}"`,
        'server:',
        `  port: "${this.port}"`,
        'whatsapp:',
        `  bridge_command: "${bridge}"`,
        ...(this.saveMedia ? ['webhook:', '  save_media: true'] : []),
        ...this.extraConfig,
        '',
      ].join('\n'),
    );
    this.config = file('config.yaml');
    // A one-shot setting before the start (no warm-up pause before sending); it also installs the
    // defaults, which prints the initial password.
    for (const [key, value] of [['whatsapp.warmup_seconds', '0'], ...Object.entries(this.settings)]) {
      const { stdout } = await run(zelvora, ['--config', this.config, '--set-option-key', key, '--set-option-value', value], {
        env: { ...process.env, ...sanitizerEnv },
        cwd: this.dir,
      }).catch((e) => e);
      const match = /Initial dashboard password for user admin: (\S+)/.exec(stdout ?? '');
      if (match) this.password = match[1];
    }
    if (!this.password) throw new Error('the gateway printed no initial password');
    this.launch();
    await this.serving();
    return this;
  }

  // Starts the program under supervision: like the service manager (Restart=always in the unit file), a
  // gateway that ends itself with the restart status is started again on the same folder and port.
  // Every exit is kept in `exits`; a crash (another status) is not restarted, so a test sees it.
  launch() {
    rmSync(path.join(this.dir, 'ctl.port'), { force: true }); // the next emulator writes its own
    this.starts = (this.starts ?? 0) + 1;
    const child = spawn(zelvora, ['--config', this.config], {
      cwd: this.dir,
      env: { ...process.env, ...sanitizerEnv },
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.process = child;
    const keep = (chunk) => {
      this.log += chunk.toString();
      if (this.log.length > 2_000_000) this.log = this.log.slice(-1_000_000);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    child.once('exit', (code, signal) => {
      this.exits.push(signal ?? code);
      // Whatever the program left running (its bridge) goes with it, as the service manager's cgroup does.
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        /* nothing left */
      }
      if (this.stopping || code !== restartStatus || this.starts >= maxStarts) return;
      setTimeout(() => {
        if (!this.stopping) this.launch();
      }, restartDelayMs);
    });
  }

  async serving() {
    await waitFor(async () => (await fetch(`${this.url}/login`)).status === 200, { timeout: 60000, what: 'the gateway to serve /login' });
  }

  // Runs "zelvora-wa-emulator ctl" against the current emulator's control socket.
  async ctl(...args) {
    const portFile = path.join(this.dir, 'ctl.port');
    await waitFor(() => existsSync(portFile), { what: 'the emulator control port' });
    const { stdout } = await run(emulator, ['ctl', '--control-file', portFile, ...args]);
    return JSON.parse(stdout);
  }

  // Whether a GET route of the API is there (a build without it answers the not-found reply), asked
  // with the signed-in browser's cookies, as the listed routes answer 401 to strangers whether or not
  // they exist.
  async has(route, page) {
    const response = await page.context().request.get(`${this.url}${route}`);
    const reply = await response.json().catch(() => ({}));
    return !(reply.code === 404 && reply.message === 'Page not found');
  }

  async stop() {
    this.stopping = true;
    if (this.process && this.process.exitCode === null) {
      try {
        process.kill(-this.process.pid, 'SIGTERM');
      } catch {
        /* already gone */
      }
      await Promise.race([new Promise((r) => this.process.once('exit', r)), new Promise((r) => setTimeout(r, 5000))]);
      try {
        process.kill(-this.process.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }
    if (!process.env.ZELVORA_KEEP_TMP) rmSync(this.dir, { recursive: true, force: true });
  }
}

// Playwright gives the browser a fresh, empty --user-data-dir of its own (and refuses one passed here).
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // A generated microphone (a beep) that needs no permission prompt, for the voice-note recorder.
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
    ],
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

// A page that records every request leaving for another origin, every script error and every breach of
// the page's Content-Security-Policy.
export async function openPage(browser, gateway, { locale = 'en-US', colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ locale, colorScheme, viewport: { width: 1200, height: 850 } });
  const page = await context.newPage();
  page.outside = [];
  page.errors = [];
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(gateway.url) && !url.startsWith('data:') && !url.startsWith('ws://127.0.0.1')) page.outside.push(url);
  });
  page.on('pageerror', (error) => page.errors.push(error.message));
  // A script or frame the page's Content-Security-Policy blocks is reported on the console only.
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy/i.test(message.text())) page.errors.push(message.text());
  });
  return { context, page };
}

// The same dashboard in Indonesian, dark, on a 390 px phone. The signed-in page itself switches (a second
// sign-in would end its session: the dashboard keeps one), and switches back afterwards.
export async function asIndonesianPhone(page, work) {
  const theme = page.locator('.prefs button[aria-label]');
  await page.setViewportSize({ width: 390, height: 844 });
  await page.click('[data-test=lang]');
  await theme.click();
  try {
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'id');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await work(page);
    assert.deepEqual(page.errors, [], 'no script error');
    assert.deepEqual(page.outside, [], 'no request leaves the gateway');
  } finally {
    await page.click('[data-test=lang]');
    await theme.click();
    await page.setViewportSize({ width: 1200, height: 850 });
  }
}

// One gateway, one browser and a signed-in page on it for the tests of a file: `gateway` at once, the
// page's `session` ({context, page}) once the file's tests start.
export function signedInGateway(options) {
  const gateway = new Gateway(options);
  const session = {};
  let chromium;
  before(async () => {
    chromium = await launchBrowser();
    await gateway.start();
    Object.assign(session, await openPage(chromium.browser, gateway));
    await signIn(session.page, gateway);
  });
  after(async () => {
    await session.context?.close();
    await gateway.stop();
    await chromium?.close();
  });
  return { gateway, session };
}

// What the emulator has sent since it started, oldest first (its `sent` control command).
export async function sentMessages(gateway) {
  const reply = await gateway.ctl('sent');
  return reply.result?.messages ?? [];
}

export async function screenshot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
}

export async function signIn(page, gateway) {
  await page.goto(`${gateway.url}/`);
  await page.waitForURL(/\/login\/?$/);
  await page.fill('input[name=login]', 'admin');
  await page.fill('input[name=password]', gateway.password);
  await page.click('button[type=submit]');
  await page.waitForURL(/\/account\/main/, { timeout: 60000 });
  await page.waitForSelector('nav.side');
}
