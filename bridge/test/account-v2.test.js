// Protocol version 2's mappings from the library's shapes: group changes, participants' result codes,
// the contact book and its storage, sticker headers, poll votes; the tests' scripted WhatsApp against the
// library.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { participantStatus } from '../lib/account.js';
import { webpSize } from '../lib/commands-v2.js';
import Database from 'better-sqlite3';
import { CONTACTS_SCHEMA, ContactBook } from '../lib/contacts.js';
import { openKeyStore } from '../lib/key-store.js';
import { FakeWhatsApp } from '../testkit/fake-wa.js';
import { switchableEndpoint } from '../testkit/loopback.js';
import { LINKED_JID, openSession } from '../testkit/session.js';
import { mapGroupUpdates, mapParticipantsUpdate } from '../lib/message-map.js';
import { readPollVote } from '../lib/polls.js';

const GROUP = '120363000000000001@g.us';
const PEER = '6281311112222@s.whatsapp.net';

describe('version 2 mappings', () => {
  it('reports group changes somebody made, not the metadata of a full group fetch', () => {
    const fetched = { id: GROUP, subject: 'Toko', announce: false, restrict: false, participants: [] };
    const changed = { id: GROUP, subject: 'Baru', author: '123456789@lid', authorPn: PEER };
    const settings = { id: GROUP, announce: true, restrict: true, author: undefined };
    assert.deepEqual(mapGroupUpdates([fetched, changed, settings]), [
      { jid: GROUP, action: 'subject', participants: [], actor: PEER },
      { jid: GROUP, action: 'announce', participants: [], actor: '' },
      { jid: GROUP, action: 'restrict', participants: [], actor: '' },
    ]);
  });

  it('reports participant changes with phone-number addresses where WhatsApp gives them', () => {
    const cases = [
      [
        {
          id: GROUP,
          action: 'add',
          author: PEER,
          participants: [{ id: '99@lid', phoneNumber: '6281311113333@s.whatsapp.net' }],
        },
        { jid: GROUP, action: 'add', participants: ['6281311113333@s.whatsapp.net'], actor: PEER },
      ],
      [
        { id: GROUP, action: 'demote', participants: ['6281311113333@s.whatsapp.net'] },
        { jid: GROUP, action: 'demote', participants: ['6281311113333@s.whatsapp.net'], actor: '' },
      ],
      [{ id: GROUP, action: 'modify', participants: [] }, null],
    ];
    for (const [change, expected] of cases) assert.deepEqual(mapParticipantsUpdate(change), expected);
  });

  it('maps the per-participant result codes', () => {
    const cases = [
      ['add', '200', 'ok'],
      ['add', '409', 'already_participant'],
      ['add', '403', 'refused'],
      ['add', '408', 'refused'],
      ['add', '404', 'not_on_whatsapp'],
      ['remove', '404', 'not_participant'],
      ['promote', '500', 'wa_500'],
    ];
    for (const [action, code, status] of cases) assert.equal(participantStatus(action, code), status, code);
  });

  it('keeps a bounded contact book, merging address-book names and push names', () => {
    const db = new Database(':memory:');
    db.exec(CONTACTS_SCHEMA);
    let clock = 0;
    const book = new ContactBook(db, { limit: 2, now: () => ++clock });
    book.merge([{ id: PEER, name: 'Budi' }]);
    book.merge([
      { id: PEER, notify: 'budi' },
      { id: GROUP, name: 'not a person' },
    ]);
    book.merge([{ id: '77@lid', phoneNumber: '6281311113333@s.whatsapp.net', verifiedName: 'Toko Sari' }]);
    assert.deepEqual(book.list(), [
      { jid: PEER, name: 'Budi', notify: 'budi', number: '6281311112222', business: false },
      { jid: '6281311113333@s.whatsapp.net', name: '', notify: '', number: '6281311113333', business: true },
    ]);
    book.merge([{ id: '6281311114444@s.whatsapp.net' }, { id: '6281311115555@s.whatsapp.net' }]);
    assert.deepEqual(
      book.list().map((c) => c.jid),
      ['6281311114444@s.whatsapp.net', '6281311115555@s.whatsapp.net'],
    );
  });

  it('keeps the contacts in the session store across restarts, and forgets them with the device', (t) => {
    const dir = mkdtempSync(join(tmpdir(), 'zelvora-contacts-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const path = join(dir, 'session.db');
    const first = openKeyStore(path);
    first.contacts.merge([{ id: PEER, name: 'Budi' }]);
    first.close();
    const again = openKeyStore(path);
    assert.deepEqual(
      again.contacts.list().map((c) => c.name),
      ['Budi'],
    );
    again.wipe();
    assert.deepEqual(again.contacts.list(), []);
    again.close();
  });

  it('reads a WebP image size from each header form and refuses other files', () => {
    const header = (chunk, fill) => {
      const bytes = Buffer.alloc(30);
      bytes.write('RIFF', 0, 'latin1');
      bytes.write('WEBP', 8, 'latin1');
      bytes.write(chunk, 12, 'latin1');
      fill(bytes);
      return bytes;
    };
    const vp8x = header('VP8X', (b) => {
      b.writeUIntLE(511, 24, 3);
      b.writeUIntLE(255, 27, 3);
    });
    const vp8l = header('VP8L', (b) => b.writeUInt32LE((100 - 1) | ((50 - 1) << 14), 21));
    const vp8 = header('VP8 ', (b) => {
      b.writeUInt16LE(320, 26);
      b.writeUInt16LE(240, 28);
    });
    assert.deepEqual(webpSize(vp8x), { width: 512, height: 256 });
    assert.deepEqual(webpSize(vp8l), { width: 100, height: 50 });
    assert.deepEqual(webpSize(vp8), { width: 320, height: 240 });
    assert.equal(webpSize(Buffer.from('\x89PNG\r\n\x1a\n'.padEnd(30, '\0'), 'latin1')), null);
  });

  it("the scripted WhatsApp of the protocol cases offers only what the library's socket offers", async (t) => {
    const endpoint = await switchableEndpoint('hold');
    const dir = mkdtempSync(join(tmpdir(), 'zelvora-socket-'));
    const { session } = await openSession(join(dir, 'session.db'), { linked: true, wsUrl: endpoint.url });
    t.after(async () => {
      await session.shutdown();
      endpoint.stop();
      rmSync(dir, { recursive: true, force: true });
    });
    const connecting = session.connect().catch(() => {});
    const real = session.sock;
    const fake = new FakeWhatsApp().makeSocket({ auth: { creds: { me: { id: LINKED_JID } } } });
    for (const [name, value] of Object.entries(fake)) {
      if (typeof value === 'function') assert.equal(typeof real[name], 'function', name);
    }
    await session.disconnect();
    await connecting;
  });

  it('reads a vote whose encryption names voter and creator by LID', () => {
    const ownLid = '111111111111111@lid';
    const voterLid = '222222222222222@lid';
    const pollId = '3EB0AAAAAAAAAAAAAAAAAA';
    const secret = Buffer.alloc(32, 7);
    const poll = {
      key: { remoteJid: GROUP, fromMe: true, id: pollId },
      message: {
        messageContextInfo: { messageSecret: secret },
        pollCreationMessageV3: { name: 'Q', options: [{ optionName: 'a' }, { optionName: 'b' }] },
      },
    };
    // A client that encrypted with the LID forms of both.
    const world = new FakeWhatsApp({ ownJid: ownLid });
    world.sent.push({
      id: pollId,
      to: GROUP,
      message: { messageContextInfo: { messageSecret: secret.toString('base64') } },
    });
    const update = world.vote(voterLid, { poll_id: pollId, selected: ['b'] });
    const msg = { key: { remoteJid: GROUP, participant: voterLid, participantAlt: PEER, id: 'V1' } };
    const read = (ownJids, found = poll) =>
      readPollVote(msg, { pollUpdateMessage: update }, { findPoll: () => found, ownJids });
    assert.deepEqual(read([LINKED_JID, ownLid]), { poll_id: pollId, selected: ['b'] });
    assert.deepEqual(read([LINKED_JID]), { poll_id: pollId, selected: null });
    assert.deepEqual(read([LINKED_JID, ownLid], null), { poll_id: pollId, selected: null });
  });
});
