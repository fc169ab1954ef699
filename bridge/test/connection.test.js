// Connection failures against loopback endpoints that stand in for WhatsApp's websocket: each must end
// in a clean error reply and events, with the bridge still serving requests afterwards.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer as createTcpServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { isPaired, openKeyStore } from '../lib/key-store.js';
import { BridgeProcess, IDLE_STATUS, openArgs } from '../testkit/bridge-process.js';
import { listen, refusingUpgrade, websocketServer } from '../testkit/loopback.js';
import { openSession, until } from '../testkit/session.js';

const dir = mkdtempSync(join(tmpdir(), 'zelvora-connection-'));
after(() => rmSync(dir, { recursive: true, force: true }));
let serial = 0;
const freshPath = () => join(dir, `session-${++serial}.db`);

// Each endpoint fails the connection differently; `code` is the close status the bridge must report.
const ENDPOINTS = [
  {
    name: 'port that refuses connections',
    code: 408,
    async start() {
      const server = createTcpServer();
      const port = await listen(server);
      await new Promise((resolve) => server.close(resolve));
      return { port, stop: () => {} };
    },
  },
  {
    name: 'server that drops the connection at once',
    code: 408,
    server: () => createTcpServer((socket) => socket.destroy()),
  },
  {
    name: 'websocket that closes right after the upgrade',
    code: 428,
    server: () => websocketServer((socket) => socket.end(Buffer.from([0x88, 0x02, 0x03, 0xe8]))),
  },
  {
    name: 'websocket that answers the handshake with garbage',
    code: 428,
    server: () =>
      websocketServer((socket) => {
        socket.once('data', () => {
          const garbage = Buffer.alloc(40, 0xab);
          socket.write(Buffer.concat([Buffer.from([0x82, garbage.length]), garbage]));
          setTimeout(() => socket.destroy(), 200);
        });
      }),
  },
  {
    name: 'HTTP server refusing the upgrade with 403',
    code: 'http_403',
    server: () => refusingUpgrade(403),
  },
  {
    name: 'HTTP server refusing the upgrade with 401',
    code: 'http_401',
    server: () => refusingUpgrade(401),
  },
];

async function startEndpoint(endpoint) {
  if (endpoint.start) return endpoint.start();
  const server = endpoint.server();
  const port = await listen(server);
  return { port, stop: () => server.close() };
}

describe('connection failures against loopback endpoints', () => {
  for (const endpoint of ENDPOINTS) {
    it(`${endpoint.name}: error reply, disconnected event, bridge keeps serving`, async (t) => {
      const { port, stop } = await startEndpoint(endpoint);
      t.after(stop);
      const bridge = await BridgeProcess.start({ ZELVORA_BRIDGE_WS_URL: `ws://127.0.0.1:${port}/ws/chat` });
      t.after(() => bridge.kill());
      await bridge.request('open', openArgs(freshPath()));

      const reply = await bridge.request('connect');
      assert.equal(reply.ok, false);
      assert.match(reply.error.code, /^(not_connected|wa_\d+|http_\d+)$/);
      if (typeof endpoint.code === 'string') assert.equal(reply.error.code, endpoint.code);
      const disconnected = await bridge.waitEvent('disconnected');
      assert.equal(disconnected.code, endpoint.code, disconnected.reason);
      // Every one of these is worth another try; a first connect that fails is not retried by itself.
      assert.equal(disconnected.retryable, true);
      assert.equal('retry_in_s' in disconnected, false);
      assert.equal(typeof disconnected.reason, 'string');

      assert.equal((await bridge.request('ping')).ok, true);
      assert.deepEqual((await bridge.request('status')).result, IDLE_STATUS);
      assert.deepEqual(await bridge.close(), { code: 0, signal: null });
      assert.equal(
        bridge.lines.every((line) => line.startsWith('{')),
        true,
      );
    });
  }

  it('a QR pairing request that cannot connect ends with qr_closed, again and again', async (t) => {
    const { port, stop } = await startEndpoint(ENDPOINTS[0]);
    t.after(stop);
    const bridge = await BridgeProcess.start({ ZELVORA_BRIDGE_WS_URL: `ws://127.0.0.1:${port}/ws/chat` });
    t.after(() => bridge.kill());
    await bridge.request('open', openArgs(freshPath()));
    for (let attempt = 0; attempt < 3; attempt++) {
      const reply = await bridge.request('pair_qr');
      assert.equal(reply.ok, false);
      await bridge.waitEvent('qr_closed', { skip: attempt });
      await bridge.waitEvent('disconnected', { skip: attempt });
    }
    assert.equal(bridge.events('qr').length, 0);
    assert.equal((await bridge.request('ping')).ok, true);
    assert.deepEqual(await bridge.close(), { code: 0, signal: null });
  });
});

describe('close handling', () => {
  const boom = (statusCode) =>
    Object.assign(new Error(`closed with ${statusCode}`), { isBoom: true, output: { statusCode } });
  let refusingUrl;
  let holding;
  let holdingUrl;
  const heldSockets = [];
  before(async () => {
    const { port } = await startEndpoint(ENDPOINTS[0]);
    refusingUrl = `ws://127.0.0.1:${port}/ws/chat`;
    // Accepts and never answers: the connection stays pending while a test plays WhatsApp's part.
    holding = createTcpServer((socket) => heldSockets.push(socket));
    holdingUrl = `ws://127.0.0.1:${await listen(holding)}/ws/chat`;
  });
  after(() => {
    holding.close();
    for (const socket of heldSockets) socket.destroy();
  });

  async function sessionWith({ linked = false, wsUrl = refusingUrl } = {}) {
    const path = freshPath();
    return { ...(await openSession(path, { linked, wsUrl })), path };
  }

  const closeWith = (session, statusCode) =>
    session.onConnectionUpdate({ connection: 'close', lastDisconnect: { error: boom(statusCode) } });

  it('reconnects once, silently, when WhatsApp asks for a restart; a second restart request is reported', async (t) => {
    const { session, events } = await sessionWith({ linked: true });
    t.after(() => session.shutdown());
    session.startSocket();
    const first = session.sock;

    closeWith(session, 515);
    const second = session.sock;
    assert.ok(second && second !== first, 'a new connection replaces the closed one');
    assert.deepEqual(events, [], 'the restart is not reported');

    closeWith(session, 515);
    assert.equal(session.sock, null, 'no second automatic reconnect');
    assert.deepEqual(events, [
      {
        name: 'disconnected',
        data: { code: 515, reason: 'restart required: closed with 515', retryable: true },
      },
    ]);

    // The dropped sockets still fail against the refusing port later; nothing of theirs may surface.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(events.length, 1);
  });

  it('QR pairing as WhatsApp drives it: codes, paired, one restart, connected', async (t) => {
    const { session, events } = await sessionWith({ wsUrl: holdingUrl });
    t.after(() => session.shutdown());
    const connecting = session.connect();
    const update = (u) => session.onConnectionUpdate(u);

    update({ qr: '2@first-ref' }); // the socket is up for pairing: connect is answered
    await connecting;
    assert.deepEqual(session.status(), {
      connected: true,
      logged_in: false,
      jid: null,
      last_connected_at: null,
    });
    assert.deepEqual(events, [], 'no QR code is shown before pair_qr');

    await session.pairQr();
    await new Promise((resolve) => setImmediate(resolve));
    update({ qr: '2@second-ref' });
    assert.deepEqual(
      events.map((e) => [e.name, e.data.code, e.data.timeout_s ?? e.data.reason]),
      [
        ['qr', '2@first-ref', 60],
        ['qr', '2@second-ref', 20],
      ],
    );

    // The phone scanned: the library stores the new identity, then WhatsApp restarts the connection.
    session.store.creds.me = { id: '6281200000001:9@s.whatsapp.net', name: 'Toko Maju' };
    session.store.creds.account = { details: Buffer.alloc(3) };
    update({ isNewLogin: true, qr: undefined });
    const before = session.sock;
    closeWith(session, 515);
    assert.ok(session.sock && session.sock !== before, 'reconnected on its own');
    update({ connection: 'open' });

    assert.deepEqual(
      events.slice(2).map((e) => [e.name, e.data]),
      [
        ['paired', { jid: '6281200000001@s.whatsapp.net' }],
        ['connected', { jid: '6281200000001@s.whatsapp.net', push_name: 'Toko Maju' }],
      ],
    );
    const status = session.status();
    assert.equal(status.logged_in, true);
    assert.equal(status.jid, '6281200000001@s.whatsapp.net');
    assert.ok(Date.parse(status.last_connected_at) > 0);
    await assert.rejects(session.pairQr(), (err) => err.code === 'bad_request', 'already linked');
  });

  it('on a WhatsApp close 401 forgets the device and reports logged_out, then a final disconnected', async (t) => {
    const { session, events, path } = await sessionWith({ linked: true });
    t.after(() => session.shutdown());
    assert.equal(session.isPaired(), true);
    session.startSocket();
    closeWith(session, 401);
    assert.deepEqual(
      events.map((e) => [e.name, e.data.code, e.data.retryable]),
      [
        ['logged_out', undefined, undefined],
        ['disconnected', 401, false],
      ],
    );
    assert.equal(session.isPaired(), false);
    const onDisk = openKeyStore(`${path}`);
    t.after(() => onDisk.close());
    assert.equal(isPaired(onDisk.creds), false);
  });

  it('reports every other close once with its code and whether retrying helps', async (t) => {
    const expected = { 403: false, 408: true, 411: false, 428: true, 440: false, 500: true, 503: true };
    for (const [code, retryable] of Object.entries(expected)) {
      const { session, events } = await sessionWith({ linked: true });
      t.after(() => session.shutdown());
      session.startSocket();
      closeWith(session, Number(code));
      assert.equal(events.length, 1, `close ${code}`);
      assert.equal(events[0].name, 'disconnected');
      assert.equal(events[0].data.code, Number(code));
      assert.equal(events[0].data.retryable, retryable, `close ${code}`);
      assert.equal(session.isPaired(), true, `close ${code} keeps the device`);
    }
  });

  it('a connect waiting on a restarted connection is answered by the final outcome', async (t) => {
    const { session, events } = await sessionWith({ linked: true });
    t.after(() => session.shutdown());
    const connecting = session.connect();
    closeWith(session, 515); // restart: the waiter stays
    await assert.rejects(connecting, (err) => err.code === 'not_connected');
    await until(() => events.length > 0, 'the disconnected event');
    assert.equal(events[0].name, 'disconnected');
    assert.equal(events[0].data.code, 408);
  });
});
