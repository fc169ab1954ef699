// The fleet command (tools/fleet) with a bridge host on its base folder: an account added is served by
// the host and listed with its state, a removed one is no longer served and its data set aside.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { BridgeHost } from '../host/host.js';
import { silentLog } from '../testkit/session.js';
import { fleetAccounts } from '../../tools/fleet/fleet.js';

const FLEET = fileURLToPath(new URL('../../tools/fleet/fleet.js', import.meta.url));
const dir = mkdtempSync(join(tmpdir(), 'zelvora-fleet-'));
after(() => rmSync(dir, { recursive: true, force: true }));

const fleet = (...args) =>
  execFileSync(process.execPath, [FLEET, '--base', dir, '--owner', 'nobody', ...args], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });

describe('the fleet command', () => {
  it('adds, lists and removes accounts that the host follows', async (t) => {
    fleet('add', 'shop-1');
    fleet('add', 'cafe', '--domain', 'example.org');
    const root = join(dir, 'bridge');
    const host = new BridgeHost({ root, log: silentLog, libraryLog: silentLog, capacity: 5 });
    await host.start();
    t.after(() => host.stop());
    assert.deepEqual([...host.accounts.keys()], ['cafe', 'shop-1']);

    const config = readFileSync(join(dir, 'accounts', 'cafe', 'config.yaml'), 'utf8');
    assert.match(config, /bridge_socket: ".*\/bridge\/cafe\/bridge\.sock"/);
    assert.match(config, /port: "3002"/);
    assert.match(config, /base_url: "https:\/\/cafe\.example\.org"/);
    assert.equal(statSync(join(dir, 'accounts', 'cafe', 'config.yaml')).mode & 0o777, 0o600);
    assert.deepEqual(
      (await fleetAccounts(dir)).map((a) => [a.name, a.port, a.state]),
      [
        ['cafe', 3002, 'no engine'],
        ['shop-1', 3001, 'no engine'],
      ],
    );

    fleet('remove', 'cafe');
    await host.rescan();
    assert.deepEqual([...host.accounts.keys()], ['shop-1']);
    assert.equal(existsSync(join(dir, 'accounts', 'cafe')), false);
    assert.equal(readdirSync(join(dir, 'removed')).length, 1);
    assert.equal(existsSync(join(dir, 'registry', 'fleet.json')), true);
    assert.deepEqual(
      (await fleetAccounts(dir)).map((a) => a.name),
      ['shop-1'],
    );
  });

  it('refuses what would clash or is not an account', () => {
    const cases = [
      [['add', 'shop-1'], /exists already/],
      [['add', '../etc'], /not an account name/],
      [['add', 'other', '--port', '3001'], /belongs to another account/],
      [['add', 'db', '--mysql-host', 'h'], /MySQL needs/],
      [['remove', 'nobody-here'], /no account/],
    ];
    for (const [args, message] of cases) {
      assert.throws(() => fleet(...args), (err) => message.test(err.stderr), args.join(' '));
    }
  });
});
