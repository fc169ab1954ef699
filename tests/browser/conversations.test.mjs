// The operator's day in a real browser against the real gateway and the emulator bridge: what people
// write arrives in its conversation with its sender, a read receipt reaches the outbox with its time, the
// outbox filters and exports, compose uploads, schedules in the gateway's zone, picks and empties itself.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { asIndonesianPhone, screenshot, sentMessages, signedInGateway, waitFor } from './support.mjs';

const shop = '120363000000000777@g.us';
const budi = '6281111111111';
const sari = '6282222222222';

const { gateway, session } = signedInGateway({ paired: true, saveMedia: true });


describe('conversations', () => {
  test('a message injected by the emulator appears in its conversation with its sender, unread until opened', async () => {
    const { page } = session;
    await gateway.ctl('group', `jid=${shop}`, 'name=Toko Grup', `participants:=["${sari}@s.whatsapp.net"]`);
    await gateway.ctl('inject', 'kind=text', `group=${shop}`, `from=${sari}`, 'push_name=Sari', 'text=siapa yang jaga toko hari ini?');
    await gateway.ctl('inject', 'kind=text', `from=${budi}`, 'push_name=Budi', 'text=apakah pesanan saya sudah dikirim?');
    await gateway.ctl('inject', 'kind=document', `from=${budi}`, 'push_name=Budi', 'file_name=invoice.pdf');
    await page.goto(`${gateway.url}/account/main#/conversations`);
    const person = `.conv [data-test=conversations] [data-jid="${budi}@s.whatsapp.net"]`;
    await page.waitForSelector(`${person} >> text=Budi`, { timeout: 30000 });
    assert.equal(await page.getAttribute(person, 'data-unread'), '2');
    await page.waitForSelector(`.conv [data-test=conversations] [data-jid="${shop}"] >> text=Toko Grup`);
    await page.click(`.conv [data-test=conversations] [data-jid="${shop}"]`);
    const bubble = page.locator('[data-test=thread] .bubble.in', { hasText: 'siapa yang jaga toko hari ini?' });
    await bubble.waitFor();
    assert.equal(await bubble.locator('[data-test=sender]').textContent(), 'Sari');
    await screenshot(page, '30-conversation-group');

    await page.click(person);
    await page.waitForSelector('[data-test=thread] .bubble.in >> text=apakah pesanan saya sudah dikirim?');
    const attachment = page.locator('[data-test=thread] [data-test=attachment]');
    await attachment.waitFor();
    assert.match(await attachment.getAttribute('href'), /^\/download\/v1\/\d{4}\/\d{2}\/\d{2}\/inbox_.+\.pdf$/);
    const file = await page.context().request.get(`${gateway.url}${await attachment.getAttribute('href')}`);
    assert.equal(file.status(), 200);
    assert.match((await file.body()).subarray(0, 5).toString(), /%PDF/);
    // Opening the chat read it.
    await waitFor(async () => (await page.getAttribute(person, 'data-unread')) === '0', { what: 'the unread mark to go' });

    await page.fill('[data-test=thread] textarea[name=reply]', 'sudah, kurir berangkat jam 10');
    await page.click('[data-test=thread] button[type=submit]');
    await page.waitForSelector('[data-test=thread] .bubble.out >> text=sudah, kurir berangkat jam 10');
    await waitFor(async () => (await sentMessages(gateway)).some((m) => m.text === 'sudah, kurir berangkat jam 10' && m.to === `${budi}@s.whatsapp.net`), {
      timeout: 60000,
      what: 'the reply to go out',
    });
    await page.waitForSelector('[data-test=thread] .bubble.out[data-state=sent] >> text=sudah, kurir berangkat jam 10', { timeout: 30000 });
    await screenshot(page, '31-conversation-person');

    await page.click('[data-test=tab-contacts]');
    await page.fill('.conv input[name=search]', 'toko');
    await page.waitForSelector(`[data-test=contacts] [data-jid="${shop}"]`);
    assert.equal(await page.locator('[data-test=contacts] li').count(), 1);
    await screenshot(page, '32-contacts-search');
    assert.deepEqual(page.errors, [], 'no script error');

    await asIndonesianPhone(page, async (id) => {
      await id.goto(`${gateway.url}/account/main#/conversations?jid=${encodeURIComponent(`${budi}@s.whatsapp.net`)}`);
      await id.waitForSelector('[data-test=thread] >> text=sudah, kurir berangkat jam 10');
      await id.waitForSelector('[data-test=thread] .badge >> text=terkirim');
      assert.equal(await id.isVisible('.conv .list'), false, 'on a phone the open thread takes the screen');
      await screenshot(id, '33-conversation-indonesian-dark-390');
      await id.click('text=Semua percakapan');
      await id.click('[data-test=tab-chats]');
      await id.fill('.conv input[name=search]', '');
      await id.waitForSelector(`[data-test=conversations] [data-jid="${shop}"]`);
      await screenshot(id, '34-conversations-indonesian-dark-390');
      // The screens without a test of their own here, as such an operator sees them.
      await id.goto(`${gateway.url}/account/main#/home`);
      await id.waitForSelector('[data-test=device-status][data-state=online]', { timeout: 30000 });
      assert.equal(await id.textContent('[data-test=sender-status]'), 'aktif', "the engine's status in the page's language");
      await screenshot(id, '34a-home-indonesian-dark-390');
      await id.goto(`${gateway.url}/account/main#/media`);
      await id.waitForSelector('input[type=file][name=file]');
      // The received invoice is stored as a document: named by its kind, not by its MIME type.
      assert.equal(await id.locator('[data-test=media] figure .stat').first().textContent(), 'Dokumen');
      await screenshot(id, '34b-media-indonesian-dark-390');
      const width = await id.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `nothing scrolls sideways (${width} px)`);
    });
  });
});

describe('outbox', () => {
  test('a read receipt from the emulator turns the row "read" with its time', async () => {
    const { page } = session;
    await page.goto(`${gateway.url}/account/main#/outbox`);
    const row = page.locator('table[data-test=outbox] tr', { hasText: 'sudah, kurir berangkat jam 10' });
    await row.locator('.wa-id').waitFor({ timeout: 30000 });
    const id = (await row.locator('.wa-id').textContent()).trim();
    assert.equal(await row.getAttribute('data-state'), 'sent');
    await gateway.ctl('receipt', `chat=${budi}@s.whatsapp.net`, `message_ids:=["${id}"]`, 'type=read');
    await page.waitForSelector(`table[data-test=outbox] tr[data-state=read]:has-text("sudah, kurir berangkat jam 10") [data-test=read-at]`, { timeout: 15000 });
    assert.equal(await row.locator('[data-test=state]').textContent(), 'read');
    assert.match(await row.locator('[data-test=read-at]').textContent(), /\d{2}:\d{2}/);
    assert.match(await row.locator('[data-test=delivered-at]').textContent(), /\d{2}:\d{2}/, 'read implies delivered');
    await screenshot(page, '35-outbox-read');
  });

  test('filters by plain number and text, exports them, resends a failed row', async () => {
    const { page } = session;
    await gateway.ctl('nack', 'code:=463', 'times:=1', `to=${sari}@s.whatsapp.net`);
    for (const [to, body] of [
      [sari, 'promo untuk Sari'],
      [budi, 'promo untuk Budi'],
    ])
      await page.context().request.post(`${gateway.url}/api/v1/messages`, {
        headers: { Authorization: `Bearer ${await page.evaluate(() => window.webApp.apiToken)}` },
        data: { to, type: 'text', text: { body } },
      });
    await page.goto(`${gateway.url}/account/main#/outbox`);
    await page.waitForSelector('table[data-test=outbox] tr[data-state=failed] >> text=promo untuk Sari', { timeout: 60000 });
    await page.waitForSelector('table[data-test=outbox] tr[data-state=sent] >> text=promo untuk Budi', { timeout: 60000 });

    await page.fill('input[name=number]', `0${budi.slice(2)}`); // the local form of the number
    await page.press('input[name=number]', 'Tab');
    await waitFor(async () => (await page.locator('table[data-test=outbox] tbody tr').count()) === 2, { what: "Budi's two rows" });
    await page.fill('input[name=text]', 'promo');
    await page.press('input[name=text]', 'Tab');
    await waitFor(async () => (await page.locator('table[data-test=outbox] tbody tr').count()) === 1, { what: 'one promo to Budi' });
    const download = page.waitForEvent('download');
    await page.click('[data-test=export]');
    const csv = readFileSync(await (await download).path(), 'utf8');
    assert.match(csv, /^id,sid,to,type,content,/);
    assert.match(csv, /"promo untuk Budi"/);
    assert.doesNotMatch(csv, /Sari|kurir/);
    await screenshot(page, '36-outbox-filtered');

    await page.fill('input[name=number]', '');
    await page.fill('input[name=text]', '');
    await page.selectOption('select[name=status]', 'error');
    const failed = page.locator('table[data-test=outbox] tr[data-state=failed]', { hasText: 'promo untuk Sari' });
    await failed.waitFor();
    assert.match(await failed.textContent(), /WhatsApp refused the message \(463\)/);
    await failed.locator('[data-test=select]').check();
    await page.click('[data-test=resend-selected]');
    await page.waitForSelector('text=Queued 1 message(s) again.');
    await waitFor(async () => (await sentMessages(gateway)).some((m) => m.text === 'promo untuk Sari'), { timeout: 60000, what: 'the resent message to go out' });
    await asIndonesianPhone(page, async (id) => {
      await id.goto(`${gateway.url}/account/main#/outbox`);
      await id.selectOption('select[name=status]', 'all');
      await id.waitForSelector('table[data-test=outbox] tr[data-state=read] >> text=dibaca');
      // The resent row keeps the original's send time, which has passed: no schedule to mention.
      const resent = id.locator('table[data-test=outbox] tr[data-state=sent]', { hasText: 'promo untuk Sari' });
      await resent.waitFor();
      assert.equal(await resent.locator('[data-test=send-after]').count(), 0, 'a resent row names no passed send time');
      await screenshot(id, '37-outbox-indonesian-dark-390');
      const width = await id.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `nothing scrolls sideways (${width} px)`);
    });
  });
});

describe('compose', () => {
  test('uploads a document that keeps its name, schedules in the gateway zone, picks a group, and empties the form', async () => {
    const { page } = session;
    await page.goto(`${gateway.url}/account/main#/compose`);
    await page.waitForSelector('text=Send at (optional, Asia/Jakarta time)');
    await page.click('[data-test=picker] summary');
    await page.click(`[data-test=picker] [data-jid="${shop}"]`);
    assert.equal(await page.inputValue('input[name=to]'), shop);
    await page.fill('input[name=to]', budi);
    await page.selectOption('select[name=type]', 'document');
    const pdf = Buffer.from('%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n');
    await page.setInputFiles('input[type=file][name=file]', { name: 'Laporan Januari.pdf', mimeType: 'application/pdf', buffer: pdf });
    await page.waitForSelector('text=Uploaded: Laporan Januari.pdf');
    assert.equal(await page.inputValue('input[name=filename]'), 'Laporan Januari');
    await page.fill('textarea[name=body]', 'laporan terlampir');
    // 08:00 in Jakarta (UTC+7) is 01:00 UTC, which is what the API's date takes.
    await page.fill('input[name=date]', '2027-01-03T08:00');
    await page.waitForSelector('text=Queued for 2027-01-03 01:00:00 UTC');
    await screenshot(page, '38-compose-document');
    await page.click('form[data-test=compose] button[type=submit]');
    await page.waitForSelector('text=Queued 1 message(s).');
    assert.equal(await page.inputValue('input[name=to]'), '', 'the form is empty after queueing');
    assert.equal(await page.inputValue('textarea[name=body]'), '');
    const document = await waitFor(async () => (await sentMessages(gateway)).find((m) => m.cmd === 'send_document'), { timeout: 60000, what: 'the document to go out' });
    assert.equal(path.basename(document.file_name ?? document.filename ?? ''), 'Laporan Januari.pdf', JSON.stringify(document));
  });
});
