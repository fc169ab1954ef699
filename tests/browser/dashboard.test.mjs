// The dashboard in a real browser against the real gateway and the emulator bridge.
// Tests marked NEEDS dataapi use the dashboard data API routes (device, delivery list, settings, rules,
// commands); NEEDS inbound uses incoming-message handling. They skip, saying why, on a build without
// those routes and run in full once both are merged.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Gateway, launchBrowser, openPage, screenshot, signIn, waitFor } from './support.mjs';

let chromium;
before(async () => {
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
});

// One gateway for the tests of a describe block, and one page on it, signed out at first.
function gatewayInBrowser(options) {
  const session = { gateway: new Gateway(options) };
  before(async () => {
    await session.gateway.start();
    Object.assign(session, await openPage(chromium.browser, session.gateway));
  });
  after(async () => {
    await session.context?.close();
    await session.gateway.stop();
  });
  return session;
}

function needs(gateway, page, route, branch) {
  return async (t) => {
    if (!(await gateway.has(route, page))) {
      t.skip(`NEEDS ${branch}: ${route} is not served by this build`);
      return false;
    }
    return true;
  };
}

async function sentTexts(gateway) {
  const reply = await gateway.ctl('sent');
  return JSON.stringify(reply.result ?? reply);
}

describe('a linked gateway', () => {
  const session = gatewayInBrowser({ paired: true });
  const gateway = session.gateway;

  test('sign-in: a wrong password is refused clearly, the printed one opens the dashboard', async () => {
    await session.page.goto(`${gateway.url}/`);
    await session.page.waitForURL(/\/login\/?$/);
    await session.page.waitForSelector('form[data-test=password-form]');
    await screenshot(session.page, '01-sign-in');
    await session.page.fill('input[name=login]', 'admin');
    await session.page.fill('input[name=password]', 'not-the-password');
    await session.page.click('button[type=submit]');
    const error = await session.page.waitForSelector('[role=alert]', { timeout: 60000 });
    assert.match(await error.textContent(), /Username atau password salah/);
    await screenshot(session.page, '02-sign-in-refused');
    await signIn(session.page, gateway);
    await screenshot(session.page, '03-home');
    assert.deepEqual(session.page.outside, [], 'no request leaves the gateway');
    assert.deepEqual(session.page.errors, [], 'no script error');
  });

  test('language and theme: Indonesian and dark for such a browser, switchable', async () => {
    const { context: other, page: id } = await openPage(chromium.browser, gateway, { locale: 'id-ID', colorScheme: 'dark' });
    try {
      await id.goto(`${gateway.url}/login/`);
      await id.waitForSelector('h1');
      assert.equal(await id.textContent('h1'), 'Masuk');
      const background = () => id.evaluate(() => getComputedStyle(document.body).backgroundColor);
      const dark = await background();
      assert.equal(dark, 'rgb(18, 22, 26)');
      await screenshot(id, '04-sign-in-indonesian-dark');
      await id.click('[aria-label="Ganti terang/gelap"]');
      assert.notEqual(await background(), dark);
      await id.click('[data-test=lang]');
      assert.equal(await id.textContent('h1'), 'Sign in');
      await id.click('[data-test=lang]');
      assert.deepEqual(id.outside, [], 'no request leaves the gateway');
    } finally {
      await other.close();
    }
  });

  test('compose: a message queued in the browser goes out through the bridge', async () => {
    await session.page.goto(`${gateway.url}/account/main#/compose`);
    await session.page.fill('input[name=to]', '6281111111111');
    await session.page.fill('textarea[name=body]', 'hello from the browser');
    await session.page.click('form[data-test=compose] button[type=submit]');
    await session.page.waitForSelector('text=Queued 1 message(s).');
    await screenshot(session.page, '05-compose');
    await waitFor(async () => (await sentTexts(gateway)).includes('hello from the browser'), { timeout: 60000, what: 'the emulator to send the message' });
  });

  test('outbox: the message turns "sent" (NEEDS dataapi)', async (t) => {
    if (!(await needs(gateway, session.page, '/api/v1/delivery', 'dataapi')(t))) return;
    await session.page.goto(`${gateway.url}/account/main#/outbox`);
    await session.page.waitForSelector('table[data-test=outbox] tr[data-status=sent] >> text=hello from the browser', { timeout: 60000 });
    await screenshot(session.page, '06-outbox');
  });

  test('home: the device is online with live counters (NEEDS dataapi)', async (t) => {
    if (!(await needs(gateway, session.page, '/api/ping', 'dataapi')(t))) return;
    await session.page.goto(`${gateway.url}/account/main#/home`);
    await session.page.waitForSelector('[data-test=device-status] >> text=online', { timeout: 30000 });
    await session.page.waitForSelector('[data-test=counters] .stat b >> text=/\\d+/');
    await screenshot(session.page, '07-home-online');
  });

  test('home: a dropped connection shows as reconnecting with the next try, then online again', async () => {
    await session.page.goto(`${gateway.url}/account/main#/home`);
    await session.page.waitForSelector('[data-test=device-status][data-state=online]', { timeout: 30000 });
    // The bridge waits about 20 s before its next try: long enough to look at.
    await gateway.ctl('reconnect_policy', 'base_ms:=20000', 'max_ms:=20000');
    await gateway.ctl('drop', 'code:=428');
    await session.page.waitForSelector('[data-test=device-status][data-state=reconnecting]', { timeout: 15000 });
    const line = await session.page.waitForSelector('[data-test=connection][data-state=reconnecting]');
    assert.match(await line.textContent(), /re-established/);
    await session.page.waitForSelector('[data-test=connection] >> text=/Next try in \\d+ s/', { timeout: 15000 });
    assert.match(await session.page.textContent('[data-test=connection-reason]'), /428/);
    assert.equal(await session.page.$('[data-test=pair-now]'), null, 'a drop is no reason to pair again');
    await screenshot(session.page, '07b-home-reconnecting');
    await session.page.waitForSelector('[data-test=device-status][data-state=online]', { timeout: 40000 });
  });

  test('home: replaced by another session, the gateway stays off until "Connect again"', async () => {
    await session.page.goto(`${gateway.url}/account/main#/home`);
    await session.page.waitForSelector('[data-test=device-status][data-state=online]', { timeout: 30000 });
    await gateway.ctl('drop', 'code:=440');
    const line = await session.page.waitForSelector('[data-test=connection][data-state=replaced]', { timeout: 30000 });
    assert.match(await line.textContent(), /Replaced by another session/);
    assert.match(await session.page.textContent('[data-test=connection-reason]'), /replaced by another session/);
    await screenshot(session.page, '07c-home-replaced');
    session.page.once('dialog', (dialog) => dialog.accept());
    await session.page.click('[data-test=connect-again]');
    await session.page.waitForSelector('[data-test=device-status][data-state=online]', { timeout: 60000 });
    assert.match(gateway.log, /replaced by another session/);
  });

  test('auto-reply: a rule made in the dashboard answers an incoming message (NEEDS dataapi)', async (t) => {
    if (!(await needs(gateway, session.page, '/api/v1/autoresponse', 'dataapi')(t))) return;
    await session.page.goto(`${gateway.url}/account/main#/autoresponse`);
    await session.page.click('[data-test=new-rule]');
    await session.page.fill('input[name=title]', 'Ping');
    await session.page.fill('input[name=description]', 'answers ping');
    await session.page.fill('input[name=trigger_text]', 'ping');
    await session.page.fill('textarea[name=response_template]', 'pong from the rule');
    await session.page.click('form[data-test=rule-form] button[type=submit]');
    await session.page.waitForSelector('table[data-test=rules] >> text=pong from the rule');
    await screenshot(session.page, '08-auto-reply');
    await gateway.ctl('inject', 'kind=text', 'from=6282222222222', 'text=ping');
    // The gateway logs "Message received" for each incoming message it handles.
    await waitFor(() => gateway.log.includes('Message received'), { timeout: 15000, what: 'the incoming message' });
    await waitFor(async () => (await sentTexts(gateway)).includes('pong from the rule'), { timeout: 60000, what: 'the auto-reply to go out' });
  });

  test('conversations: the person who wrote appears with the auto-reply', async () => {
    await session.page.goto(`${gateway.url}/account/main#/conversations`);
    await session.page.waitForSelector('.conv [data-jid^="6282222222222"]', { timeout: 30000 });
    await session.page.click('.conv [data-jid^="6282222222222"]');
    await session.page.waitForSelector('[data-test=thread] >> text=pong from the rule');
    await screenshot(session.page, '09-conversations');
  });

  test('settings: a changed setting is saved and read back (NEEDS dataapi)', async (t) => {
    if (!(await needs(gateway, session.page, '/api/setting', 'dataapi')(t))) return;
    await session.page.goto(`${gateway.url}/account/main#/settings`);
    const name = session.page.locator('input[name="application.name"]');
    await name.fill('Zelvora Browser Test');
    await session.page.click('[data-test=save-application]');
    await session.page.waitForSelector('text=Application: saved');
    await screenshot(session.page, '10-settings');
    await session.page.reload();
    await waitFor(async () => (await session.page.locator('input[name="application.name"]').inputValue()) === 'Zelvora Browser Test', { what: 'the saved name' });
  });

  test('media: an image uploaded on the screen is listed with its thumbnail, and deleted (NEEDS media)', async (t) => {
    if (!(await needs(gateway, session.page, '/api/v1/media', 'media')(t))) return;
    await session.page.goto(`${gateway.url}/account/main#/media`);
    // A 2 x 2 PNG.
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGM4IScHRAwQCgAfJgQRoo8irwAAAABJRU5ErkJggg==', 'base64');
    await session.page.setInputFiles('input[type=file][name=file]', { name: 'dot.png', mimeType: 'image/png', buffer: png });
    await session.page.waitForSelector('text=/Uploaded .+\\.png/');
    const thumbnail = await session.page.waitForSelector('[data-test=media] figure img');
    await waitFor(() => thumbnail.evaluate((img) => img.complete && img.naturalWidth === 2), { what: 'the thumbnail to load' });
    assert.match(await thumbnail.getAttribute('src'), /^\/media\/thumbnail\/\d{4}\/\d{2}\/\d{2}\/[0-9a-f-]{36}\.png$/);
    await screenshot(session.page, '10a-media');
    const before = await session.page.locator('[data-test=media] figure').count();
    session.page.once('dialog', (dialog) => dialog.accept());
    await session.page.click('[data-test=media] figure [data-test=delete-media]');
    await waitFor(async () => (await session.page.locator('[data-test=media] figure').count()) === before - 1, { what: 'the item to go' });
    assert.deepEqual(session.page.errors, [], 'no script error');
  });

  test('phone width: the menu folds away and opens from its button', async () => {
    await session.page.setViewportSize({ width: 390, height: 800 });
    try {
      await session.page.goto(`${gateway.url}/account/main#/home`);
      assert.equal(await session.page.isVisible('nav.side'), false);
      await session.page.click('.menu-toggle');
      assert.equal(await session.page.isVisible('nav.side'), true);
      await session.page.keyboard.press('Tab');
      await screenshot(session.page, '10b-phone-menu');
    } finally {
      await session.page.setViewportSize({ width: 1200, height: 850 });
    }
  });

  test('sign out: back at the sign-in page, and the dashboard asks again', async () => {
    await session.page.goto(`${gateway.url}/account/main#/home`);
    await session.page.click('[data-test=logout]');
    await session.page.waitForURL(/\/login\/?$/);
    await session.page.goto(`${gateway.url}/account/main`);
    await session.page.waitForURL(/\/login\/?$/);
    await screenshot(session.page, '11-signed-out');
    assert.deepEqual(session.page.outside, [], 'no request leaves the gateway');
  });

  test('API reference: the bundled viewer renders the operations without leaving the gateway', async (t) => {
    const { page } = session;
    await page.goto(`${gateway.url}/api/docs`);
    if (await page.$('#no-viewer')) {
      t.skip('the viewer is not installed here (scripts/build-web.sh copies it)');
      return;
    }
    // Tags start folded; every tag is listed and unfolds into its operations.
    await page.waitForSelector('#operations-tag-groups', { timeout: 30000 });
    await page.click('#operations-tag-messages');
    await page.click('#operations-tag-groups');
    await page.waitForSelector('.opblock-summary-path', { timeout: 30000 });
    const text = await page.textContent('#swagger-ui');
    assert.match(text, /\/api\/v1\/messages/);
    assert.match(text, /\/api\/v1\/groups\/\{jid\}\/participants/);
    await screenshot(page, '20-api-reference');
    assert.deepEqual(page.outside, [], 'no request leaves the gateway');
    assert.deepEqual(page.errors, [], 'no script error');
  });
});

describe('an unlinked gateway', () => {
  const session = gatewayInBrowser({ paired: false });
  const gateway = session.gateway;

  test('the console says once where and how to pair', async () => {
    await waitFor(() => gateway.log.includes('No WhatsApp account is linked yet'), { what: 'the pairing hint' });
    await new Promise((r) => setTimeout(r, 4500));
    assert.equal(gateway.log.split('No WhatsApp account is linked yet').length - 1, 1);
    assert.match(gateway.log, new RegExp(`http://localhost:${gateway.port}/login/`));
    assert.match(gateway.log, /--login-with-otp --phone/);
  });

  test('pairing by QR: the code is drawn, the emulator scans it, the state turns linked (NEEDS dataapi)', async (t) => {
    await signIn(session.page, gateway);
    if (!(await needs(gateway, session.page, '/api/ping', 'dataapi')(t))) return;
    await session.page.goto(`${gateway.url}/account/main#/pairing`);
    await session.page.click('[data-test=start-qr]');
    const qr = await session.page.waitForSelector('svg.qr[data-qr]', { timeout: 60000 });
    assert.ok((await qr.getAttribute('data-qr')).length > 10);
    assert.equal(await session.page.getAttribute('[data-test=pair-state]', 'data-state'), 'waiting');
    await screenshot(session.page, '12-pairing-qr');
    await gateway.ctl('scan', 'phone=6285555555555');
    await session.page.waitForSelector('[data-test=pair-state][data-state=linked]', { timeout: 60000 });
    // The engine is online a moment before it knows the number; the page waits for it.
    await session.page.waitForSelector('[data-test=linked] >> text=+6285555555555', { timeout: 30000 });
    await screenshot(session.page, '13-pairing-linked');
    assert.deepEqual(session.page.outside, [], 'no request leaves the gateway');
  });
});

describe('an unlinked gateway paired by link code', () => {
  const session = gatewayInBrowser({ paired: false });
  const gateway = session.gateway;

  test('the code is shown large with its expiry; once confirmed the gateway restarts linked', async () => {
    await signIn(session.page, gateway);
    await session.page.goto(`${gateway.url}/account/main#/pairing`);
    await session.page.click('[data-test=mode-code]');
    await session.page.fill('input[name=phone]', '+62 855-5555-5555');
    await session.page.click('[data-test=pairing] form button[type=submit]');
    const code = await session.page.waitForSelector('[data-test=link-code]', { timeout: 60000 });
    assert.match(await code.textContent(), /^[A-Z0-9]{8}$/);
    const size = await code.evaluate((node) => parseFloat(getComputedStyle(node).fontSize));
    const body = await session.page.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize));
    assert.ok(size >= 2 * body, `the code is large (${size}px against ${body}px)`);
    assert.match(await session.page.textContent('[data-test=link-code-expiry]'), /\d{1,2}:\d{2}/);
    // The gateway names the expiry in its own zone (Asia/Jakarta here); the page shows it in the browser's,
    // written like every other time.
    const expiry = await session.page.textContent('[data-test=link-code-expiry]');
    const parts = /(\d{2})\/(\d{2})\/(\d{4}), (\d{2}):(\d{2}):(\d{2})/.exec(expiry);
    assert.ok(parts, `the expiry is written like the other times (${expiry})`);
    const ahead = await session.page.evaluate(([d, mo, y, h, mi, s]) => new Date(y, mo - 1, d, h, mi, s).getTime() - Date.now(), parts.slice(1).map(Number));
    assert.ok(ahead > 0 && ahead < 3600 * 1000, `the code expires within the hour, in the browser's time (${expiry})`);
    assert.equal(await session.page.getAttribute('[data-test=pair-state]', 'data-state'), 'waiting');
    await screenshot(session.page, '14-pairing-link-code');

    const status = await gateway.ctl('status');
    assert.equal(status.result.link_code_pending, true, 'the emulator waits for this code');
    await gateway.ctl('confirm_link_code');
    // The finished pairing ends the process with the restart status; the supervisor starts it again.
    await waitFor(() => gateway.starts === 2, { timeout: 30000, what: 'the gateway to be restarted' });
    assert.deepEqual(gateway.exits, [1]);
    await session.page.waitForSelector('[data-test=pair-state][data-state=linked]', { timeout: 90000 });
    assert.match(await session.page.textContent('[data-test=linked]'), /\+6285555555555/);
    await screenshot(session.page, '15-pairing-link-code-linked');
    assert.deepEqual(session.page.outside, [], 'no request leaves the gateway');
    assert.deepEqual(session.page.errors, [], 'no script error');
  });
});
