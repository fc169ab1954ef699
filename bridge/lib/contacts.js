// The people the account knows, as the library reports them: the address book the phone syncs
// (`contacts.upsert`) and the push names seen on messages (`contacts.update`). Kept in memory, bounded.
import { jidNormalizedUser } from '@whiskeysockets/baileys';

export const CONTACTS_LIMIT = 20000;

const isPerson = (jid) => /@(s\.whatsapp\.net|lid)$/.test(jid);

export class ContactBook {
  constructor(limit = CONTACTS_LIMIT) {
    this.limit = limit;
    this.byJid = new Map();
  }

  /** Merges the library's contact records (`{id, lid, phoneNumber, name, notify, verifiedName}`). */
  merge(contacts) {
    for (const contact of contacts ?? []) {
      const jid = address(contact?.phoneNumber) || address(contact?.id);
      if (!jid || !isPerson(jid)) continue;
      const known = this.byJid.get(jid) ?? { jid, name: '', notify: '', number: '', business: false };
      if (typeof contact.name === 'string' && contact.name) known.name = contact.name;
      if (typeof contact.notify === 'string' && contact.notify) known.notify = contact.notify;
      if (contact.verifiedName) known.business = true;
      if (jid.endsWith('@s.whatsapp.net')) known.number = jid.split('@')[0];
      this.byJid.delete(jid); // the most recently seen go last and are evicted last
      this.byJid.set(jid, known);
      while (this.byJid.size > this.limit) this.byJid.delete(this.byJid.keys().next().value);
    }
  }

  list() {
    return [...this.byJid.values()].map((c) => ({ ...c }));
  }
}

function address(jid) {
  if (typeof jid !== 'string' || !jid.includes('@')) return '';
  try {
    return jidNormalizedUser(jid) || '';
  } catch {
    return '';
  }
}
