// Connection ownership: once a linked device was logged in, the bridge keeps the connection up by itself.
// Real library sockets run against a loopback endpoint that a test switches between closing connections,
// holding them, and answering the upgrade with an HTTP status; only the login itself is reported in
// place of WhatsApp (the endpoint cannot complete WhatsApp's handshake).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { connectionError } from '../lib/errors.js';
import { isPaired, openKeyStore } from '../lib/key-store.js';
import { BridgeProcess, openArgs } from '../testkit/bridge-process.js';
import { switchableEndpoint } from '../testkit/loopback.js';
import { LINKED_JID, linkStore, openSession, reportOpen, until } from '../testkit/session.js';

const dir = mkdtempSync(join(tmpdir(), 'zelvora-reconnect-'));
after(() => rmSync(dir, { recursive: true, force: true }));
let serial = 0;
const freshPath = () => join(dir, `session-${++serial}.db`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const named = (events, name) => events.filter((e) => e.name === name).map((e) => e.data);

/**
 * A linked session connected through `endpoint` (held open, login reported). The back-off starts at
 * 40 ms and doubles to 200 ms; the jitter is pinned to its top so the delays are exact.
 */
async function connectedSession(t, endpoint, backoff = {}) {
  const path = freshPath();
  const { session, events } = await openSession(path, {
    linked: true,
    wsUrl: endpoint.url,
    backoff: { baseMs: 40, maxMs: 200, healthyAfterMs: 60000, ...backoff },
    random: () => 1 - Number.EPSILON,
  });
  t.after(async () => {
    await session.shutdown();
    endpoint.stop();
  });
  endpoint.mode = 'hold';
  const connecting = session.connect();
  await until(() => endpoint.held.length === 1, 'the first connection');
  reportOpen(session);
  await connecting;
  assert.deepEqual(events, [{ name: 'connected', data: { jid: LINKED_JID, push_name: 'Toko' } }]);
  return { session, events, path };
}

describe('keeping the connection up', () => {
  it('reconnects after drops with growing delays, reports connected, and starts over once healthy', async (t) => {
    const endpoint = await switchableEndpoint();
    const { session, events } = await connectedSession(t, endpoint, { healthyAfterMs: 300 });

    endpoint.mode = 'close';
    endpoint.dropHeld();
    await until(() => named(events, 'disconnected').length >= 5, 'five failed attempts');
    const drops = named(events, 'disconnected');
    assert.deepEqual(
      drops.slice(0, 5).map((d) => d.retry_in_s),
      [0.04, 0.08, 0.16, 0.2, 0.2],
    );
    for (const drop of drops) {
      assert.equal(drop.retryable, true);
      assert.equal(typeof drop.code, 'number');
      assert.equal(typeof drop.reason, 'string');
    }
    assert.ok(endpoint.attempts >= 5);

    // While reconnecting, commands fail at once instead of waiting for the connection.
    const started = Date.now();
    await assert.rejects(session.send(LINKED_JID, { text: 'x' }), (err) => err.code === 'not_connected');
    await assert.rejects(session.connect(), (err) => err.code === 'not_connected');
    await assert.rejects(session.groupInfo('120363041234567890@g.us'), (err) => err.code === 'not_connected');
    assert.ok(Date.now() - started < 100);
    assert.equal(session.status().connected, false);

    endpoint.mode = 'hold';
    await until(() => endpoint.held.length === 1, 'a reconnect that holds');
    reportOpen(session);
    assert.deepEqual(events.at(-1), { name: 'connected', data: { jid: LINKED_JID, push_name: 'Toko' } });
    assert.equal(session.status().logged_in, true);

    // Open longer than the healthy period: the next drop is retried after the first delay again.
    await sleep(350);
    const before = events.length;
    endpoint.dropHeld();
    await until(() => events.length > before, 'the next drop');
    assert.equal(events[before].name, 'disconnected');
    assert.equal(events[before].data.retry_in_s, 0.04);
  });

  it('retries an HTTP 401 answer to the upgrade and keeps the linked device', async (t) => {
    const endpoint = await switchableEndpoint();
    const { session, events, path } = await connectedSession(t, endpoint);
    endpoint.mode = 401;
    endpoint.dropHeld();
    await until(
      () => named(events, 'disconnected').filter((d) => d.code === 'http_401').length >= 2,
      'two 401 answers',
    );
    for (const drop of named(events, 'disconnected')) {
      assert.equal(drop.retryable, true);
      assert.ok(drop.retry_in_s > 0);
    }
    assert.equal(named(events, 'logged_out').length, 0);
    assert.equal(session.isPaired(), true);
    await session.disconnect();
    const onDisk = openKeyStore(path);
    t.after(() => onDisk.close());
    assert.equal(isPaired(onDisk.creds), true);
  });

  const finalCloses = [
    [401, ['logged_out', 'disconnected'], false],
    [403, ['disconnected'], true],
    [411, ['disconnected'], true],
    [440, ['disconnected'], true],
  ];
  for (const [code, names, keepsDevice] of finalCloses) {
    it(`does not reconnect after a close ${code}`, async (t) => {
      const endpoint = await switchableEndpoint();
      const { session, events } = await connectedSession(t, endpoint);
      await session.sock.end(connectionError(`closed with ${code}`, code));
      await until(() => events.length > 1, 'the close');
      await sleep(300); // several back-off periods
      const after = events.slice(1);
      assert.deepEqual(
        after.map((e) => e.name),
        names,
      );
      const final = after.at(-1).data;
      assert.equal(final.code, code);
      assert.equal(final.retryable, false);
      assert.equal('retry_in_s' in final, false);
      assert.equal(endpoint.attempts, 1, 'no new connection');
      assert.equal(session.isPaired(), keepsDevice);
    });
  }

  it('disconnect stops reconnecting, whether a retry is pending or under way', async (t) => {
    for (const pendingMode of ['close', 'hold']) {
      const endpoint = await switchableEndpoint();
      const { session, events } = await connectedSession(t, endpoint, { baseMs: 60 });
      endpoint.mode = pendingMode;
      endpoint.dropHeld();
      await until(() => named(events, 'disconnected').length >= 1, 'the drop');
      if (pendingMode === 'hold') await until(() => endpoint.held.length === 1, 'a reconnect under way');
      assert.deepEqual(await session.disconnect(), {});
      const attempts = endpoint.attempts;
      const seen = events.length;
      await sleep(400);
      assert.equal(endpoint.attempts, attempts, `${pendingMode}: no attempt after disconnect`);
      assert.ok(
        events
          .slice(seen)
          .every((e) => e.name === 'disconnected' && e.data.reason === 'disconnected on request'),
        JSON.stringify(events.slice(seen)),
      );
      assert.equal(session.status().connected, false);
    }
  });
});

describe('the bridge process with a linked device behind a proxy answering 401', () => {
  it('fails the connect with http_401, retryable, and keeps the device', async (t) => {
    const endpoint = await switchableEndpoint(401);
    t.after(() => endpoint.stop());
    const path = freshPath();
    linkStore(path);
    const bridge = await BridgeProcess.start({ ZELVORA_BRIDGE_WS_URL: endpoint.url });
    t.after(() => bridge.kill());
    assert.deepEqual((await bridge.request('open', openArgs(path))).result, {
      paired: true,
      jid: LINKED_JID,
    });
    const reply = await bridge.request('connect');
    assert.equal(reply.error.code, 'http_401');
    const disconnected = await bridge.waitEvent('disconnected');
    assert.equal(disconnected.code, 'http_401');
    assert.equal(disconnected.retryable, true);
    assert.equal(bridge.events('logged_out').length, 0);
    assert.deepEqual((await bridge.request('open', openArgs(path))).result, {
      paired: true,
      jid: LINKED_JID,
    });
    assert.deepEqual(await bridge.close(), { code: 0, signal: null });
  });
});
