// Send outcomes: a send is answered after WhatsApp's server ack, a refusal (NACK) is `wa_<code>`, no ack
// in time is `acked: false`, and a later refusal arrives as an error receipt. The library socket is real
// (held open by a loopback endpoint); the relay to WhatsApp and WhatsApp's ack frames are played here:
// acks enter through the socket's own frame dispatch, as decoded frames do.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { makeCommands } from '../lib/commands.js';
import { toProtocolError } from '../lib/errors.js';
import { openKeyStore } from '../lib/key-store.js';
import { switchableEndpoint } from '../testkit/loopback.js';
import { openSession, reportOpen, until } from '../testkit/session.js';

const dir = mkdtempSync(join(tmpdir(), 'zelvora-send-'));
after(() => rmSync(dir, { recursive: true, force: true }));
let serial = 0;
const TO = '6281311112222@s.whatsapp.net';
const GROUP = '120363041234567890@g.us';
const ID = '3EB0A1B2C3D4E5F6A7B8C9';

/** A server ack frame for message `id`, a refusal when `error` is given. */
const ackFrame = (id, error, from = TO) => ({
  tag: 'ack',
  attrs: { class: 'message', id, from, t: '1765000000', ...(error ? { error } : {}) },
});

/**
 * A linked, logged-in session whose relay answers like WhatsApp: `answer(id)` returns the ack frame to
 * deliver right after the message left (or null for none). Returns the session, its events and the relayed
 * sends.
 */
async function onlineSession(t, { answer = (id) => ackFrame(id), ackWaitMs = 200, ...options } = {}) {
  const endpoint = await switchableEndpoint('hold');
  const path = join(dir, `session-${++serial}.db`);
  const { session, events } = await openSession(path, {
    linked: true,
    wsUrl: endpoint.url,
    ackWaitMs,
    ...options,
  });
  t.after(async () => {
    await session.shutdown();
    endpoint.stop();
  });
  const connecting = session.connect();
  await until(() => endpoint.held.length === 1, 'the connection');
  reportOpen(session);
  await connecting;
  events.length = 0;
  const relayed = [];
  const sock = session.sock;
  sock.sendMessage = async (jid, content, options) => {
    relayed.push({ jid, content, options });
    const sent = {
      key: { remoteJid: jid, fromMe: true, id: options.messageId },
      message: { extendedTextMessage: { text: content.text } },
      messageTimestamp: 1765000123,
    };
    const frame = answer(options.messageId, jid);
    if (frame) setImmediate(() => sock.ws.emit('CB:ack,class:message', frame));
    return sent;
  };
  return { session, events, relayed, path, sock };
}

describe('send outcomes', () => {
  it('answers after the server ack, under the id the engine gave', async (t) => {
    const { session, relayed } = await onlineSession(t);
    const result = await session.send(TO, { text: 'halo' }, { messageId: ID });
    assert.deepEqual(result, { message_id: ID, timestamp: 1765000123, acked: true });
    assert.equal(relayed[0].options.messageId, ID);
    assert.ok(relayed[0].options.mediaUploadTimeoutMs > 0);
  });

  it('makes an id the way WhatsApp Web does when none is given', async (t) => {
    const { session } = await onlineSession(t);
    const result = await session.send(TO, { text: 'halo' });
    assert.match(result.message_id, /^3EB0[0-9A-F]{18}$/);
    assert.equal(result.acked, true);
  });

  it('reports a refusal as wa_<code>, once: no error receipt follows for it', async (t) => {
    const { session, events } = await onlineSession(t, { answer: (id) => ackFrame(id, '463') });
    await assert.rejects(
      session.send(TO, { text: 'halo' }, { messageId: ID }),
      (err) => err.code === 'wa_463',
    );
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual(
      events.filter((e) => e.name === 'receipt'),
      [],
    );
  });

  it('answers acked:false when no ack comes in time; a later refusal arrives as an error receipt', async (t) => {
    const { session, events, sock } = await onlineSession(t, { answer: () => null, ackWaitMs: 80 });
    const started = Date.now();
    assert.deepEqual(await session.send(TO, { text: 'halo' }, { messageId: ID }), {
      message_id: ID,
      timestamp: 1765000123,
      acked: false,
    });
    assert.ok(Date.now() - started >= 75);
    sock.ws.emit('CB:ack,class:message', ackFrame(ID, '479'));
    await until(() => events.some((e) => e.name === 'receipt'), 'the error receipt');
    const receipt = events.find((e) => e.name === 'receipt').data;
    assert.equal(receipt.chat, TO);
    assert.deepEqual(receipt.message_ids, [ID]);
    assert.equal(receipt.type, 'error');
    assert.equal(receipt.code, '479');
    assert.ok(receipt.timestamp > 0);
  });

  it('answers acked:false at once when the connection goes while waiting for the ack', async (t) => {
    const { session, sock } = await onlineSession(t, { answer: () => null, ackWaitMs: 5000 });
    const sending = session.send(TO, { text: 'halo' }, { messageId: ID });
    await until(() => session.acks.pending.size === 1, 'the send to wait for its ack');
    const started = Date.now();
    sock.ws.emit('close');
    await sock.end(undefined);
    assert.equal((await sending).acked, false);
    assert.ok(Date.now() - started < 2000);
  });

  it('files media failures: transient ones as upload_failed, permanent ones as what they are', async (t) => {
    const { session, sock } = await onlineSession(t);
    const boom = (message, statusCode, data) =>
      Object.assign(new Error(message), { isBoom: true, output: { statusCode }, data });
    const cases = [
      [boom('Media upload failed on all hosts', 500), 'upload_failed'],
      [boom('Timed Out', 408), 'upload_failed'],
      [Object.assign(new TypeError('fetch failed'), { cause: { code: 'ECONNRESET' } }), 'upload_failed'],
      [Object.assign(new Error("ENOENT: no such file, open '/x.jpg'"), { code: 'ENOENT' }), 'bad_request'],
      [boom('forbidden', 500, 403), 'wa_403'],
    ];
    for (const [failure, code] of cases) {
      sock.sendMessage = async () => {
        throw failure;
      };
      await assert.rejects(
        session.send(TO, { image: { url: '/x.jpg' } }, { isMedia: true }),
        (err) => toProtocolError(err).code === code,
        failure.message,
      );
    }
  });

  it('keeps sent messages in the session store, for retry requests after a restart', async (t) => {
    const { session, path } = await onlineSession(t);
    await session.send(TO, { text: 'tagihan bulan ini' }, { messageId: ID });
    await session.shutdown();
    const reopened = openKeyStore(path);
    t.after(() => reopened.close());
    assert.equal(reopened.sent.get(ID).extendedTextMessage.text, 'tagihan bulan ini');
  });
});

describe('group metadata cache', () => {
  it('fetches a group once for many sends, again after a group or participant update', async (t) => {
    const { session, sock } = await onlineSession(t);
    let fetched = 0;
    sock.groupMetadata = async (jid) => {
      fetched += 1;
      return { id: jid, subject: 'Pelanggan', participants: [{ id: '6281311112222@s.whatsapp.net' }] };
    };
    const sendToGroup = () => session.send(GROUP, { text: 'halo' }, {});
    await sendToGroup();
    await sendToGroup();
    assert.equal((await session.groupInfo(GROUP)).name, 'Pelanggan');
    assert.equal(fetched, 1);
    sock.ev.emit('groups.update', [{ id: GROUP, subject: 'Baru' }]);
    await sendToGroup();
    assert.equal(fetched, 2);
    sock.ev.emit('group-participants.update', { id: GROUP, participants: [], action: 'add' });
    await sendToGroup();
    assert.equal(fetched, 3);
  });

  it('refuses a send to a group the account is not in, without sending', async (t) => {
    const { session, sock, relayed } = await onlineSession(t);
    sock.groupMetadata = async () => {
      throw Object.assign(new Error('forbidden'), { isBoom: true, output: { statusCode: 500 }, data: 403 });
    };
    await assert.rejects(session.send(GROUP, { text: 'halo' }, {}), (err) => err.code === 'not_in_group');
    assert.deepEqual(relayed, []);
  });
});

describe('command deadlines and arguments', () => {
  it('answers timeout before the engine would give up, for queries and sends', async (t) => {
    const { session, sock } = await onlineSession(t);
    sock.sendMessage = () => new Promise(() => {}); // WhatsApp never answers
    sock.groupMetadata = () => new Promise(() => {});
    const commands = makeCommands(session, { queryMs: 50, sendMs: 80 });
    for (const [cmd, args] of [
      ['send_text', { to: TO, text: 'halo', message_id: ID }],
      ['group_info', { jid: GROUP }],
    ]) {
      await assert.rejects(commands[cmd](args), (err) => err.code === 'timeout', cmd);
    }
    sock.groupFetchAllParticipating = () => new Promise(() => {});
    const v2 = makeCommands(session, { queryMs: 50, sendMs: 80 }, { protocol: 2 });
    for (const [cmd, args] of [
      ['send_poll', { to: TO, name: 'Lunch?', options: ['rice', 'noodles'] }],
      ['send_location', { to: TO, latitude: -6.2, longitude: 106.8 }],
      ['groups_list', {}],
      ['group_info', { jid: GROUP }],
    ]) {
      await assert.rejects(v2[cmd](args), (err) => err.code === 'timeout', cmd);
    }
  });

  it('takes only message ids of the form WhatsApp Web uses', async (t) => {
    const { session } = await onlineSession(t);
    const commands = makeCommands(session);
    for (const bad of [
      '3eb0a1b2c3d4e5f6a7b8c9',
      '3EB0A1B2',
      'ABCDA1B2C3D4E5F6A7B8C9',
      '3EB0A1B2C3D4E5F6A7B8C9X',
      42,
    ]) {
      await assert.rejects(
        commands.send_text({ to: TO, text: 'halo', message_id: bad }),
        (err) => err.code === 'bad_request',
        String(bad),
      );
    }
    assert.equal((await commands.send_text({ to: TO, text: 'halo', message_id: ID })).message_id, ID);
  });
});
