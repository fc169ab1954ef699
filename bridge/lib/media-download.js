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
import { toInteger } from './message-map.js';

// WhatsApp serves media from its own hosts only: the library's default (mmg.whatsapp.net) and the hosts
// its media_conn answer lists (media-<site>.cdn.whatsapp.net and the like), all under whatsapp.net. A
// message's URL is sender-controlled text, so anything else is refused rather than fetched.
const MEDIA_DOMAIN = 'whatsapp.net';

/** True for an https address on one of WhatsApp's media hosts. */
export function isWhatsAppMediaUrl(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  const host = parsed.hostname.toLowerCase();
  return parsed.protocol === 'https:' && (host === MEDIA_DOMAIN || host.endsWith(`.${MEDIA_DOMAIN}`));
}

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

const tooLarge = (maxBytes) => badRequest(`the media is larger than max_bytes (${maxBytes})`);

/** Counts what passes and fails once more than `maxBytes` went through. */
class SizeCap extends Transform {
  constructor(maxBytes) {
    super();
    this.maxBytes = maxBytes;
    this.seen = 0;
  }

  _transform(chunk, _encoding, callback) {
    this.seen += chunk.length;
    callback(this.seen > this.maxBytes ? tooLarge(this.maxBytes) : null, chunk);
  }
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
 * Only `isAllowedUrl` addresses are fetched (redirects are not followed, they could lead anywhere), and
 * media above `maxBytes` is refused: by its declared length before fetching, by what arrives while fetching.
 */
export async function downloadMediaTo(
  media,
  kind,
  destPath,
  { signal, maxBytes, isAllowedUrl = isWhatsAppMediaUrl },
) {
  const url = mediaUrl(media);
  if (!url || !media.mediaKey) throw badRequest('the message carries no downloadable media');
  if (!isAllowedUrl(url)) throw badRequest("the media address is not one of WhatsApp's media hosts");
  if (toInteger(media.fileLength) > maxBytes) throw tooLarge(maxBytes);
  const { iv, cipherKey, macKey } = await getMediaKeys(media.mediaKey, kind);
  const response = await fetch(url, { headers: { Origin: DEFAULT_ORIGIN }, signal, redirect: 'error' });
  if (!response.ok) {
    await response.body?.cancel().catch(() => {});
    throw connectionError(`the media host answered ${response.status}`, response.status);
  }
  // The ciphertext is the plaintext padded to 16 bytes plus a 10-byte MAC.
  const declared = Number(response.headers.get('content-length'));
  if (declared > maxBytes + 16 + MAC_LENGTH) {
    await response.body?.cancel().catch(() => {});
    throw tooLarge(maxBytes);
  }
  await mkdir(dirname(destPath), { recursive: true });
  const partial = `${destPath}.part`;
  try {
    await pipeline(
      Readable.fromWeb(response.body),
      new MacCheck(macKey, iv),
      createDecipheriv('aes-256-cbc', cipherKey, iv),
      new SizeCap(maxBytes),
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
