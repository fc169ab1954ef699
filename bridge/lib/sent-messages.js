// Our own sent messages, kept in the session database for two weeks. A recipient's phone that cannot
// decrypt a message asks for it again; answering needs the message itself, also after a restart.
import { proto } from '@whiskeysockets/baileys';

export const SENT_RETENTION_MS = 14 * 24 * 60 * 60 * 1000;
// Pruning on every insert would cost a scan per send; once an hour keeps the table within a day's slack.
const PRUNE_EVERY_MS = 60 * 60 * 1000;

export const SENT_SCHEMA = `
CREATE TABLE IF NOT EXISTS wa_sent_messages (
  id         TEXT    NOT NULL PRIMARY KEY,
  remote_jid TEXT    NOT NULL,
  message    BLOB    NOT NULL,
  sent_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS wa_sent_messages_by_age ON wa_sent_messages (sent_at_ms);
`;

export class SentMessages {
  constructor(db, { now = Date.now, retentionMs = SENT_RETENTION_MS } = {}) {
    this.db = db;
    this.now = now;
    this.retentionMs = retentionMs;
    this.insert = db.prepare(
      'INSERT INTO wa_sent_messages (id, remote_jid, message, sent_at_ms) VALUES (?, ?, ?, ?) ' +
        'ON CONFLICT (id) DO UPDATE SET remote_jid = excluded.remote_jid, message = excluded.message, ' +
        'sent_at_ms = excluded.sent_at_ms',
    );
    this.select = db.prepare(
      'SELECT remote_jid, message, sent_at_ms FROM wa_sent_messages WHERE id = ? AND sent_at_ms > ?',
    );
    this.deleteOlder = db.prepare('DELETE FROM wa_sent_messages WHERE sent_at_ms <= ?');
    this.deleteOne = db.prepare('DELETE FROM wa_sent_messages WHERE id = ?');
    this.lastPruneMs = 0;
  }

  /** Keeps a sent message (the library's full message: `key` and `message`). */
  remember(msg) {
    const id = msg?.key?.id;
    if (!id || !msg.message || !this.db.open) return;
    const bytes = proto.Message.encode(proto.Message.fromObject(msg.message)).finish();
    this.insert.run(id, msg.key.remoteJid ?? '', Buffer.from(bytes), this.now());
    if (this.now() - this.lastPruneMs >= PRUNE_EVERY_MS) this.prune();
  }

  /** The message content sent under `id`, or undefined when unknown or older than the retention. */
  get(id) {
    return this.entry(id)?.message;
  }

  /** `{remoteJid, message, sentAtMs}` of the message sent under `id`, or undefined. */
  entry(id) {
    if (!id || !this.db.open) return undefined;
    const row = this.select.get(id, this.now() - this.retentionMs);
    if (!row) return undefined;
    return {
      remoteJid: row.remote_jid,
      message: proto.Message.decode(row.message),
      sentAtMs: row.sent_at_ms,
    };
  }

  /** Drops the message sent under `id` (deleted for everyone). */
  forget(id) {
    if (id && this.db.open) this.deleteOne.run(id);
  }

  /** Drops what is past the retention; returns how many rows went. */
  prune() {
    this.lastPruneMs = this.now();
    if (!this.db.open) return 0;
    return this.deleteOlder.run(this.now() - this.retentionMs).changes;
  }
}
