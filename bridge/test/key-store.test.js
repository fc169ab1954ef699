// The SQLite session store: what goes in comes back out, across reopening, and a wipe forgets it all.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { proto } from '@whiskeysockets/baileys';
import Database from 'better-sqlite3';
import { isPaired, openKeyStore } from '../lib/key-store.js';
import { BridgeProcess, IDLE_STATUS, openArgs } from '../testkit/bridge-process.js';

const dir = mkdtempSync(join(tmpdir(), 'zelvora-keystore-'));
after(() => rmSync(dir, { recursive: true, force: true }));
let serial = 0;
const freshPath = () => join(dir, `session-${++serial}.db`);

const ACCOUNT = {
  details: Buffer.from('0a0b0c', 'hex'),
  accountSignatureKey: Buffer.alloc(32, 7),
  accountSignature: Buffer.alloc(64, 8),
  deviceSignature: Buffer.alloc(64, 9),
};

describe('session store', () => {
  it('creates unlinked credentials once and reads the same ones back after reopening', () => {
    const path = freshPath();
    const first = openKeyStore(path);
    assert.equal(isPaired(first.creds), false);
    const noise = Buffer.from(first.creds.noiseKey.private);
    const registrationId = first.creds.registrationId;
    first.close();

    const again = openKeyStore(path);
    assert.ok(Buffer.isBuffer(again.creds.noiseKey.private), 'keys come back as Buffers');
    assert.ok(noise.equals(again.creds.noiseKey.private));
    assert.equal(again.creds.registrationId, registrationId);
    again.close();
  });

  it('round-trips every kind of key, deletes on null and leaves unknown ids out', async () => {
    const path = freshPath();
    const store = openKeyStore(path);
    const keys = store.signalKeys();
    const preKey = { public: Buffer.alloc(32, 1), private: Buffer.alloc(32, 2) };
    const session = new Uint8Array([1, 2, 3, 250]);
    const syncKey = {
      keyData: Buffer.alloc(32, 3),
      fingerprint: { rawId: 5, currentIndex: 1, deviceIndexes: [0, 4] },
      timestamp: 1765000000,
    };
    await keys.set({
      'pre-key': { 1: preKey, 2: preKey },
      session: { '6281311112222.0': session },
      'app-state-sync-key': { AAAAAQ: syncKey },
      'device-list': { 6281311112222: ['0', '4'] },
      'lid-mapping': { 6281311112222: '187654321012345' },
    });
    await keys.set({ 'pre-key': { 2: null } });
    store.close();

    const reopened = openKeyStore(path);
    const view = reopened.signalKeys();
    const preKeys = await view.get('pre-key', ['1', '2', '3']);
    assert.deepEqual(Object.keys(preKeys), ['1']);
    assert.ok(preKeys['1'].private.equals(preKey.private));
    const sessions = await view.get('session', ['6281311112222.0']);
    assert.ok(Buffer.from(session).equals(sessions['6281311112222.0']));
    const { AAAAAQ: revived } = await view.get('app-state-sync-key', ['AAAAAQ']);
    assert.ok(
      revived instanceof proto.Message.AppStateSyncKeyData,
      'sync keys are revived as protobuf objects',
    );
    assert.ok(Buffer.from(revived.keyData).equals(syncKey.keyData));
    assert.deepEqual((await view.get('device-list', ['6281311112222']))['6281311112222'], ['0', '4']);
    assert.equal((await view.get('lid-mapping', ['6281311112222']))['6281311112222'], '187654321012345');
    reopened.close();
  });

  it('counts a device as linked only with both identity and account record', () => {
    const cases = [
      [{}, false],
      [{ me: { id: '6281200000001@s.whatsapp.net' } }, false], // link code asked, phone never confirmed
      [{ account: ACCOUNT }, false],
      [{ me: { id: '6281200000001:7@s.whatsapp.net' }, account: ACCOUNT }, true],
    ];
    for (const [creds, linked] of cases)
      assert.equal(isPaired(creds), linked, JSON.stringify(Object.keys(creds)));
  });

  it('wipes keys and credentials, and ignores writes from a connection that predates the wipe', async () => {
    const path = freshPath();
    const store = openKeyStore(path);
    const staleKeys = store.signalKeys();
    await staleKeys.set({ session: { a: Buffer.from('x') } });
    store.creds.me = { id: '6281200000001:7@s.whatsapp.net' };
    store.creds.account = ACCOUNT;
    store.saveCreds();
    const oldNoise = Buffer.from(store.creds.noiseKey.private);

    store.wipe();
    await staleKeys.set({ session: { b: Buffer.from('y') } });
    assert.deepEqual(await staleKeys.get('session', ['a', 'b']), {});
    assert.deepEqual(await store.signalKeys().get('session', ['a', 'b']), {});
    assert.equal(isPaired(store.creds), false);
    store.close();

    const reopened = openKeyStore(path);
    assert.equal(isPaired(reopened.creds), false);
    assert.ok(!oldNoise.equals(reopened.creds.noiseKey.private), 'fresh credentials after a wipe');
    reopened.close();
  });

  it('keeps everything in the one file (no journal files left beside it)', async () => {
    const path = freshPath();
    const store = openKeyStore(path);
    await store
      .signalKeys()
      .set({ 'pre-key': { 9: { public: Buffer.alloc(32), private: Buffer.alloc(32) } } });
    store.close();
    const beside = readdirSync(dir).filter((name) => name.startsWith(path.split('/').pop()));
    assert.deepEqual(beside, [path.split('/').pop()]);
  });

  it('refuses a file that is not an SQLite database, leaving it as it was', () => {
    const path = freshPath();
    writeFileSync(
      path,
      'this is not a database, just text that happens to be long enough to check'.repeat(20),
    );
    assert.throws(() => openKeyStore(path), /not a database/);
    assert.ok(existsSync(path));
  });
});

describe('open through the bridge', () => {
  it('reports linked devices, and drops an unconfirmed link-code identity from the file', async (t) => {
    const linkedPath = freshPath();
    const linked = openKeyStore(linkedPath);
    linked.creds.me = { id: '6281200000001:7@s.whatsapp.net', name: 'Toko' };
    linked.creds.account = ACCOUNT;
    linked.saveCreds();
    linked.close();

    const halfPath = freshPath();
    const half = openKeyStore(halfPath);
    half.creds.me = { id: '6281200000001@s.whatsapp.net', name: '~' };
    half.creds.pairingCode = 'ABCD1234';
    half.saveCreds();
    half.close();

    const bridge = await BridgeProcess.start();
    t.after(() => bridge.kill());
    const missingPath = join(dir, 'new-folder', 'session.db');
    const cases = [
      [linkedPath, { paired: true, jid: '6281200000001@s.whatsapp.net' }],
      [halfPath, { paired: false, jid: null }],
      [missingPath, { paired: false, jid: null }],
    ];
    for (const [path, expected] of cases) {
      const reply = await bridge.request('open', openArgs(path));
      assert.deepEqual(reply, { id: reply.id, ok: true, result: expected }, path);
    }
    assert.deepEqual((await bridge.request('status')).result, IDLE_STATUS);
    assert.deepEqual(await bridge.close(), { code: 0, signal: null });

    const db = new Database(halfPath, { readonly: true });
    const creds = JSON.parse(db.prepare('SELECT value FROM wa_creds').get().value);
    db.close();
    assert.equal(creds.me, undefined);
    assert.ok(existsSync(missingPath), 'a store is created where the engine asked for it');
  });

  it('logout without a connection forgets the linked device', async (t) => {
    const path = freshPath();
    const store = openKeyStore(path);
    store.creds.me = { id: '6281200000001:7@s.whatsapp.net' };
    store.creds.account = ACCOUNT;
    store.saveCreds();
    store.close();

    const bridge = await BridgeProcess.start();
    t.after(() => bridge.kill());
    assert.equal((await bridge.request('open', openArgs(path))).result.paired, true);
    assert.deepEqual((await bridge.request('logout')).result, {});
    assert.equal((await bridge.request('open', openArgs(path))).result.paired, false);
    await bridge.close();
  });
});
