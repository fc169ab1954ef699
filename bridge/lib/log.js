// The bridge's own log: JSON lines on stderr, which the engine forwards into its log.
import pino from 'pino';

// Fields that may carry key material or pairing secrets if a library ever logs them. The QR text and
// the link code let a stranger link their phone, so they count as secrets too.
const SECRET_PATHS = [
  'creds',
  '*.creds',
  'keys',
  '*.keys',
  'privKey',
  '*.privKey',
  '*.*.privKey',
  'noiseKey',
  '*.noiseKey',
  'signedIdentityKey',
  '*.signedIdentityKey',
  'signedPreKey',
  '*.signedPreKey',
  'advSecretKey',
  '*.advSecretKey',
  'pairingCode',
  '*.pairingCode',
  'qr',
  '*.qr',
  'mediaKey',
  '*.mediaKey',
];

/**
 * Makes the bridge logger. `level` is for our own lines; `libraryLevel` for the WhatsApp library's, which
 * is chatty at info and dumps whole protocol frames at trace.
 */
export function makeLogger({ level = 'info', libraryLevel = 'warn' } = {}) {
  const root = pino(
    {
      level,
      base: { name: 'zelvora-bridge' },
      redact: { paths: SECRET_PATHS, censor: '[redacted]' },
    },
    pino.destination({ dest: 2, sync: true }),
  );
  const library = root.child({ module: 'baileys' }, { level: libraryLevel });
  return { log: root, libraryLog: library };
}
