// The sent-message store: kept across restarts for two weeks, then pruned; wiped with the device.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openKeyStore } from '../lib/key-store.js';
import { SENT_RETENTION_MS } from '../lib/sent-messages.js';

const dir = mkdtempSync(join(tmpdir(), 'zelvora-sent-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const DAY_MS = 24 * 60 * 60 * 1000;

const sentMessage = (id, text) => ({
  key: { remoteJid: '6281311112222@s.whatsapp.net', fromMe: true, id },
  message: { extendedTextMessage: { text, contextInfo: { mentionedJid: ['6281311112222@s.whatsapp.net'] } } },
});

describe('sent-message store', () => {
  it('serves a sent message after a restart, until it is 14 days old, then prunes it', () => {
    const path = join(dir, 'retention.db');
    let now = Date.UTC(2026, 11, 1);
    const clock = { now: () => now };
    const first = openKeyStore(path, clock);
    first.sent.remember(sentMessage('3EB0000000000000000001', 'tagihan'));
    now += 13 * DAY_MS;
    first.sent.remember(sentMessage('3EB0000000000000000002', 'pengingat'));
    first.close();

    now += DAY_MS - 1; // the first is now one millisecond short of 14 days
    const second = openKeyStore(path, clock);
    const served = second.sent.get('3EB0000000000000000001');
    assert.equal(served.extendedTextMessage.text, 'tagihan');
    assert.deepEqual(served.extendedTextMessage.contextInfo.mentionedJid, ['6281311112222@s.whatsapp.net']);
    now += 1;
    assert.equal(second.sent.get('3EB0000000000000000001'), undefined, 'past the retention');
    assert.equal(second.sent.prune(), 1);
    assert.equal(second.sent.get('3EB0000000000000000002').extendedTextMessage.text, 'pengingat');
    assert.equal(second.sent.get('UNKNOWN'), undefined);
    second.close();

    now += SENT_RETENTION_MS;
    const third = openKeyStore(path, clock); // opening prunes
    const rows = third.db.prepare('SELECT COUNT(*) AS n FROM wa_sent_messages').get().n;
    assert.equal(rows, 0);
    third.close();
  });

  it('forgets sent messages with the device', () => {
    const store = openKeyStore(join(dir, 'wipe.db'));
    store.sent.remember(sentMessage('3EB0000000000000000003', 'x'));
    store.wipe();
    assert.equal(store.sent.get('3EB0000000000000000003'), undefined);
    store.close();
  });
});
