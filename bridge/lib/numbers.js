// Phone numbers in, one is-on-WhatsApp answer per number out.
import { jidNormalizedUser, USyncContactProtocol, USyncQuery, USyncUser } from '@whiskeysockets/baileys';

const MIN_DIGITS = 5;
const MAX_DIGITS = 20;

/** The digits of a phone number as the engine writes them ("+62 812-…", "62812…@s.whatsapp.net"), or null. */
export function phoneDigits(text) {
  if (typeof text !== 'string') return null;
  const digits = text.split('@')[0].replace(/[\s\-().+]/g, '');
  if (!/^\d+$/.test(digits) || digits.length < MIN_DIGITS || digits.length > MAX_DIGITS) return null;
  return digits;
}

/**
 * The library's contact lookup throws away the number each answer belongs to and drops unregistered
 * numbers, so answers cannot be told apart when WhatsApp rewrites a number (some countries' mobile
 * prefixes). This variant keeps the number the server echoes in each answer.
 */
class EchoingContactProtocol extends USyncContactProtocol {
  parser(node) {
    if (node.tag !== 'contact') return null;
    const echoed = node.content === undefined ? '' : Buffer.from(node.content).toString('utf8');
    return { registered: node.attrs?.type === 'in', phone: echoed };
  }
}

/** The user query for `digitsList` (each a string of digits). */
export function buildContactQuery(digitsList) {
  const query = new USyncQuery();
  query.protocols.push(new EchoingContactProtocol());
  for (const digits of digitsList) query.withUser(new USyncUser().withPhone(`+${digits}`));
  return query;
}

/**
 * Pairs each asked number with its answer: first by the number the server echoed, then by the address's
 * user part. A number without an answer is reported unregistered.
 */
export function matchRegistrations(numbers, answers) {
  const byEcho = new Map();
  const byUser = new Map();
  for (const answer of answers ?? []) {
    if (!answer?.id || !answer.contact) continue;
    const echoed = phoneDigits(answer.contact.phone ?? '');
    if (echoed) byEcho.set(echoed, answer);
    byUser.set(answer.id.split('@')[0].split(':')[0], answer);
  }
  return numbers.map((query) => {
    const digits = phoneDigits(query);
    if (!digits) return { query, jid: null, registered: false };
    const answer = byEcho.get(digits) ?? byUser.get(digits);
    if (!answer) return { query, jid: `${digits}@s.whatsapp.net`, registered: false };
    return { query, jid: jidNormalizedUser(answer.id), registered: answer.contact.registered === true };
  });
}
