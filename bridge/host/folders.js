// The layout of the bridge host's root, shared by the host and the fleet command: one folder per account,
// named by the account, holding the engine's socket and the session store.
import { readdirSync } from 'node:fs';

export const ACCOUNT_NAME = /^[a-z0-9][a-z0-9_-]{0,62}$/;
export const SOCKET_FILE = 'bridge.sock';
export const SESSION_FILE = 'session.db';
export const CONTROL_FILE = 'host.sock';

/** The account names under `root`: folders with a valid name, sorted. */
export function accountFolders(root) {
  let entries;
  try {
    entries = readdirSync(root, { withFileTypes: true });
  } catch (err) {
    if (err.code === 'ENOENT') return [];
    throw err;
  }
  return entries
    .filter((e) => e.isDirectory() && ACCOUNT_NAME.test(e.name))
    .map((e) => e.name)
    .sort();
}
