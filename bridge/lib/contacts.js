// The people the account knows, as the library reports them: the address book the phone syncs
// (`contacts.upsert`) and the push names seen on messages (`contacts.update`). Kept in the session
// store, because the library reports the address book once (later connections only get what changed),
// and bounded: beyond the limit the longest unseen go.
import { jidNormalizedUser } from '@whiskeysockets/baileys';

export const CONTACTS_LIMIT = 20000;
// Counting the table on every batch would cost a scan; every this many batches is enough slack.
const PRUNE_EVERY = 50;

export const CONTACTS_SCHEMA = `
CREATE TABLE IF NOT EXISTS wa_contacts (
  jid        TEXT    NOT NULL PRIMARY KEY,
  name       TEXT    NOT NULL,
  notify     TEXT    NOT NULL,
  business   INTEGER NOT NULL,
  seen_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS wa_contacts_by_age ON wa_contacts (seen_at_ms);
`;

const isPerson = (jid) => /@(s\.whatsapp\.net|lid)$/.test(jid);

function address(jid) {
  if (typeof jid !== 'string' || !jid.includes('@')) return '';
  try {
    return jidNormalizedUser(jid) || '';
  } catch {
    return '';
  }
}

const nonEmpty = (text) => (typeof text === 'string' && text ? text : null);

export class ContactBook {
  constructor(db, { limit = CONTACTS_LIMIT, now = Date.now } = {}) {
    this.db = db;
    this.limit = limit;
    this.now = now;
    this.batches = 0;
    // A record without a name or push name keeps the one known; a business stays one.
    // A record without a name or push name keeps the one known; a business stays one.
    this.upsert = db.prepare(
      'INSERT INTO wa_contacts (jid, name, notify, business, seen_at_ms) ' +
        'VALUES (@jid, @name, @notify, @business, @at) ' +
        "ON CONFLICT (jid) DO UPDATE SET name = CASE WHEN @name = '' THEN name ELSE @name END, " +
        "notify = CASE WHEN @notify = '' THEN notify ELSE @notify END, business = max(business, @business), " +
        'seen_at_ms = @at',
    );
    this.selectAll = db.prepare(
      'SELECT jid, name, notify, business FROM wa_contacts ORDER BY seen_at_ms, jid',
    );
    this.count = db.prepare('SELECT count(*) AS n FROM wa_contacts');
    this.dropOldest = db.prepare(
      'DELETE FROM wa_contacts WHERE jid IN (SELECT jid FROM wa_contacts ORDER BY seen_at_ms, jid LIMIT ?)',
    );
    this.mergeAll = db.transaction((rows) => {
      const at = this.now();
      for (const row of rows) this.upsert.run({ ...row, at });
    });
  }

  /** Merges the library's contact records (`{id, lid, phoneNumber, name, notify, verifiedName}`). */
  merge(contacts) {
    if (!this.db.open) return;
    const rows = [];
    for (const contact of contacts ?? []) {
      const jid = address(contact?.phoneNumber) || address(contact?.id);
      if (!jid || !isPerson(jid)) continue;
      rows.push({
        jid,
        name: nonEmpty(contact.name) ?? '',
        notify: nonEmpty(contact.notify) ?? '',
        business: contact.verifiedName ? 1 : 0,
      });
    }
    if (rows.length === 0) return;
    this.mergeAll(rows);
    if (++this.batches % PRUNE_EVERY === 1 || rows.length > 1) this.prune();
  }

  /** Keeps the table within the limit, dropping the longest unseen. */
  prune() {
    const excess = this.count.get().n - this.limit;
    if (excess > 0) this.dropOldest.run(excess);
  }

  list() {
    if (!this.db.open) return [];
    return this.selectAll.all().map((row) => ({
      jid: row.jid,
      name: row.name,
      notify: row.notify,
      number: row.jid.endsWith('@s.whatsapp.net') ? row.jid.split('@')[0] : '',
      business: row.business === 1,
    }));
  }
}
