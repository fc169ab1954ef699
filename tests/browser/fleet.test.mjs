// The fleet's account list in a real browser: "/account/" lists the accounts the fleet command added, with
// the state the bridge host reports and a link to each dashboard.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Gateway, launchBrowser, openPage, root, screenshot, signIn, waitFor } from './support.mjs';

const base = mkdtempSync(path.join(tmpdir(), 'zelvora-browser-fleet-'));
const fleet = (...args) =>
  execFileSync(process.execPath, [path.join(root, 'tools/fleet/fleet.js'), '--base', base, '--owner', 'root', ...args]);

let chromium;
let gateway;
let session;
let host;
before(async () => {
  fleet('add', 'shop', '--domain', 'example.org');
  fleet('add', 'cafe');
  fleet('add', 'bakery', '--domain', 'example.org');
  host = spawn(process.execPath, [path.join(root, 'bridge/host/index.js')], {
    env: { ...process.env, ZELVORA_HOST_DIR: path.join(base, 'bridge'), ZELVORA_BRIDGE_LOG_LEVEL: 'warn' },
    stdio: 'ignore',
  });
  await waitFor(() => existsSync(path.join(base, 'bridge', 'host.sock')), { what: 'the bridge host' });
  // The configuration names the fleet (an environment override of the key app.fleet_dir).
  process.env['APP.FLEET_DIR'] = base;
  chromium = await launchBrowser();
  gateway = await new Gateway({ paired: true }).start();
  session = await openPage(chromium.browser, gateway);
  await signIn(session.page, gateway);
});
after(async () => {
  await session?.context.close();
  await gateway?.stop();
  await chromium?.close();
  host?.kill();
  delete process.env['APP.FLEET_DIR'];
  rmSync(base, { recursive: true, force: true });
});

describe('the account list', () => {
  test('shows every account of the fleet with its state and a link to its dashboard', async () => {
    const { page } = session;
    await page.goto(`${gateway.url}/account/`);
    const table = page.locator('[data-test=fleet-accounts]');
    await table.waitFor();
    assert.deepEqual(await table.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.dataset.account)), [
      'bakery',
      'cafe',
      'shop',
    ]);
    const shop = table.locator('tr[data-account=shop]');
    assert.match(await shop.innerText(), /no engine/);
    assert.equal(await shop.locator('a').getAttribute('href'), 'https://shop.example.org');
    // Without a domain the dashboard is the account's port on this host.
    assert.equal(await table.locator('tr[data-account=cafe] a').getAttribute('href'), 'http://127.0.0.1:3002/');
    assert.equal(await page.locator('nav.side [data-nav=accounts]').count(), 1);
    await screenshot(page, 'fleet-accounts');
    assert.deepEqual(page.errors, [], 'no script error');

    // An account's own dashboard offers no account list.
    await page.goto(`${gateway.url}/account/main`);
    await page.waitForSelector('nav.side');
    assert.equal(await page.locator('nav.side [data-nav=accounts]').count(), 0);
  });
});
