// The bridge host: accounts side by side in one process, each reached over its own socket, none able to
// touch another's session or connection.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { connectionError } from '../lib/errors.js';
import { BridgeHost } from '../host/host.js';
import { makeBudget } from '../host/budget.js';
import { openArgs } from '../testkit/bridge-process.js';
import { HostClient } from '../testkit/host-client.js';
import { switchableEndpoint } from '../testkit/loopback.js';
import { linkStore, reportOpen, silentLog, until } from '../testkit/session.js';

const dir = mkdtempSync(join(tmpdir(), 'zelvora-host-'));
after(() => rmSync(dir, { recursive: true, force: true }));
let roots = 0;

/** A host on a fresh root with a linked account folder per name, against `endpoint`. */
async function startHost(t, names, endpoint, options = {}) {
  const root = join(dir, `root${roots++}`);
  for (const name of names) {
    mkdirSync(join(root, name), { recursive: true });
    linkStore(join(root, name, 'session.db'));
  }
  const host = new BridgeHost({
    root,
    log: silentLog,
    libraryLog: silentLog,
    capacity: 50,
    scanEveryMs: 600000,
    sessionOptions: {
      wsUrl: endpoint.url,
      backoff: { baseMs: 20, maxMs: 20, healthyAfterMs: 600000 },
    },
    ...options,
  });
  await host.start();
  t.after(() => host.stop());
  return host;
}

/** An engine for account `name`: connected, store opened, WhatsApp connection open and logged in. */
async function onlineEngine(t, host, endpoint, name) {
  const account = host.accounts.get(name);
  const engine = await HostClient.connect(account.socketPath);
  t.after(() => engine.close());
  assert.equal((await engine.request('open', openArgs(account.sessionPath))).ok, true);
  const held = endpoint.held.length;
  const connecting = engine.request('connect');
  await until(() => endpoint.held.length > held && account.link.session.sock, `${name}'s connection`);
  reportOpen(account.link.session);
  assert.equal((await connecting).ok, true);
  return engine;
}

const online = async (engine) => {
  const { result } = await engine.request('status');
  return result.connected && result.logged_in;
};

describe('the bridge host', () => {
  it('one account losing its WhatsApp connection leaves the others connected', async (t) => {
    const endpoint = await switchableEndpoint('hold');
    t.after(() => endpoint.stop());
    // Each victim meets another fault; the bystanders must notice none of them.
    const faults = [
      ['logout', 401, false],
      ['ban', 403, false],
      ['network', 500, true],
    ];
    const victims = faults.map(([what]) => `victim-${what}`);
    const bystanders = ['bystander-1', 'bystander-2'];
    const host = await startHost(t, [...victims, ...bystanders], endpoint);
    const engines = {};
    for (const name of [...victims, ...bystanders]) {
      engines[name] = await onlineEngine(t, host, endpoint, name);
    }

    for (const [what, code, retried] of faults) {
      const name = `victim-${what}`;
      const session = host.accounts.get(name).link.session;
      const before = endpoint.attempts;
      await session.sock.end(connectionError(`killed: ${what}`, code));
      const dropped = await engines[name].waitFor((m) => m.event === 'disconnected', `${name} dropped`);
      assert.equal(dropped.data.code, code);
      assert.equal(dropped.data.retryable, retried);
      if (retried) {
        // It reconnects by itself, as a single bridge does.
        await until(() => endpoint.attempts > before && session.sock, `${name} reconnecting`);
        reportOpen(session);
        await until(() => engines[name].events('connected').length === 2, `${name} back`);
        assert.equal(await online(engines[name]), true);
      } else {
        assert.equal(await online(engines[name]), false);
      }
    }
    for (const name of bystanders) {
      assert.equal(await online(engines[name]), true, `${name} is still connected`);
      assert.deepEqual(engines[name].events('disconnected'), [], `${name} saw no drop`);
    }
    const report = host.report();
    assert.deepEqual(
      report.accounts.filter((a) => a.logged_in).map((a) => a.name),
      [...bystanders, 'victim-network'].sort(),
    );
  });

  it('serves each account on its own private socket, one engine at a time', async (t) => {
    const endpoint = await switchableEndpoint('hold');
    t.after(() => endpoint.stop());
    const host = await startHost(t, ['shop'], endpoint);
    const account = host.accounts.get('shop');
    assert.equal(statSync(account.socketPath).mode & 0o777, 0o600);
    assert.equal(statSync(account.folder).mode & 0o777, 0o700);

    const engine = await onlineEngine(t, host, endpoint, 'shop');
    assert.equal(engine.ready.account, 'shop');
    assert.equal(engine.ready.protocol, 1);
    const second = await HostClient.connect(account.socketPath, { hello: null });
    const refusal = await second.waitFor((m) => m.event === 'error', 'the refusal');
    assert.match(refusal.data.message, /already has an engine/);
    await second.closed;
    assert.equal(await online(engine), true, 'the first engine keeps its session');

    // The engine's connection ending is a child bridge exiting: the WhatsApp connection goes with it.
    await engine.close();
    await until(() => account.link === null, 'the session to end');
    const closed = (s) => s.destroyed || s.readyState !== 'open';
    await until(() => endpoint.held.every(closed), 'the WhatsApp connection to close');
    const next = await HostClient.connect(account.socketPath);
    t.after(() => next.close());
    assert.equal((await next.request('open', openArgs(account.sessionPath))).result.paired, true);
  });

  it('keeps an account to its own session and files', async (t) => {
    const endpoint = await switchableEndpoint('hold');
    t.after(() => endpoint.stop());
    const engines = join(dir, `engines${roots}`);
    mkdirSync(join(engines, 'alpha'), { recursive: true });
    mkdirSync(join(engines, 'beta'), { recursive: true });
    const host = await startHost(t, ['alpha', 'beta'], endpoint, { peerRoots: [engines] });
    const alpha = host.accounts.get('alpha');
    const beta = host.accounts.get('beta');
    const foreign = join(beta.folder, 'photo.jpg');
    writeFileSync(foreign, 'not ours');
    const foreignUpload = join(engines, 'beta', 'upload.jpg');
    writeFileSync(foreignUpload, 'not ours either');
    const engine = await HostClient.connect(alpha.socketPath);
    t.after(() => engine.close());

    const cases = [
      ['open', openArgs(beta.sessionPath), /session_path/],
      ['open', openArgs(join(alpha.folder, '..', 'beta', 'session.db')), /session_path/],
      ['open', openArgs('/tmp/elsewhere.db'), /session_path/],
      ['send_image', { to: '6281200000002@s.whatsapp.net', path: foreign }, /another account/],
      ['download_media', { message_id: 'X', dest_path: join(beta.folder, 'x.bin') }, /another account/],
      ['send_image', { to: '6281200000002@s.whatsapp.net', path: foreignUpload }, /another account/],
      [
        'download_media',
        { message_id: 'X', dest_path: join(engines, 'alpha', '..', 'beta', 'x.bin') },
        /another account/,
      ],
    ];
    for (const [cmd, args, message] of cases) {
      const reply = await engine.request(cmd, args);
      assert.equal(reply.ok, false, `${cmd} ${JSON.stringify(args)}`);
      assert.equal(reply.error.code, 'bad_request');
      assert.match(reply.error.message, message);
    }
    assert.equal((await engine.request('open', openArgs(alpha.sessionPath))).ok, true);
  });

  it('refuses an engine without a protocol both sides speak', async (t) => {
    const endpoint = await switchableEndpoint('hold');
    t.after(() => endpoint.stop());
    const host = await startHost(t, ['shop'], endpoint);
    for (const first of ['{"id":"1","cmd":"ping"}', '{"hello":{"protocol":7}}', 'not json']) {
      const engine = await HostClient.connect(host.accounts.get('shop').socketPath, { hello: null });
      engine.write(first + '\n');
      const error = await engine.waitFor((m) => m.event === 'error', `the refusal of ${first}`);
      assert.match(error.data.message, /hello|not supported/);
      await engine.closed;
      assert.equal(engine.events('ready').length, 0);
    }
  });

  it('agrees on the protocol version as a child bridge does', async (t) => {
    const endpoint = await switchableEndpoint('hold');
    t.after(() => endpoint.stop());
    const host = await startHost(t, ['shop'], endpoint);
    const account = host.accounts.get('shop');
    // hello, the version agreed, and what a version-2 command gets then
    const cases = [
      [{ protocol: 1 }, 1, 'unknown_command'],
      [{ protocol: 1, protocol_max: 2 }, 2, 'bad_request'], // known, but no store is open yet
      [{ protocol: 2, protocol_max: 9 }, 2, 'bad_request'],
    ];
    for (const [hello, version, groupsListError] of cases) {
      const engine = await HostClient.connect(account.socketPath, { hello });
      assert.equal(engine.ready.protocol, version, JSON.stringify(hello));
      const reply = await engine.request('groups_list');
      assert.equal(reply.error?.code, groupsListError, JSON.stringify(reply));
      await engine.close();
      await until(() => account.link === null, 'the engine to leave');
    }
  });

  it('follows the account folders, serves no more than its capacity and reports why', async (t) => {
    const endpoint = await switchableEndpoint('hold');
    t.after(() => endpoint.stop());
    const host = await startHost(t, ['one', 'two', 'three'], endpoint, { capacity: 2 });
    assert.deepEqual([...host.accounts.keys()], ['one', 'three']);
    assert.deepEqual(host.report().over_capacity, ['two']);
    rmSync(join(host.root, 'one'), { recursive: true });
    mkdirSync(join(host.root, 'Not An Account'));
    const answer = await control(join(host.root, 'host.sock'), { cmd: 'rescan' });
    assert.deepEqual(
      answer.result.accounts.map((a) => a.name),
      ['three', 'two'],
    );
    assert.deepEqual(answer.result.over_capacity, []);
    assert.equal(answer.result.budget.recentMessages, makeBudget().recentMessages);
  });

  it('lets engines back in after a restart of the host', async (t) => {
    const endpoint = await switchableEndpoint('hold');
    t.after(() => endpoint.stop());
    const host = await startHost(t, ['shop'], endpoint);
    const engine = await onlineEngine(t, host, endpoint, 'shop');
    await host.stop();
    await engine.closed;
    const again = new BridgeHost({ root: host.root, log: silentLog, libraryLog: silentLog, capacity: 5 });
    await again.start();
    t.after(() => again.stop());
    const back = await HostClient.connect(again.accounts.get('shop').socketPath);
    t.after(() => back.close());
    const reopened = await back.request('open', openArgs(again.accounts.get('shop').sessionPath));
    assert.equal(reopened.result.paired, true);
  });
});

/** One request on the host's control socket. */
function control(path, request) {
  return new Promise((resolve, reject) => {
    const socket = connect(path);
    let text = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        socket.end();
        resolve(JSON.parse(text));
      }
    });
    socket.on('error', reject);
    socket.write(JSON.stringify(request) + '\n');
  });
}
