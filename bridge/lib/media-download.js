// Fetches a message's media from WhatsApp's media hosts and decrypts it into a file.
//
// The library has a download function, but it joins its streams with pipe(): a host that stops sending
// mid-body leaves the download hanging for good, and the aborted transfer's late error escapes as an
// uncaught exception. This one is a single pipeline that an AbortSignal ends cleanly, and it checks the
// file's MAC, which the library skips.
import { createDecipheriv, createHmac, timingSafeEqual } from 'node:crypto';
import { createWriteStream } from 'node:fs';
import { mkdir, rename, stat, unlink } from 'node:fs/promises';
import { dirname } from 'node:path';
import { Readable, Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { DEFAULT_ORIGIN, getMediaKeys, getUrlFromDirectPath } from '@whiskeysockets/baileys';
import { badRequest, connectionError } from './errors.js';

// Encrypted media is AES-256-CBC ciphertext followed by the first 10 bytes of HMAC-SHA256(iv || ciphertext).
const MAC_LENGTH = 10;

/** Where the media lives: its direct path on the host its URL names (the default host without one). */
export function mediaUrl(media) {
  if (!media.directPath) return media.url || null;
  let host;
  try {
    host = media.url ? new URL(media.url).host : undefined;
  } catch {
    host = undefined;
  }
  return getUrlFromDirectPath(media.directPath, host);
}

/** Passes the ciphertext on, holding back the trailing MAC, and fails at the end if the MAC is wrong. */
class MacCheck extends Transform {
  constructor(macKey, iv) {
    super();
    this.hmac = createHmac('sha256', macKey).update(iv);
    this.tail = Buffer.alloc(0);
  }

  _transform(chunk, _encoding, callback) {
    const data = Buffer.concat([this.tail, chunk]);
    const cut = Math.max(0, data.length - MAC_LENGTH);
    this.tail = data.subarray(cut);
    const body = data.subarray(0, cut);
    this.hmac.update(body);
    callback(null, body);
  }

  _flush(callback) {
    const expected = this.hmac.digest().subarray(0, MAC_LENGTH);
    const intact = this.tail.length === MAC_LENGTH && timingSafeEqual(expected, this.tail);
    callback(intact ? null : new Error('the media file failed its integrity check'));
  }
}

/**
 * Downloads `media` (the content of a message of `kind`: image, video, audio, document, sticker) into
 * `destPath` and returns its size. The file is written aside and renamed, so nobody finds a half-written
 * file under the final name. A failed response throws with its HTTP status (404/410: the host dropped it).
 */
export async function downloadMediaTo(media, kind, destPath, signal) {
  const url = mediaUrl(media);
  if (!url || !media.mediaKey) throw badRequest('the message carries no downloadable media');
  const { iv, cipherKey, macKey } = await getMediaKeys(media.mediaKey, kind);
  const response = await fetch(url, { headers: { Origin: DEFAULT_ORIGIN }, signal });
  if (!response.ok) {
    await response.body?.cancel().catch(() => {});
    throw connectionError(`the media host answered ${response.status}`, response.status);
  }
  await mkdir(dirname(destPath), { recursive: true });
  const partial = `${destPath}.part`;
  try {
    await pipeline(
      Readable.fromWeb(response.body),
      new MacCheck(macKey, iv),
      createDecipheriv('aes-256-cbc', cipherKey, iv),
      createWriteStream(partial),
      { signal },
    );
    await rename(partial, destPath);
  } catch (err) {
    await unlink(partial).catch(() => {});
    throw err;
  }
  return (await stat(destPath)).size;
}
