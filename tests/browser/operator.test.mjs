// The operator's settings, webhook health and auto-reply help in a real browser against the real gateway
// and the emulator, with two loopback webhook receivers: one that answers, one that fails until told not to.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import path from 'node:path';
import { artifacts, Gateway, launchBrowser, openPage, screenshot, signIn, waitFor } from './support.mjs';

// A loopback webhook receiver answering `status` (changeable), recording every post.
async function receiver(status) {
  const posts = [];
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      posts.push({ headers: request.headers, body });
      response.writeHead(server.status, { 'Content-Type': 'text/plain' });
      response.end(server.status >= 400 ? 'receiver is down' : 'ok');
    });
  });
  server.status = status;
  server.posts = posts;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.url = `http://127.0.0.1:${server.address().port}/hook`;
  return server;
}

describe('an operator sets up webhooks and auto-replies', () => {
  let chromium;
  let page;
  let context;
  let up;
  let down;
  // Durable posts retry quickly and are given up after a few seconds here (24 hours by default).
  const gateway = new Gateway({ paired: true, config: ['webhook:', '  retry_base_ms: 200', '  retry_window_seconds: 3'] });

  before(async () => {
    // The loopback receivers are internal addresses: allowed by the configuration key, as an operator would.
    process.env.APP_WEBHOOK_ALLOW = '127.0.0.1';
    chromium = await launchBrowser();
    up = await receiver(200);
    down = await receiver(503);
    await gateway.start();
    ({ context, page } = await openPage(chromium.browser, gateway));
    await signIn(page, gateway);
  });
  after(async () => {
    await context?.close();
    await chromium?.close();
    await gateway.stop();
    up?.close();
    down?.close();
  });

  test('saves the webhook group from the readable settings form', async () => {
    await page.goto(`${gateway.url}/account/main#/settings`);
    const group = page.locator('form[data-test=settings-webhook]');
    await group.getByLabel('Receiver URLs').fill(`${up.url} | ${down.url}`);
    await group.getByLabel('Post incoming messages').check();
    await group.getByLabel(/Durable mode/).check();
    await group.locator('[data-test=save-webhook]').click();
    await page.waitForSelector('text=Webhook: saved');
    await page.locator('[data-test=webhook-health] [data-test=receiver]').nth(1).waitFor(); // read again after the save
    await screenshot(page, '20-settings-webhook-saved');
    await page.reload();
    const again = page.locator('form[data-test=settings-webhook]');
    await waitFor(async () => (await again.getByLabel('Receiver URLs').inputValue()) === `${up.url} | ${down.url}`, { what: 'the saved URLs' });
    assert.equal(await again.getByLabel(/Durable mode/).isChecked(), true);
    assert.equal(await again.getByLabel('Authentication header value').inputValue(), '', 'a secret is never filled in');
    assert.deepEqual(page.errors, [], 'no script error');
  });

  test('sees the failing receiver as failing and resends its given-up post', async () => {
    await page.goto(`${gateway.url}/account/main#/settings`);
    const health = page.locator('[data-test=webhook-health]');
    await health.locator('[data-test=test-webhooks]').click();
    await health.locator('text=A receiver failed: see below.').waitFor();
    assert.equal(await health.locator('[role=alert]', { hasText: 'A receiver failed' }).count(), 1, 'a failed receiver is told as an error');
    await health.locator('[data-test=receiver][data-state=failed]').waitFor();
    await health.locator('[data-test=receiver][data-state=online]').waitFor();
    assert.match(await health.locator('[data-test=receiver][data-state=failed]').textContent(), /HTTP 503/);
    await health.scrollIntoViewIfNeeded();
    await screenshot(page, '21-webhook-failing');

    // A message arrives; its durable post to the failing receiver runs out of retries and is given up.
    await gateway.ctl('inject', 'kind=text', 'from=6283333333333', 'text=order 17');
    await waitFor(
      async () => {
        await health.getByRole('button', { name: 'Refresh' }).click();
        return (await health.locator('[data-test=failed-posts] [data-test=resend]').count()) === 1;
      },
      { timeout: 30000, interval: 1000, what: 'the given-up post' },
    );
    await screenshot(page, '22-webhook-given-up');

    down.status = 200;
    const before = down.posts.length;
    await health.locator('[data-test=resend]').click();
    await health.locator('text=Queued again.').waitFor();
    await waitFor(() => down.posts.length > before, { timeout: 15000, what: 'the resent post' });
    const resent = down.posts.at(-1);
    assert.equal(JSON.parse(resent.body).message_text, 'order 17');
    assert.match(resent.headers['webhook-signature'], /^v1,/, 'durable posts are signed');
    await waitFor(
      async () => {
        await health.getByRole('button', { name: 'Refresh' }).click();
        return (await health.locator('[data-test=failed-posts]').count()) === 0;
      },
      { interval: 1000, what: 'the given-up list to empty' },
    );
    await screenshot(page, '23-webhook-resent');
  });

  test('creates a signing secret that is shown once', async () => {
    const health = page.locator('[data-test=webhook-health]');
    page.once('dialog', (dialog) => dialog.accept());
    await health.locator('[data-test=rotate-secret]').click();
    const secret = await health.locator('input[name=signing_secret]').inputValue();
    assert.match(secret, /^whsec_/);
    await page.reload();
    assert.equal(await page.locator('[data-test=webhook-health] input[name=signing_secret]').count(), 0, 'not shown again');
    assert.equal((await page.content()).includes(secret), false);
  });

  test('asks the test box which rule answers a text', async () => {
    await page.goto(`${gateway.url}/account/main#/autoresponse`);
    await page.click('[data-test=new-rule]');
    await page.fill('input[name=title]', 'Greeting');
    await page.fill('input[name=description]', 'says hello');
    await page.fill('input[name=trigger_text]', 'Halo');
    await page.fill('textarea[name=response_template]', 'Halo juga, {phone}!');
    await page.click('form[data-test=rule-form] button[type=submit]');
    await page.waitForSelector('table[data-test=rules] >> text=Greeting');

    const box = page.locator('form[data-test=rule-test]');
    await box.getByLabel('Incoming text').fill('halo');
    await box.getByRole('button', { name: 'Which rule answers?' }).click();
    await box.locator('text=No rule answers this text.').waitFor();
    assert.match(await box.locator('[data-test=rule-test-result]').textContent(), /upper\/lower case differs/);
    await screenshot(page, '24-auto-reply-test-miss');

    await box.getByLabel('Incoming text').fill('Halo');
    await box.getByRole('button', { name: 'Which rule answers?' }).click();
    await box.locator('text=Rule “Greeting” answers').waitFor();
    assert.match(await box.locator('output').textContent(), /^Halo juga, 6281234567890!$/);
    assert.match(await page.locator('[data-test=how-rules-match]').textContent(), /\{phone\}/);
    await screenshot(page, '25-auto-reply-test-match');
    const sent = async () => JSON.stringify((await gateway.ctl('sent')).result ?? []);
    assert.equal((await sent()).includes('Halo juga'), false, 'the test box sends nothing');

    // A real "Halo" is answered by the rule, and the rule counts it.
    await gateway.ctl('inject', 'kind=text', 'from=6284444444444', 'text=Halo');
    await waitFor(async () => (await sent()).includes('Halo juga, 6284444444444!'), { timeout: 60000, what: 'the auto-reply' });
    await page.reload();
    await page.waitForSelector('table[data-test=rules] [data-test=hits] >> text=/^1×/');
  });

  test('the same screens in Indonesian, dark, on a 390 px phone', async () => {
    const phone = await openPage(chromium.browser, gateway, { locale: 'id-ID', colorScheme: 'dark' });
    try {
      await signIn(phone.page, gateway);
      await phone.page.setViewportSize({ width: 390, height: 844 });
      await phone.page.goto(`${gateway.url}/account/main#/settings`);
      await phone.page.locator('form[data-test=settings-webhook]').getByLabel('URL penerima').waitFor();
      await phone.page.locator('[data-test=webhook-health] [data-test=receiver]').first().waitFor();
      const width = await phone.page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `no sideways scrolling (page is ${width} px wide)`);
      await screenshot(phone.page, '26-settings-id-dark-390');
      // The page is long: the two webhook panels on their own, readable.
      await phone.page.locator('form[data-test=settings-webhook]').screenshot({ path: path.join(artifacts, '26a-webhook-form-id-dark-390.png') });
      await phone.page.locator('[data-test=webhook-health]').screenshot({ path: path.join(artifacts, '26b-webhook-health-id-dark-390.png') });
      await phone.page.goto(`${gateway.url}/account/main#/autoresponse`);
      const box = phone.page.locator('form[data-test=rule-test]');
      await box.getByLabel('Teks masuk').fill('Halo ');
      await box.getByRole('button', { name: 'Aturan mana yang menjawab?' }).click();
      await box.locator('text=spasi berbeda').waitFor();
      await screenshot(phone.page, '27-auto-reply-id-dark-390');
      const ruleWidth = await phone.page.evaluate(() => document.querySelector('table[data-test=rules]').scrollWidth);
      assert.ok(ruleWidth <= 390, `the rules fit the phone (${ruleWidth} px)`);
      assert.deepEqual(phone.page.errors, [], 'no script error');
    } finally {
      await phone.context.close();
    }
  });
});
