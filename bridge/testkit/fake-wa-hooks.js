// Module resolution hook of fake-wa-child.js: the session module's import of the WhatsApp library gets
// fake-baileys.js, which is the library with the socket factory replaced.
const FAKE = new URL('./fake-baileys.js', import.meta.url).href;

export async function resolve(specifier, context, next) {
  if (specifier === '@whiskeysockets/baileys' && context.parentURL?.endsWith('/lib/wa-session.js')) {
    return { url: FAKE, shortCircuit: true };
  }
  return next(specifier, context);
}
