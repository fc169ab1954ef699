// Message and receipt mapping from recorded message shapes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { mapGroupMetadata, mapGroupReceipts, mapMessage, mapStatusUpdates } from '../lib/message-map.js';
import { pictureId } from '../lib/wa-session.js';
import { RecentMessages } from '../lib/recent-messages.js';

const fixtures = JSON.parse(readFileSync(new URL('./fixtures/messages.json', import.meta.url), 'utf8'));

// Fixtures keep bytes as base64 text; the library hands them over as Buffers.
const BYTES_FIELDS = new Set(['mediaKey', 'jpegThumbnail', 'axolotlSenderKeyDistributionMessage']);
function withBuffers(value) {
  if (Array.isArray(value)) return value.map(withBuffers);
  if (!value || typeof value !== 'object') return value;
  return Object.fromEntries(
    Object.entries(value).map(([k, v]) => [
      k,
      BYTES_FIELDS.has(k) && typeof v === 'string' ? Buffer.from(v, 'base64') : withBuffers(v),
    ]),
  );
}

// The shape of the Long values protobuf decoding produces for 64-bit fields.
const long64 = (n) => ({
  low: (n % 2 ** 32) | 0,
  high: Math.floor(n / 2 ** 32) | 0,
  unsigned: true,
  toNumber: () => n,
});

const dig = (obj, path) => path.split('.').reduce((o, k) => o?.[k], obj);

describe('message events from received messages', () => {
  for (const { name, msg, expect } of fixtures.cases) {
    it(name, () => {
      const event = mapMessage(withBuffers(msg), fixtures.own_jid);
      assert.ok(event, 'the message is passed on');
      const { message_has: messageHas, ...fields } = expect;
      for (const [field, value] of Object.entries(fields)) {
        assert.deepEqual(event[field], value, `field ${field}`);
      }
      for (const [path, value] of Object.entries(messageHas ?? {})) {
        assert.deepEqual(dig(event.message, path), value, `message.${path}`);
      }
      // The event crosses the pipe as one JSON line: it must survive the round trip unchanged.
      assert.deepEqual(JSON.parse(JSON.stringify(event)), event);
      assert.equal(event.raw.key.id, msg.key.id);
      for (const altField of ['remoteJidAlt', 'participantAlt']) {
        assert.equal(event.raw.key[altField], msg.key[altField], `raw.key keeps ${altField}`);
      }
    });
  }

  for (const { name, msg } of fixtures.ignored) {
    it(`passes over: ${name}`, () => {
      assert.equal(mapMessage(withBuffers(msg), fixtures.own_jid), null);
    });
  }

  it('reads 64-bit timestamps and sizes given as Long values', () => {
    const event = mapMessage(
      {
        key: { remoteJid: '6281311112222@s.whatsapp.net', id: 'LONG01' },
        messageTimestamp: long64(1765000900),
        message: {
          documentMessage: { mimetype: 'text/csv', fileName: 'a.csv', fileLength: long64(5000000000) },
        },
      },
      fixtures.own_jid,
    );
    assert.equal(event.timestamp, 1765000900);
    assert.equal(event.media.file_length, 5000000000);
    assert.equal(event.message.documentMessage.fileLength, 5000000000);
  });

  it('still passes on a message whose content the protobuf schema rejects', () => {
    const event = mapMessage(
      {
        key: { remoteJid: '6281311112222@s.whatsapp.net', id: 'ODD01' },
        message: { conversation: 'x', imageMessage: 'not an object' },
      },
      fixtures.own_jid,
    );
    assert.equal(event.message.conversation, 'x');
  });
});

describe('receipt events', () => {
  it('groups one-to-one status updates by chat and kind (refusals also by code), ignoring the rest', () => {
    const key = (id, remoteJid = '6281311112222@s.whatsapp.net') => ({ remoteJid, id, fromMe: true });
    const events = mapStatusUpdates(
      [
        { key: key('A'), update: { status: 3, messageTimestamp: 1765001000 } },
        { key: key('B'), update: { status: 3, messageTimestamp: 1765001005 } },
        { key: key('A'), update: { status: 4, messageTimestamp: 1765001010 } },
        { key: key('C', '6285677778888:4@s.whatsapp.net'), update: { status: 5 } },
        { key: key('D'), update: { status: 2 } }, // server ack: not a receipt
        { key: key('E'), update: { message: null } }, // deletion, not a receipt
        { key: key('R1'), update: { status: 0, messageStubParameters: ['463'] } }, // refusals
        { key: key('R2'), update: { status: 0, messageStubParameters: ['463'] } },
        { key: key('R3'), update: { status: 0, messageStubParameters: ['479'] } },
      ],
      1765009999,
    );
    assert.deepEqual(events, [
      {
        chat: '6281311112222@s.whatsapp.net',
        message_ids: ['A', 'B'],
        type: 'delivered',
        timestamp: 1765001005,
      },
      { chat: '6281311112222@s.whatsapp.net', message_ids: ['A'], type: 'read', timestamp: 1765001010 },
      { chat: '6285677778888@s.whatsapp.net', message_ids: ['C'], type: 'played', timestamp: 1765009999 },
      {
        chat: '6281311112222@s.whatsapp.net',
        message_ids: ['R1', 'R2'],
        type: 'error',
        timestamp: 1765009999,
        code: '463',
      },
      {
        chat: '6281311112222@s.whatsapp.net',
        message_ids: ['R3'],
        type: 'error',
        timestamp: 1765009999,
        code: '479',
      },
    ]);
  });

  it('maps group receipts by which time the participant reported', () => {
    const key = (id) => ({ remoteJid: '120363041234567890@g.us', id, fromMe: true });
    const events = mapGroupReceipts([
      { key: key('G1'), receipt: { userJid: 'a@s.whatsapp.net', receiptTimestamp: 1765002000 } },
      { key: key('G1'), receipt: { userJid: 'b@s.whatsapp.net', readTimestamp: 1765002100 } },
      { key: key('G2'), receipt: { userJid: 'a@s.whatsapp.net', receiptTimestamp: 1765002050 } },
    ]);
    assert.deepEqual(events, [
      {
        chat: '120363041234567890@g.us',
        message_ids: ['G1', 'G2'],
        type: 'delivered',
        timestamp: 1765002050,
      },
      { chat: '120363041234567890@g.us', message_ids: ['G1'], type: 'read', timestamp: 1765002100 },
    ]);
  });
});

describe('query results', () => {
  it('lists group participants by phone number where WhatsApp gives one', () => {
    // Group metadata as the library parses it, for a group addressed by LID and one by phone number.
    const lidGroup = {
      id: '120363041234567890@g.us',
      subject: 'Pelanggan Setia',
      addressingMode: 'lid',
      participants: [
        { id: '187654321012345@lid', phoneNumber: '6285677778888@s.whatsapp.net', admin: 'superadmin' },
        { id: '99887766554433@lid', phoneNumber: '6281399990000@s.whatsapp.net', admin: 'admin' },
        { id: '11223344556677@lid', admin: null },
      ],
    };
    assert.deepEqual(mapGroupMetadata(lidGroup), {
      jid: '120363041234567890@g.us',
      name: 'Pelanggan Setia',
      participants: [
        { jid: '6285677778888@s.whatsapp.net', lid: '187654321012345@lid', admin: true },
        { jid: '6281399990000@s.whatsapp.net', lid: '99887766554433@lid', admin: true },
        { jid: '11223344556677@lid', lid: '11223344556677@lid', admin: false },
      ],
    });
    const pnGroup = {
      id: '6281311112222-1600000000@g.us',
      participants: [{ id: '6281311112222@s.whatsapp.net', lid: '187654321012345@lid', admin: null }],
    };
    assert.deepEqual(mapGroupMetadata(pnGroup), {
      jid: '6281311112222-1600000000@g.us',
      name: '',
      participants: [{ jid: '6281311112222@s.whatsapp.net', lid: '187654321012345@lid', admin: false }],
    });
  });

  it('names a profile picture by its file, which changes with the picture', () => {
    const url = (file) =>
      `https://pps.whatsapp.net/v/t61.24694-24/${file}?ccb=11-4&oh=01_Q5Aa&oe=6790ABCD&_nc_sid=5e03e0&_nc_cat=1`;
    assert.equal(pictureId(url('473402379_1234567890_5678_n.jpg')), '473402379_1234567890_5678_n');
    assert.notEqual(pictureId(url('473402379_1234567890_5678_n.jpg')), pictureId(url('48000001_99_1_n.jpg')));
  });
});

describe('recent-message cache', () => {
  it('keeps the newest messages up to its capacity, refreshing re-seen ones', () => {
    const cache = new RecentMessages(3);
    const msg = (id) => ({ key: { id }, message: { conversation: id } });
    for (const id of ['a', 'b', 'c']) cache.remember(msg(id));
    cache.remember(msg('a')); // seen again: now the youngest
    cache.remember(msg('d'));
    assert.equal(cache.size, 3);
    assert.equal(cache.get('b'), undefined, 'oldest evicted');
    for (const id of ['a', 'c', 'd']) assert.ok(cache.get(id), `${id} kept`);
    cache.remember({ key: { id: 'stub' } }); // nothing to download from: not kept
    assert.equal(cache.get('stub'), undefined);
  });
});
