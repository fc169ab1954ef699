// zelvora-fleet: adds, lists and removes the accounts of a fleet on this machine (docs/fleet.md).
//
//   zelvora-fleet [--base DIR] add NAME [--port N] [--domain DOMAIN] [--account-list]
//                 [--mysql-host H --mysql-port P --mysql-db DB --mysql-user U --mysql-password-file F]
//   zelvora-fleet [--base DIR] list [--json]
//   zelvora-fleet [--base DIR] remove NAME [--purge]
//
// The base folder (default /var/lib/zelvora/fleet) holds `registry/fleet.json` (the accounts, their ports
// and databases; in a folder of its own, so that an instance can be shown it by a bind mount that sees
// every rewrite), `accounts/NAME/` (the account's configuration, SQLite database, uploads: what its
// zelvora@NAME instance works in) and `bridge/NAME/` (what the bridge host serves: the engine's socket and
// the WhatsApp session store). The host follows the `bridge/` folders by itself; the command prints the
// systemctl lines that start or stop the instance. The MySQL password is read from a file, never from the
// command line (which every user of the machine can see), and lands only in the account's private
// configuration file.
import { execFileSync } from 'node:child_process';
import {
  chmodSync,
  chownSync,
  existsSync,
  mkdirSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { ACCOUNT_NAME, CONTROL_FILE, SESSION_FILE, SOCKET_FILE } from '../../bridge/host/folders.js';

const FIRST_PORT = 3001;
const REGISTRY = join('registry', 'fleet.json');

class UsageError extends Error {}

function readRegistry(base) {
  const path = join(base, REGISTRY);
  if (!existsSync(path)) return { accounts: [] };
  return JSON.parse(readFileSync(path, 'utf8'));
}

function writeRegistry(base, registry) {
  makeFolder(join(base, 'registry'), 0o750, null);
  const path = join(base, REGISTRY);
  writeFileSync(`${path}.new`, JSON.stringify(registry, null, 2) + '\n', { mode: 0o640 });
  renameSync(`${path}.new`, path);
}

/** The owner of what the command creates: the service user when run as root, else whoever runs it. */
function owner(user) {
  if (process.getuid?.() !== 0) return null;
  try {
    const quiet = { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] };
    const id = (flag) => Number(execFileSync('id', [flag, user], quiet).trim());
    const uid = id('-u');
    const gid = id('-g');
    return { uid, gid };
  } catch {
    throw new UsageError(`there is no user "${user}" to own the account's files (--owner)`);
  }
}

function makeFolder(path, mode, who) {
  mkdirSync(path, { recursive: true, mode });
  chmodSync(path, mode);
  if (who) chownSync(path, who.uid, who.gid);
}

/** A YAML scalar: JSON's string form is valid YAML and quotes whatever needs quoting. */
const yaml = (value) => JSON.stringify(String(value));

export function accountConfig({ base, name, port, domain, mysql, accountList }) {
  const own = join(base, 'accounts', name);
  const bridge = join(base, 'bridge', name);
  const database = mysql
    ? [
        'database:',
        '  connection: "mysql"',
        `  host: ${yaml(mysql.host)}`,
        `  port: ${yaml(mysql.port)}`,
        `  name: ${yaml(mysql.db)}`,
        `  user: ${yaml(mysql.user)}`,
        `  password: ${yaml(mysql.password)}`,
        `  prefix: ${yaml(mysql.prefix)}`,
        // Many engines share the server: each trusts its settings copy for a while between checks.
        '  settings_check_s: 15',
      ]
    : ['database:', '  connection: "sqlite"', `  file_path: ${yaml(join(own, 'zelvora.db'))}`];
  return [
    `# Account ${name} of the fleet (written by zelvora-fleet; zelvora@${name}.service reads it).`,
    'app:',
    '  timezone: "Asia/Jakarta"',
    `  state_dir: ${yaml(own)}`,
    `  wamd_session_path: ${yaml(join(bridge, SESSION_FILE))}`,
    `  upload_folder: ${yaml(join(own, 'uploads'))}`,
    `  profile_picture_dir: ${yaml(own)}`,
    // The operator's own account shows the fleet's account list (app.multi_accounts).
    ...(accountList ? [`  fleet_dir: ${yaml(base)}`] : []),
    ...database,
    'server:',
    // listen_port binds the port whatever the settings say; port seeds the setting the dashboard shows.
    `  listen_port: ${port}`,
    `  port: ${yaml(port)}`,
    ...(domain ? [`  base_url: ${yaml(`https://${name}.${domain}`)}`] : []),
    'whatsapp:',
    `  bridge_socket: ${yaml(join(bridge, SOCKET_FILE))}`,
    '',
  ].join('\n');
}

/** The MySQL table prefix of an account: its name with "_" for "-", and a "_" after it. */
export const tablePrefix = (name) => `${name.replaceAll('-', '_')}_`;

function add(base, name, options) {
  if (!ACCOUNT_NAME.test(name)) {
    throw new UsageError(`"${name}" is not an account name (a-z, 0-9, "-", "_"; up to 63; no "-" first)`);
  }
  const registry = readRegistry(base);
  if (registry.accounts.some((a) => a.name === name)) throw new UsageError(`account ${name} exists already`);
  const taken = new Set(registry.accounts.map((a) => a.port));
  let port = options.port ? Number(options.port) : FIRST_PORT;
  if (!Number.isInteger(port) || port < 1 || port > 65535) {
    throw new UsageError(`not a port: ${options.port}`);
  }
  if (options.port && taken.has(port)) throw new UsageError(`port ${port} belongs to another account`);
  while (taken.has(port)) port += 1;

  let mysql = null;
  if (options['mysql-host'] || options['mysql-db']) {
    const needed = ['mysql-host', 'mysql-db', 'mysql-user', 'mysql-password-file'];
    const missing = needed.filter((k) => !options[k]);
    if (missing.length) throw new UsageError(`MySQL needs --${missing.join(', --')}`);
    mysql = {
      host: options['mysql-host'],
      port: options['mysql-port'] ?? '3306',
      db: options['mysql-db'],
      user: options['mysql-user'],
      password: readFileSync(options['mysql-password-file'], 'utf8').replace(/\r?\n$/, ''),
      prefix: tablePrefix(name),
    };
  }

  const who = owner(options.owner);
  const own = join(base, 'accounts', name);
  makeFolder(base, 0o750, who);
  makeFolder(join(base, 'accounts'), 0o750, who);
  makeFolder(join(base, 'bridge'), 0o750, who);
  makeFolder(own, 0o750, who);
  makeFolder(join(own, 'uploads'), 0o750, who);
  const configPath = join(own, 'config.yaml');
  const accountList = options['account-list'];
  const config = accountConfig({ base, name, port, domain: options.domain, mysql, accountList });
  writeFileSync(configPath, config, { mode: 0o600 });
  if (who) chownSync(configPath, who.uid, who.gid);
  // Last: the host starts serving the account once its folder exists.
  makeFolder(join(base, 'bridge', name), 0o700, who);

  registry.accounts.push({
    name,
    port,
    url: options.domain ? `https://${name}.${options.domain}` : '',
    database: mysql ? `mysql ${mysql.db} prefix ${mysql.prefix}` : `sqlite ${join(own, 'zelvora.db')}`,
    added_at: new Date().toISOString(),
  });
  registry.accounts.sort((a, b) => a.name.localeCompare(b.name));
  writeRegistry(base, registry);
  console.log(`account ${name} added: port ${port}, configuration ${configPath}`);
  if (accountList) {
    // The unit shows an instance only its own folders; this one also reads the registry and asks the host.
    console.log(`let it see the fleet: systemctl edit zelvora@${name}, then add under [Service]:`);
    console.log(`  BindReadOnlyPaths=${join(base, 'registry')}`);
    console.log(`  BindPaths=${join(base, 'bridge', CONTROL_FILE)}`);
    console.log('and set app.multi_accounts on its dashboard');
  }
  console.log(`start it: systemctl enable --now zelvora@${name}`);
}

function remove(base, name, options) {
  const registry = readRegistry(base);
  if (!registry.accounts.some((a) => a.name === name)) throw new UsageError(`there is no account ${name}`);
  registry.accounts = registry.accounts.filter((a) => a.name !== name);
  writeRegistry(base, registry);
  // The host stops serving it on its next scan; the session store goes with the folder.
  rmSync(join(base, 'bridge', name), { recursive: true, force: true });
  const own = join(base, 'accounts', name);
  if (options.purge) {
    rmSync(own, { recursive: true, force: true });
  } else if (existsSync(own)) {
    makeFolder(join(base, 'removed'), 0o750, null);
    renameSync(own, join(base, 'removed', `${name}-${Date.now()}`));
  }
  console.log(`account ${name} removed${options.purge ? ' with its data' : '; its data is under removed/'}`);
  console.log(`stop it: systemctl disable --now zelvora@${name}`);
}

/** The bridge host's report, or null when no host answers. */
function hostReport(base) {
  return new Promise((resolve) => {
    const socket = connect(join(base, 'bridge', CONTROL_FILE));
    let text = '';
    const done = (value) => {
      socket.destroy();
      resolve(value);
    };
    socket.setTimeout(3000, () => done(null));
    socket.on('error', () => done(null));
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(JSON.parse(text).result ?? null);
    });
    socket.write('{"cmd":"accounts"}\n');
  });
}

/** Every account with its state: what the registry holds and what the host reports. */
export async function fleetAccounts(base) {
  const registry = readRegistry(base);
  const report = await hostReport(base);
  const served = new Map((report?.accounts ?? []).map((a) => [a.name, a]));
  const waiting = new Set(report?.over_capacity ?? []);
  return registry.accounts.map((account) => {
    const host = served.get(account.name);
    let state = 'host not running';
    if (report) state = waiting.has(account.name) ? 'over capacity' : 'not served';
    if (host && !host.engine) state = 'no engine';
    else if (host) state = host.logged_in ? 'online' : host.connected ? 'pairing' : 'offline';
    return { ...account, state, jid: host?.jid ?? null, last_connected_at: host?.last_connected_at ?? null };
  });
}

async function list(base, options) {
  const accounts = await fleetAccounts(base);
  if (options.json) {
    console.log(JSON.stringify(accounts, null, 2));
    return;
  }
  const rows = [['ACCOUNT', 'PORT', 'STATE', 'WHATSAPP', 'DATABASE']].concat(
    accounts.map((a) => [a.name, String(a.port), a.state, a.jid ?? '-', a.database]),
  );
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  for (const row of rows) console.log(row.map((cell, i) => cell.padEnd(widths[i])).join('  ').trimEnd());
}

async function main(argv) {
  const { values, positionals } = parseArgs({
    args: argv,
    allowPositionals: true,
    options: {
      base: { type: 'string', default: '/var/lib/zelvora/fleet' },
      owner: { type: 'string', default: 'zelvora' },
      port: { type: 'string' },
      domain: { type: 'string' },
      'mysql-host': { type: 'string' },
      'mysql-port': { type: 'string' },
      'mysql-db': { type: 'string' },
      'mysql-user': { type: 'string' },
      'mysql-password-file': { type: 'string' },
      'account-list': { type: 'boolean', default: false },
      purge: { type: 'boolean', default: false },
      json: { type: 'boolean', default: false },
    },
  });
  const [command, name] = positionals;
  if (command === 'add' && name) return add(values.base, name, values);
  if (command === 'remove' && name) return remove(values.base, name, values);
  if (command === 'list') return list(values.base, values);
  throw new UsageError(
    'usage: zelvora-fleet [--base DIR] add NAME [options] | list [--json] | remove NAME [--purge]',
  );
}

if (import.meta.url === `file://${process.argv[1]}`) {
  main(process.argv.slice(2)).catch((err) => {
    console.error(err instanceof UsageError || err.code ? err.message : err);
    process.exit(2);
  });
}
