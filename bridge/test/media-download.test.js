// Media download from the recent-message cache, against a loopback media server holding the encrypted
// file the way WhatsApp's media hosts do (AES-256-CBC with keys derived from the message's media key).
import assert from 'node:assert/strict';
import { createCipheriv, createHmac, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { getMediaKeys } from '@whiskeysockets/baileys';
import { isWhatsAppMediaUrl, mediaUrl } from '../lib/media-download.js';
import { openSession } from '../testkit/session.js';

const dir = mkdtempSync(join(tmpdir(), 'zelvora-media-'));
const plaintext = Buffer.concat([Buffer.from('%PDF-1.4\n'), randomBytes(70000)]);
const mediaKey = randomBytes(32);

async function encrypt(data, key, type) {
  const { iv, cipherKey, macKey } = await getMediaKeys(key, type);
  const cipher = createCipheriv('aes-256-cbc', cipherKey, iv);
  const enc = Buffer.concat([cipher.update(data), cipher.final()]);
  const mac = createHmac('sha256', macKey).update(iv).update(enc).digest().subarray(0, 10);
  return Buffer.concat([enc, mac]);
}

let server;
let base;
const requests = [];
let session;
let events;
// The loopback server stands in for WhatsApp's media hosts.
const loopbackMedia = (url) => url.startsWith(`${base}/`);

before(async () => {
  const body = await encrypt(plaintext, mediaKey, 'document');
  server = createServer((req, res) => {
    requests.push(req.url);
    if (req.url === '/m/ok.enc') return res.end(body);
    if (req.url === '/m/chunked.enc') {
      // No length announced: only counting what arrives can stop it.
      res.write(body.subarray(0, 30000));
      return res.end(body.subarray(30000));
    }
    if (req.url === '/m/tampered.enc') {
      const tampered = Buffer.from(body);
      tampered[100] ^= 1;
      return res.end(tampered);
    }
    if (req.url === '/m/stalls.enc') {
      res.writeHead(200, { 'content-length': body.length });
      return res.write(body.subarray(0, 4096)); // and never the rest
    }
    res.statusCode = 404;
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  ({ session, events } = await openSession(join(dir, 'session.db'), {
    downloadTimeoutMs: 1500,
    isMediaUrl: loopbackMedia,
  }));
});

after(async () => {
  server.closeAllConnections();
  server.close();
  await session.shutdown();
  rmSync(dir, { recursive: true, force: true });
});

/** A document message as the socket delivers it, pointing at `path` on the media server. */
const documentMessage = (id, path, fileLength = plaintext.length) => ({
  key: { remoteJid: '6281311112222@s.whatsapp.net', fromMe: false, id },
  messageTimestamp: 1765003000,
  message: {
    documentMessage: {
      url: `${base}${path}`,
      mimetype: 'application/pdf',
      fileName: 'invoice.pdf',
      fileLength,
      mediaKey,
    },
  },
});

/** Delivers a document message the way the socket does; returns its `message` event. */
function receiveDocument(id, path, fileLength) {
  session.onMessages([documentMessage(id, path, fileLength)]);
  return events.find((e) => e.name === 'message' && e.data.id === id)?.data;
}

const leftovers = (folder) => readdirSync(folder).filter((name) => name.endsWith('.part'));

describe('media addresses', () => {
  const cases = [
    [
      { url: 'https://mmg.whatsapp.net/o1/v/x.enc?a=1', directPath: '/o1/v/x.enc?b=2' },
      'https://mmg.whatsapp.net/o1/v/x.enc?b=2',
    ],
    [
      { url: 'https://media-sin6-1.cdn.whatsapp.net/v/y.enc', directPath: '/v/y.enc' },
      'https://media-sin6-1.cdn.whatsapp.net/v/y.enc',
    ],
    [{ directPath: '/v/z.enc' }, 'https://mmg.whatsapp.net/v/z.enc'],
    [{ url: 'https://mmg.whatsapp.net/d/f/w.enc' }, 'https://mmg.whatsapp.net/d/f/w.enc'],
    [{}, null],
  ];
  for (const [media, expected] of cases) {
    it(JSON.stringify(media), () => assert.equal(mediaUrl(media), expected));
  }
});

describe('media hosts', () => {
  const cases = [
    ['https://mmg.whatsapp.net/v/t62/x.enc?ccb=11', true],
    ['https://media-sin6-1.cdn.whatsapp.net/v/y.enc', true],
    ['https://MMG.WhatsApp.net/v/z.enc', true],
    ['http://mmg.whatsapp.net/v/x.enc', false], // not https
    ['https://mmg.whatsapp.net.example.com/x.enc', false],
    ['https://evilwhatsapp.net/x.enc', false],
    ['https://127.0.0.1/x.enc', false],
    ['https://user@169.254.169.254/latest', false],
    ['not a url', false],
  ];
  for (const [url, allowed] of cases) {
    it(`${url} → ${allowed ? 'fetched' : 'refused'}`, () => assert.equal(isWhatsAppMediaUrl(url), allowed));
  }

  it('a session with the default check refuses a message pointing elsewhere, before any request', async (t) => {
    const { session: strict } = await openSession(join(dir, 'strict.db'));
    t.after(() => strict.shutdown());
    const raw = receiveDocument('DOC-ELSEWHERE', '/m/ok.enc').raw;
    const hits = requests.length;
    await assert.rejects(
      strict.downloadMedia('DOC-ELSEWHERE', join(dir, 'elsewhere.pdf'), { raw }),
      (err) => err.code === 'bad_request' && /media hosts/.test(err.message),
    );
    assert.equal(requests.length, hits, 'nothing was fetched');
  });
});

describe('media download', () => {
  it('decrypts a received document into the asked path', async () => {
    receiveDocument('DOC-OK', '/m/ok.enc');
    const event = events.find((e) => e.name === 'message' && e.data.id === 'DOC-OK');
    assert.equal(event.data.media.kind, 'document');
    const dest = join(dir, 'uploads', '2026', '12', 'invoice.pdf');
    const result = await session.downloadMedia('DOC-OK', dest);
    assert.deepEqual(result, { path: dest, mimetype: 'application/pdf', size: plaintext.length });
    assert.ok(readFileSync(dest).equals(plaintext));
    assert.deepEqual(leftovers(join(dir, 'uploads', '2026', '12')), []);
  });

  it('fails without leaving a file when the media is gone and cannot be re-requested', async () => {
    receiveDocument('DOC-GONE', '/m/gone.enc');
    const dest = join(dir, 'gone.pdf');
    // Gone media can be asked from the phone again, which needs a connection; there is none here.
    await assert.rejects(session.downloadMedia('DOC-GONE', dest), (err) => err.code === 'not_found');
    assert.equal(existsSync(dest), false);
    assert.deepEqual(leftovers(dir), []);
  });

  it('rejects a file whose MAC does not match, without leaving it', async () => {
    receiveDocument('DOC-BAD', '/m/tampered.enc');
    const dest = join(dir, 'tampered.pdf');
    await assert.rejects(session.downloadMedia('DOC-BAD', dest), /integrity/);
    assert.equal(existsSync(dest), false);
    assert.deepEqual(leftovers(dir), []);
  });

  it('gives up on a download that stalls, without leaving a file', async () => {
    receiveDocument('DOC-STALL', '/m/stalls.enc');
    const dest = join(dir, 'stalled.pdf');
    await assert.rejects(session.downloadMedia('DOC-STALL', dest), (err) => err.code === 'timeout');
    assert.equal(existsSync(dest), false);
    assert.deepEqual(leftovers(dir), []);
  });

  it('downloads by the raw message of the event, in a process that never saw the message', async (t) => {
    const raw = JSON.parse(JSON.stringify(receiveDocument('DOC-RAW', '/m/ok.enc').raw));
    const { session: other } = await openSession(join(dir, 'other.db'), { isMediaUrl: loopbackMedia });
    t.after(() => other.shutdown());
    const dest = join(dir, 'raw.pdf');
    const result = await other.downloadMedia('DOC-RAW', dest, { raw });
    assert.deepEqual(result, { path: dest, mimetype: 'application/pdf', size: plaintext.length });
    assert.ok(readFileSync(dest).equals(plaintext));
    await assert.rejects(
      other.downloadMedia('SOMETHING-ELSE', dest, { raw }),
      (err) => err.code === 'bad_request',
      'a raw message of another id',
    );
  });

  it('refuses media above max_bytes, by its declared size or by what arrives, leaving no file', async () => {
    const cases = [
      ['DOC-DECLARED-BIG', '/m/ok.enc', plaintext.length, plaintext.length - 1, false],
      // Declares less than it is: stopped by the response's length, or while arriving when it has none.
      ['DOC-LYING-SIZE', '/m/ok.enc', 1000, 5000, true],
      ['DOC-LYING-CHUNKED', '/m/chunked.enc', 1000, 5000, true],
    ];
    for (const [id, path, declared, maxBytes, fetched] of cases) {
      receiveDocument(id, path, declared);
      const dest = join(dir, `${id}.pdf`);
      const hits = requests.length;
      await assert.rejects(
        session.downloadMedia(id, dest, { maxBytes }),
        (err) => err.code === 'bad_request' && /max_bytes/.test(err.message),
        id,
      );
      assert.equal(requests.length > hits, fetched, `${id} fetched`);
      assert.equal(existsSync(dest), false);
      assert.deepEqual(leftovers(dir), []);
    }
    const dest = join(dir, 'exact.pdf');
    receiveDocument('DOC-EXACT', '/m/ok.enc');
    assert.equal(
      (await session.downloadMedia('DOC-EXACT', dest, { maxBytes: plaintext.length })).size,
      plaintext.length,
    );
  });

  it('refuses messages it does not hold or that carry no media', async () => {
    session.onMessages([
      { key: { remoteJid: '6281311112222@s.whatsapp.net', id: 'TEXT-1' }, message: { conversation: 'halo' } },
    ]);
    await assert.rejects(
      session.downloadMedia('TEXT-1', join(dir, 'x')),
      (err) => err.code === 'bad_request',
    );
    await assert.rejects(
      session.downloadMedia('NEVER-SEEN', join(dir, 'y')),
      (err) => err.code === 'not_found',
    );
  });
});
