// The linked device's session store: one SQLite file holding the credentials and every Signal key.
// The engine owns the file's fate (it deletes it on sign-out and reset), so everything the device needs
// lives in this one file and nothing beside it: the rollback journal is used instead of WAL because a
// left-over -wal file next to a deleted-and-recreated store would be replayed into the new one.
import { mkdirSync } from 'node:fs';
import { dirname } from 'node:path';
import Database from 'better-sqlite3';
import { BufferJSON, initAuthCreds, proto } from '@whiskeysockets/baileys';
import { CONTACTS_SCHEMA, ContactBook } from './contacts.js';
import { SENT_SCHEMA, SentMessages } from './sent-messages.js';

const SCHEMA_VERSION = 3;

const SCHEMA = `
CREATE TABLE IF NOT EXISTS wa_creds (
  id    INTEGER PRIMARY KEY CHECK (id = 1),
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS wa_keys (
  type  TEXT NOT NULL,
  id    TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (type, id)
) WITHOUT ROWID;
${SENT_SCHEMA}
${CONTACTS_SCHEMA}`;

const encode = (value) => JSON.stringify(value, BufferJSON.replacer);
const decode = (text) => JSON.parse(text, BufferJSON.reviver);

/** A device counts as linked once the phone confirmed it: an identity and a signed account record. */
export function isPaired(creds) {
  return Boolean(creds?.me?.id && creds?.account);
}

/**
 * Opens (creating when missing) the session store at `path`. Throws when the file cannot be opened or is
 * not an SQLite database. `options.cacheKib` bounds SQLite's page cache for this store (the driver's
 * default lets each store grow to 16 MB, which a host of many stores cannot afford).
 */
export function openKeyStore(path, options = {}) {
  mkdirSync(dirname(path), { recursive: true });
  const db = new Database(path);
  try {
    if (options.cacheKib) db.pragma(`cache_size = -${Math.max(64, Math.floor(options.cacheKib))}`);
    db.pragma('journal_mode = DELETE');
    db.pragma('synchronous = FULL');
    db.pragma('busy_timeout = 5000');
    db.exec(SCHEMA);
    db.pragma(`user_version = ${SCHEMA_VERSION}`);
  } catch (err) {
    db.close();
    throw err;
  }
  return new KeyStore(db, options);
}

export class KeyStore {
  /** `options.now` and `options.retentionMs` go to the sent-message store (tests move the clock). */
  constructor(db, options = {}) {
    this.db = db;
    this.sent = new SentMessages(db, options);
    this.sent.prune();
    this.contacts = new ContactBook(db, options.contacts);
    this.readCreds = db.prepare('SELECT value FROM wa_creds WHERE id = 1');
    this.writeCreds = db.prepare(
      'INSERT INTO wa_creds (id, value) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET value = excluded.value',
    );
    this.readKey = db.prepare('SELECT value FROM wa_keys WHERE type = ? AND id = ?');
    this.writeKey = db.prepare(
      'INSERT INTO wa_keys (type, id, value) VALUES (?, ?, ?) ON CONFLICT (type, id) DO UPDATE SET value = excluded.value',
    );
    this.deleteKey = db.prepare('DELETE FROM wa_keys WHERE type = ? AND id = ?');
    this.writeKeys = db.transaction((data) => {
      for (const [type, entries] of Object.entries(data)) {
        for (const [id, value] of Object.entries(entries ?? {})) {
          if (value === null || value === undefined) this.deleteKey.run(type, id);
          else this.writeKey.run(type, id, encode(value));
        }
      }
    });
    this.wipeAll = db.transaction(() => {
      db.exec(
        'DELETE FROM wa_keys; DELETE FROM wa_creds; DELETE FROM wa_sent_messages; DELETE FROM wa_contacts;',
      );
    });
    // Bumped by every wipe, so that a socket still winding down cannot write its keys into the fresh
    // store after the device was unlinked.
    this.epoch = 0;

    const row = this.readCreds.get();
    this.creds = row ? decode(row.value) : initAuthCreds();
    if (!row) this.saveCreds();
  }

  /** Persists the current credentials (the library mutates `creds` in place and then asks to save). */
  saveCreds() {
    if (this.db.open) this.writeCreds.run(encode(this.creds));
  }

  /** The key store interface the library expects, bound to the store's current contents. */
  signalKeys() {
    const epoch = this.epoch;
    const current = () => epoch === this.epoch && this.db.open;
    return {
      get: async (type, ids) => {
        const result = {};
        if (!current()) return result;
        for (const id of ids) {
          const row = this.readKey.get(type, id);
          if (!row) continue;
          let value = decode(row.value);
          if (type === 'app-state-sync-key') value = proto.Message.AppStateSyncKeyData.fromObject(value);
          result[id] = value;
        }
        return result;
      },
      set: async (data) => {
        if (current()) this.writeKeys(data);
      },
    };
  }

  /**
   * Forgets the linked device: every key, its sent messages, its contacts and the credentials (replaced by
   * fresh ones).
   */
  wipe() {
    this.epoch += 1;
    this.wipeAll();
    this.creds = initAuthCreds();
    this.saveCreds();
  }

  close() {
    this.epoch += 1;
    if (this.db.open) this.db.close();
  }
}
