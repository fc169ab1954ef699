// Every kind of message in a real browser against the real gateway and the emulator bridge: a voice note
// uploaded, a location, contact cards and a poll composed on the screen reach the emulator as those kinds;
// a reply and a reaction made from a conversation quote their message; the kinds people send (locations,
// contact cards, polls, reactions, edits, deletions, replies) are shown in their conversation; a group is
// created and managed from the groups screen.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { oggOpusSilence } from './fixtures.mjs';
import { asIndonesianPhone, screenshot, sentMessages, signedInGateway, waitFor } from './support.mjs';

const budi = '6281111111111';
const sari = '6282222222222';
const dewi = '6283333333333';

const { gateway, session } = signedInGateway({ paired: true, saveMedia: true });

const sent = () => sentMessages(gateway);

async function sentWith(what, match) {
  return waitFor(async () => (await sent()).find(match), { timeout: 60000, what });
}

function api(method, route, data) {
  return session.page.evaluate(
    async ([method, route, data]) => {
      const response = await fetch(route, {
        method,
        headers: { Authorization: `Bearer ${window.webApp.apiToken}`, 'Content-Type': 'application/json' },
        body: data === undefined ? undefined : JSON.stringify(data),
      });
      return response.json();
    },
    [method, route, data],
  );
}

// Whether this build's structured API takes `kind`: an empty one is refused naming its own fields
// ("poll.options: …"), where a build without the kind refuses the request as a whole. Nothing is queued.
async function takesKind(kind) {
  const reply = await api('POST', '/api/v1/messages', { to: budi, type: kind, [kind]: {} });
  return reply.code !== 200 && new RegExp(`\\b${kind}[.:]`).test(JSON.stringify(reply));
}

function needsKinds(...kinds) {
  return async (t) => {
    for (const kind of kinds)
      if (!(await takesKind(kind))) {
        t.skip(`NEEDS the structured API's new kinds: this build does not take type "${kind}"`);
        return false;
      }
    return true;
  };
}

async function compose(page) {
  await page.goto(`${gateway.url}/account/main#/compose`);
  await page.waitForSelector('form[data-test=compose]');
}

// Submits the compose form and waits for the gateway's answer (an earlier "Queued" text may still be shown).
async function queue(page) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/v1/messages') && r.request().method() === 'POST');
  await page.click('form[data-test=compose] button[type=submit]');
  const reply = await (await answered).json();
  assert.equal(reply.code, 200, JSON.stringify(reply));
  await page.waitForSelector('text=Queued 1 message(s).');
}

describe('compose every kind', () => {
  test('a voice note uploaded, a location, contact cards and a poll reach the emulator as those kinds', async (t) => {
    if (!(await needsKinds('audio', 'location', 'contacts', 'poll')(t))) return;
    const { page } = session;

    await compose(page);
    await page.fill('input[name=to]', budi);
    await page.selectOption('select[name=type]', 'voice');
    await page.setInputFiles('input[type=file][name=file]', { name: 'pesan.ogg', mimeType: 'audio/ogg', buffer: oggOpusSilence(2) });
    await page.waitForSelector('text=Uploaded: pesan.ogg');
    await screenshot(page, '40-compose-voice');
    await queue(page);
    const voice = await sentWith('the voice note to go out', (m) => m.cmd === 'send_audio');
    assert.equal(voice.voice, true, JSON.stringify(voice));
    assert.match(voice.mimetype, /^audio\/ogg; ?codecs=opus$/);
    assert.equal(voice.to, `${budi}@s.whatsapp.net`);

    await page.fill('input[name=to]', budi);
    await page.selectOption('select[name=type]', 'location');
    await page.fill('input[name=latitude]', '-91');
    await page.fill('input[name=longitude]', '106.827153');
    await page.click('form[data-test=compose] button[type=submit]');
    await page.waitForSelector('text=Latitude must be a number from −90 to 90.');
    await page.fill('input[name=latitude]', '-6,175392'); // a decimal comma, as typed in Indonesia
    await page.fill('input[name=place_name]', 'Monas');
    await page.fill('input[name=address]', 'Gambir, Jakarta Pusat');
    await screenshot(page, '41-compose-location');
    await queue(page);
    const location = await sentWith('the location to go out', (m) => m.cmd === 'send_location');
    assert.deepEqual([location.latitude, location.longitude, location.name, location.address], [-6.175392, 106.827153, 'Monas', 'Gambir, Jakarta Pusat']);

    await page.fill('input[name=to]', budi);
    await page.selectOption('select[name=type]', 'contacts');
    await page.fill('[data-test=card] input[name=card_name]', 'Sari Wulandari');
    await page.fill('[data-test=card] input[name=card_phone]', '+62 822-2222-2222');
    // A second card picked from the contacts the account knows (a build without that route has none).
    const picked = await gateway.has('/api/v1/contacts', page);
    if (picked) {
      await gateway.ctl('contact', 'jid=6284444444444@s.whatsapp.net', 'name=Pak Joko', 'business:=true');
      await page.click('[data-test=contact-picker] summary');
      await page.fill('input[name=contact_search]', 'joko');
      await page.click('[data-test=contact-picker] [data-jid="6284444444444@s.whatsapp.net"]');
      assert.equal(await page.locator('[data-test=card] input[name=card_name]').nth(1).inputValue(), 'Pak Joko');
    }
    await queue(page);
    const contacts = await sentWith('the contact cards to go out', (m) => m.cmd === 'send_contacts');
    assert.equal(contacts.contacts.length, picked ? 2 : 1);
    assert.match(contacts.contacts[0].vcard, /FN:Sari Wulandari/);
    assert.match(contacts.contacts[0].vcard, /TEL[^\n]*:\+?6282222222222/);
    if (picked) assert.match(contacts.contacts[1].vcard, /FN:Pak Joko[\s\S]*TEL[^\n]*:\+?6284444444444/);

    await page.fill('input[name=to]', budi);
    await page.selectOption('select[name=type]', 'poll');
    await page.fill('input[name=poll_question]', 'Jam buka yang cocok?');
    const options = page.locator('input[name=poll_option]');
    await options.nth(0).fill('08:00');
    await options.nth(1).fill('08:00');
    await page.click('[data-test=add-option]');
    await options.nth(2).fill('10:00');
    await page.fill('input[name=poll_selectable]', '2');
    await page.click('form[data-test=compose] button[type=submit]');
    await page.waitForSelector('text=Each option of a poll must be different.');
    await options.nth(1).fill('09:00');
    await screenshot(page, '42-compose-poll');
    await queue(page);
    const poll = await sentWith('the poll to go out', (m) => m.cmd === 'send_poll');
    assert.equal(poll.name, 'Jam buka yang cocok?');
    assert.deepEqual(poll.options, ['08:00', '09:00', '10:00']);
    assert.equal(poll.selectable_count, 2);
    assert.equal((await sent()).filter((m) => m.cmd === 'send_location' || m.cmd === 'send_poll').length, 2, 'the refused forms queued nothing');

    // The outbox shows each as its kind.
    await page.goto(`${gateway.url}/account/main#/outbox`);
    const row = (kind) => page.locator(`table[data-test=outbox] tr:has([data-test=kind]:text-is("${kind}"))`).first();
    await row('Poll').locator('[data-test=poll] >> text=Jam buka yang cocok?').waitFor({ timeout: 30000 });
    assert.equal(await row('Poll').locator('[data-option]').count(), 3);
    assert.match(await row('Location').locator('[data-test=location]').textContent(), /Monas.*-6\.175392, 106\.827153/);
    assert.match(await row('Contact cards').locator('[data-test=contacts-cards]').textContent(), /Sari Wulandari/);
    await row('Voice note').locator('audio[data-test=player]').waitFor();
    await screenshot(page, '45-outbox-kinds');
    assert.deepEqual(page.errors, [], 'no script error');

    await asIndonesianPhone(page, async (phone) => {
      await compose(phone);
      await phone.selectOption('select[name=type]', 'poll');
      await phone.waitForSelector('input[name=poll_question]');
      await screenshot(phone, '48-compose-poll-indonesian-dark-390');
      const width = await phone.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `nothing scrolls sideways (${width} px)`);
    });
  });

  test('a voice note recorded with the microphone is uploaded and goes out as a voice note', async (t) => {
    if (!(await needsKinds('audio')(t))) return;
    const { page, context } = session;
    await context.grantPermissions(['microphone'], { origin: gateway.url });
    const before = (await sent()).filter((m) => m.cmd === 'send_audio').length;
    await compose(page);
    await page.fill('input[name=to]', sari);
    await page.selectOption('select[name=type]', 'voice');
    await page.click('[data-test=record]');
    // The browser's generated microphone plays a beep; two seconds of it are enough.
    await page.waitForSelector('[data-test=record-stop] >> text=0:02', { timeout: 15000 });
    await page.click('[data-test=record-stop]');
    await page.waitForSelector('text=/Uploaded: voice-note\\.(webm|ogg)/', { timeout: 30000 });
    await queue(page);
    const voice = await waitFor(async () => (await sent()).filter((m) => m.cmd === 'send_audio')[before], { timeout: 60000, what: 'the recorded voice note to go out' });
    assert.equal(voice.voice, true, JSON.stringify(voice));
    assert.match(voice.mimetype, /^audio\/ogg; ?codecs=opus$/);
    assert.equal(voice.to, `${sari}@s.whatsapp.net`);
    assert.deepEqual(page.errors, [], 'no script error');
  });

  test('from a conversation: a reply quotes the message it answers, a reaction lands on it, our answer is edited and deleted', async (t) => {
    if (!(await needsKinds('reaction', 'edit', 'revoke')(t))) return;
    const { page } = session;
    await gateway.ctl('inject', 'kind=text', `from=${sari}`, 'push_name=Sari', 'id=3EB0SARIASK0000000001', 'text=masih ada stok kopi?');
    await page.goto(`${gateway.url}/account/main#/conversations?jid=${encodeURIComponent(`${sari}@s.whatsapp.net`)}`);
    const asked = page.locator('[data-test=thread] .bubble[data-whatsapp-id="3EB0SARIASK0000000001"]');
    await asked.waitFor({ timeout: 30000 });
    await asked.locator('[data-test=reply]').click();
    await page.waitForSelector('[data-test=quoting] >> text=masih ada stok kopi?');
    await page.fill('[data-test=thread] textarea[name=reply]', 'ada, tinggal 20 bungkus');
    await page.click('[data-test=thread] form.reply button[type=submit]');
    const reply = await sentWith('the reply to go out', (m) => m.cmd === 'send_text' && m.text === 'ada, tinggal 20 bungkus');
    assert.equal(reply.quoted?.id, '3EB0SARIASK0000000001', JSON.stringify(reply));
    const answer = page.locator(`[data-test=thread] .bubble.out[data-whatsapp-id="${reply.message_id}"]`);
    await answer.locator('[data-test=quote] >> text=masih ada stok kopi?').waitFor();

    await asked.locator('[data-test=react]').click();
    await asked.locator('button[data-emoji="👍"]').click();
    const reaction = await sentWith('the reaction to go out', (m) => m.cmd === 'send_reaction');
    assert.equal(reaction.target?.id, '3EB0SARIASK0000000001', JSON.stringify(reaction));
    assert.equal(reaction.emoji, '👍');
    await asked.locator('[data-test=reactions] >> text=👍').waitFor({ timeout: 15000 });

    // A reaction asked through the API by our answer's sid lands on that answer too.
    const rows = (await api('GET', `/api/v1/delivery?number=${sari}&perpage=100`)).data.items;
    const sid = rows.find((row) => row.whatsapp_id === reply.message_id)?.sid;
    assert.ok(sid, JSON.stringify(rows));
    assert.equal((await api('POST', '/api/v1/messages', { to: sari, type: 'reaction', reaction: { message_id: sid, emoji: '🙏' } })).code, 200);
    await answer.locator('[data-test=reactions] >> text=🙏').waitFor({ timeout: 60000 });

    // Our answer, once sent, is edited and then deleted for everyone from its bubble.
    await answer.locator('[data-test=edit]').waitFor({ timeout: 30000 });
    await answer.locator('[data-test=edit]').click();
    await page.fill('[data-test=thread] textarea[name=reply]', 'ada, tinggal 18 bungkus');
    await page.click('[data-test=thread] form.reply button[type=submit]');
    const edit = await sentWith('the edit to go out', (m) => m.cmd === 'edit_message');
    assert.equal(edit.target?.id, reply.message_id, JSON.stringify(edit));
    assert.equal(edit.text, 'ada, tinggal 18 bungkus');
    await answer.locator('[data-test=edited]').waitFor({ timeout: 15000 });
    await screenshot(page, '43-conversation-reply-reaction-edit');
    page.once('dialog', (dialog) => dialog.accept());
    await answer.locator('[data-test=revoke]').click();
    const revoke = await sentWith('the deletion to go out', (m) => m.cmd === 'revoke_message');
    assert.equal(revoke.target?.id, reply.message_id, JSON.stringify(revoke));
    await answer.locator('[data-test=revoked]').waitFor({ timeout: 15000 });
    // The chat list tells the deletion as what was done, not as the name of the kind.
    const preview = page.locator(`[data-test=conversations] [data-jid="${sari}@s.whatsapp.net"] .preview`);
    await waitFor(async () => /You: deleted a message for everyone/.test(await preview.textContent()), { what: 'the deletion in the chat list' });

    // The outbox lists the reply, the reactions, the edit and the deletion as rows of their own.
    await page.goto(`${gateway.url}/account/main#/outbox`);
    await page.locator('table[data-test=outbox] tr:has([data-test=kind]:text-is("Delete for everyone")) [data-test=action-line]').waitFor({ timeout: 30000 });
    // Each names the message it is about by its text, not by its id.
    const about = (kind) => page.locator(`table[data-test=outbox] tr:has([data-test=kind]:text-is("${kind}")) [data-test=target]`).first().textContent();
    assert.match(await about('Delete for everyone'), /^ada, tinggal \d+ bungkus$/);
    assert.match(await about('Edit of a sent text'), /^ada, tinggal 20 bungkus$/);
    assert.equal(await page.locator('table[data-test=outbox] [data-test=quote] [data-test=target]').first().textContent(), 'masih ada stok kopi?');
    await screenshot(page, '47-outbox-reply-reaction-edit-revoke');
    assert.deepEqual(page.errors, [], 'no script error');
  });
});

describe('the inbox shows every kind', () => {
  test('voice notes, locations, contact cards, polls and votes, reactions, edits, deletions and replies from the emulator', async (t) => {
    const { page } = session;
    const id = (n) => `3EB0DEWI0000000000000${n}`;
    const inject = (n, kind, ...args) => gateway.ctl('inject', `kind=${kind}`, `from=${dewi}`, 'push_name=Dewi', `id=${id(n)}`, ...args);
    await inject(1, 'text', 'text=pesanan saya 2 kardus');
    await inject(2, 'text', 'text=maaf salah kirim');
    await inject(3, 'location', 'latitude:=-6.2', 'longitude:=106.816666', 'name=Rumah Dewi', 'address=Jl. Sudirman 1');
    await inject(4, 'contacts', 'name=Pak Joko', 'phone=6284444444444');
    await inject(5, 'poll', 'name=Kirim kapan?', 'options:=["Pagi","Sore"]');
    await inject(6, 'poll_vote', `poll_id=${id(5)}`, 'selected:=["Sore"]');
    await inject(7, 'poll_vote', `poll_id=${id(5)}`, 'selected:=["Pagi"]'); // Dewi changes her mind
    await inject(8, 'reaction', `target=${id(1)}`, 'emoji=🙏');
    // Edits, deletions and readable votes need version 2 of the bridge protocol: at version 1 the bridge
    // passes no edit on (the emulator answers emitted: false), and a vote's choice stays unread.
    const v2 = (await inject(9, 'edit', `target=${id(1)}`, 'text=pesanan saya 3 kardus')).result?.emitted === true;
    if (!v2) t.diagnostic('the engine speaks version 1 of the bridge protocol here: edits, deletions and votes are not checked');
    await inject(10, 'revoke', `target=${id(2)}`);
    await inject(11, 'reply', 'text=ke alamat ini ya', `quoted:={"id":"${id(3)}","text":"Rumah Dewi"}`);
    await inject(12, 'voice');

    await page.goto(`${gateway.url}/account/main#/conversations?jid=${encodeURIComponent(`${dewi}@s.whatsapp.net`)}`);
    const bubble = (n) => page.locator(`[data-test=thread] .bubble[data-whatsapp-id="${id(n)}"]`);
    await bubble(11).waitFor({ timeout: 30000 });
    const thread = await api('GET', `/api/v2/inbox/conversations/${dewi}`);
    if (!thread.data.messages.every((m) => 'details' in m)) {
      t.skip("NEEDS the inbound kinds: this build's conversations carry no message details");
      return;
    }

    const location = bubble(3).locator('[data-test=location]');
    assert.match(await location.textContent(), /Rumah Dewi.*Jl\. Sudirman 1/);
    assert.equal(await location.locator('[data-test=coordinates]').textContent(), '-6.200000, 106.816666');
    assert.match(await location.locator('[data-test=map-link]').getAttribute('href'), /mlat=-6\.2&mlon=106\.816666/);
    assert.match(await bubble(4).locator('[data-test=contacts-cards]').textContent(), /Pak Joko.*\+6284444444444/);

    // The poll with the votes received: the latest vote of each person counts.
    const poll = bubble(5).locator('[data-test=poll]');
    assert.match(await poll.textContent(), /Kirim kapan\?/);
    assert.deepEqual(await poll.locator('[data-option]').evaluateAll((items) => items.map((i) => i.dataset.option)), ['Pagi', 'Sore']);
    if (v2) {
      await waitFor(async () => (await poll.locator('[data-option=Pagi] [data-test=votes]').textContent()) === '1', { what: 'the vote on "Pagi"' });
      assert.equal(await poll.locator('[data-option=Sore] [data-test=votes]').textContent(), '0');
      assert.match(await poll.locator('[data-test=poll-voters]').textContent(), /^1 vote/);
    } else assert.match(await poll.locator('[data-test=poll-voters]').textContent(), /could not be read/);

    // A reaction, an edit and a deletion are marks on their message, not messages of their own.
    assert.equal(await bubble(1).locator('[data-test=reactions]').textContent(), '🙏');
    if (v2) {
      await bubble(1).locator('[data-test=edited]').waitFor();
      assert.match(await bubble(1).locator('.text').textContent(), /pesanan saya 3 kardus/);
      await bubble(2).locator('[data-test=revoked]').waitFor();
    }
    for (const n of [6, 7, 8, 9, 10]) assert.equal(await bubble(n).count(), 0, `message ${n} folds into its target`);
    assert.match(await bubble(11).locator('[data-test=quote]').textContent(), /Rumah Dewi/);

    // The voice note was saved like an image or a document, and plays from the gateway.
    const player = bubble(12).locator('audio[data-test=player]');
    await player.waitFor();
    const file = await page.context().request.get(`${gateway.url}${await player.getAttribute('src')}`);
    assert.equal(file.status(), 200);
    assert.equal((await file.body()).subarray(0, 4).toString(), 'OggS');
    await screenshot(page, '44-conversation-kinds');
    // The thread scrolls: the kinds above the latest messages, on screen.
    await bubble(3).scrollIntoViewIfNeeded();
    await screenshot(page, '44a-conversation-kinds-location-cards');
    assert.deepEqual(page.errors, [], 'no script error');
    assert.deepEqual(page.outside, [], 'no request leaves the gateway (the map is a link)');

    await asIndonesianPhone(page, async (phone) => {
      await phone.goto(`${gateway.url}/account/main#/conversations?jid=${encodeURIComponent(`${dewi}@s.whatsapp.net`)}`);
      await phone.waitForSelector('[data-test=thread] [data-test=poll] >> text=Pilih satu');
      if (v2) await phone.waitForSelector('[data-test=thread] [data-test=revoked] >> text=dihapus untuk semua orang');
      await screenshot(phone, '46-conversation-kinds-indonesian-dark-390');
      await phone.locator(`[data-test=thread] .bubble[data-whatsapp-id="${id(1)}"]`).scrollIntoViewIfNeeded();
      await screenshot(phone, '46a-conversation-kinds-marks-indonesian-dark-390');
      const width = await phone.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `nothing scrolls sideways (${width} px)`);
    });
  });
});

describe('groups', () => {
  test('a group is created on the groups screen, gets a participant, an admin, an invite link and a description; another is joined by its link and left', async (t) => {
    const { page } = session;
    if (!(await gateway.has('/api/v1/groups', page))) {
      t.skip('NEEDS the groups API: /api/v1/groups is not served by this build');
      return;
    }
    await page.goto(`${gateway.url}/account/main#/groups`);
    await page.fill('input[name=group_name]', 'Toko Cabang Dua');
    await page.fill('input[name=group_members]', sari);
    await page.click('form[data-test=create-group] button[type=submit]');
    const group = page.locator('[data-test=group]');
    await group.locator('h2 >> text=Toko Cabang Dua').waitFor({ timeout: 30000 });
    const jid = await group.getAttribute('data-jid');
    assert.match(jid, /@g\.us$/);
    await page.waitForSelector(`[data-test=groups] [data-jid="${jid}"] >> text=Toko Cabang Dua`);
    const row = (number) => group.locator(`[data-test=participant-list] li[data-jid="${number}@s.whatsapp.net"]`);
    assert.equal(await row(sari).getAttribute('data-role'), 'member');

    await group.locator('input[name=add_members]').fill(budi);
    await group.locator('[data-test=add-participants] button[type=submit]').click();
    await group.locator(`[data-test=outcomes] [data-jid="${budi}@s.whatsapp.net"][data-status=ok]`).waitFor();
    await row(budi).waitFor();
    await row(budi).locator('[data-test=promote]').click();
    await waitFor(async () => (await row(budi).getAttribute('data-role')) === 'admin', { what: 'Budi to be an admin' });

    await group.locator('[data-test=get-invite]').click();
    assert.match(await group.locator('[data-test=invite-link]').textContent(), /^https:\/\/chat\.whatsapp\.com\/\w+$/);
    await group.locator('textarea[name=description]').fill('Stok dan jadwal cabang dua');
    await group.locator('[data-test=group-about] button[type=submit]').click();
    await group.locator('[data-test=group-about] >> text=Saved').waitFor();
    await screenshot(page, '50-group');

    const info = await api('GET', `/api/v1/groups/${encodeURIComponent(jid)}`);
    assert.equal(info.data.name, 'Toko Cabang Dua');
    const roles = Object.fromEntries(info.data.participants.map((p) => [p.jid, p.role]));
    assert.equal(roles[`${sari}@s.whatsapp.net`], 'member');
    assert.equal(roles[`${budi}@s.whatsapp.net`], 'admin');
    assert.equal(info.data.description, 'Stok dan jadwal cabang dua');

    // Another group, joined by its invite link and left again.
    const arisan = '120363000000000555@g.us';
    await gateway.ctl('group', `jid=${arisan}`, 'name=Arisan RT 05', `participants:=["${dewi}@s.whatsapp.net"]`, `owner=${dewi}@s.whatsapp.net`, 'member:=false', 'invite_code=ArisanRT05');
    await page.click('[data-test=new-group]');
    await page.fill('input[name=invite]', 'https://chat.whatsapp.com/ArisanRT05');
    await page.click('form[data-test=join-group] button[type=submit]');
    await page.locator(`[data-test=group][data-jid="${arisan}"] h2 >> text=Arisan RT 05`).waitFor({ timeout: 30000 });
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('[data-test=group] [data-test=leave]');
    await page.waitForSelector('form[data-test=create-group]');
    await waitFor(async () => (await page.locator(`[data-test=groups] [data-jid="${arisan}"]`).count()) === 0, { what: 'the group left to go from the list' });
    assert.deepEqual(page.errors, [], 'no script error');

    await asIndonesianPhone(page, async (id) => {
      await id.goto(`${gateway.url}/account/main#/groups?jid=${encodeURIComponent(jid)}`);
      await id.waitForSelector('[data-test=participant-list] [data-test=role] >> text=anggota');
      await screenshot(id, '51-group-indonesian-dark-390');
      const width = await id.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `nothing scrolls sideways (${width} px)`);
      await id.click('text=Semua grup');
      await id.waitForSelector('form[data-test=create-group]');
      await screenshot(id, '52-groups-new-indonesian-dark-390');
    });
  });
});
