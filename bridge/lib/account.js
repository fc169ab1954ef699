// What protocol version 2 adds on the linked account: replies, edits and deletions of messages, groups
// (list, create, members, invite links, settings), contacts and the block list. Each operation refuses
// with the protocol's reasons (`not_in_group`, `not_admin`, `not_found`, `too_old`) where WhatsApp would,
// checked first against the group's metadata so that the reason is clear.
import { jidNormalizedUser } from '@whiskeysockets/baileys';
import { badRequest, BridgeError, waStatusOf } from './errors.js';
import { mapGroupMetadata, mapGroupSummary } from './message-map.js';

// WhatsApp lets a text be edited for 15 minutes after it was sent.
export const EDIT_WINDOW_MS = 15 * 60 * 1000;
// An admin can delete another's message for everyone for about two and a half days.
export const REVOKE_WINDOW_MS = 60 * 60 * 60 * 1000;

export const INVITE_LINK_PREFIX = 'https://chat.whatsapp.com/';

const address = (jid) => (jid ? jidNormalizedUser(jid) || jid : '');

// The library's per-participant result codes, as the protocol's statuses.
const PARTICIPANT_STATUS = {
  200: 'ok',
  409: 'already_participant',
  403: 'refused', // their privacy settings
  408: 'refused', // they left the group recently
};

export function participantStatus(action, code) {
  const status = String(code ?? '');
  if (PARTICIPANT_STATUS[status]) return PARTICIPANT_STATUS[status];
  if (status === '404') return action === 'add' ? 'not_on_whatsapp' : 'not_participant';
  return `wa_${status || 'unknown'}`;
}

/** The protocol error for a refused group query, or the error itself when it is no refusal. */
function groupError(err) {
  if (err instanceof BridgeError) return err;
  const status = waStatusOf(err);
  if (status === 401) return new BridgeError('not_admin', 'the account is not an admin of that group');
  if (status === 403) return new BridgeError('not_in_group', 'not participating in that group');
  if (status === 404) return new BridgeError('not_found', 'no such group');
  return err;
}

const isTextContent = (message) =>
  typeof message?.conversation === 'string' || typeof message?.extendedTextMessage?.text === 'string';

export class Account {
  /** `session` is the `WaSession` whose socket, stores and caches these operations use. */
  constructor(session) {
    this.session = session;
  }

  get sock() {
    return this.session.requireLoggedIn();
  }

  // ---- messages -----------------------------------------------------------------------------------

  /** The message a reply quotes: our copy when there is one, else a text message built from `ref`. */
  quoted(ref) {
    const copy = this.session.findMessage(ref.id);
    if (copy) return { key: copy.key, message: copy.message };
    return {
      key: { remoteJid: ref.chat, fromMe: ref.fromMe === true, id: ref.id, participant: ref.participant },
      message: { conversation: ref.text ?? '' },
    };
  }

  now() {
    return this.session.store?.sent.now() ?? Date.now();
  }

  /** Replaces the text of a text message this account sent, within WhatsApp's edit window. */
  async editMessage(to, ref, newText, messageId) {
    this.session.requireLoggedIn();
    const copy = this.session.findMessage(ref.id);
    if (!copy || !copy.key.fromMe || address(copy.key.remoteJid) !== to || !isTextContent(copy.message)) {
      throw new BridgeError('not_found', `${ref.id} is not a text message this account sent to ${to}`);
    }
    if (this.now() - copy.sentAtMs > EDIT_WINDOW_MS) {
      throw new BridgeError('too_old', 'WhatsApp allows edits for 15 minutes after the send');
    }
    return this.session.send(to, { text: newText, edit: copy.key }, { messageId });
  }

  /**
   * Deletes a message for everyone: one this account sent (its stored copy goes with it, so it is neither
   * edited nor served again), or another's in a group the account administers, within WhatsApp's limit
   * when the bridge saw the message.
   */
  async revokeMessage(to, ref, messageId) {
    const sock = this.sock;
    if (!ref.fromMe && !to.endsWith('@g.us')) {
      throw badRequest("another's message can be deleted for everyone only in a group");
    }
    const copy = this.session.findMessage(ref.id);
    const known = copy && address(copy.key.remoteJid) === to && copy.key.fromMe === ref.fromMe;
    if (ref.fromMe) {
      if (!known) throw new BridgeError('not_found', `no message ${ref.id} sent by this account to ${to}`);
      const sent = await this.session.send(to, { delete: copy.key }, { messageId });
      this.session.store?.sent.forget(ref.id);
      return sent;
    }
    await this.ownGroup(to, { admin: true });
    const participant = ref.participant ?? (known ? copy.key.participant : undefined);
    if (!participant) throw badRequest('"target.participant" (the sender) is needed in groups');
    if (known && this.now() - copy.sentAtMs > REVOKE_WINDOW_MS) {
      throw new BridgeError('too_old', "WhatsApp's time limit for deleting this message has passed");
    }
    return this.session.send(
      to,
      { delete: { remoteJid: to, fromMe: false, id: ref.id, participant } },
      { messageId },
    );
  }

  async readMessages(chat, ids, sender) {
    const keys = ids.map((id) => ({
      remoteJid: chat,
      id,
      fromMe: false,
      ...(sender ? { participant: sender } : {}),
    }));
    await this.sock.readMessages(keys);
    return {};
  }

  // ---- groups -------------------------------------------------------------------------------------

  async metadata(sock, jid) {
    try {
      return await this.session.groupMetadata(sock, jid);
    } catch (err) {
      throw groupError(err);
    }
  }

  /** The account's role in a group ("member", "admin", "superadmin"), or null when not a participant. */
  ownRole(meta) {
    const creds = this.session.store?.creds;
    const mine = new Set([address(creds?.me?.id), address(creds?.me?.lid)].filter(Boolean));
    const me = (meta.participants ?? []).find((p) =>
      [p.id, p.phoneNumber, p.lid].some((jid) => jid && mine.has(address(jid))),
    );
    if (!me) return null;
    return me.admin === 'admin' || me.admin === 'superadmin' ? me.admin : 'member';
  }

  /**
   * The group's metadata, refused unless the account participates and, when `admin` says so (true, or a
   * function of the metadata), administers it.
   */
  async ownGroup(jid, { admin = false } = {}) {
    const sock = this.sock;
    const meta = await this.metadata(sock, jid);
    const role = this.ownRole(meta);
    if (role === null) throw new BridgeError('not_in_group', 'not participating in that group');
    const needsAdmin = typeof admin === 'function' ? admin(meta) : admin;
    if (needsAdmin && role === 'member') {
      throw new BridgeError('not_admin', 'the account is not an admin of that group');
    }
    return { sock, meta };
  }

  /** Runs a group change; drops the cached metadata, which it makes stale. */
  async change(jid, work) {
    try {
      return await work();
    } catch (err) {
      throw groupError(err);
    } finally {
      this.session.groupCache.del(jid);
    }
  }

  async groupsList() {
    const all = await this.sock.groupFetchAllParticipating();
    const groups = Object.values(all ?? {});
    for (const meta of groups) this.session.groupCache.set(meta.id, meta);
    return { groups: groups.map(mapGroupSummary) };
  }

  async groupInfo(jid) {
    const meta = await this.metadata(this.sock, jid);
    if (this.ownRole(meta) === null) throw new BridgeError('not_in_group', 'not participating in that group');
    return mapGroupMetadata(meta, { extended: true });
  }

  async groupCreate(name, participants) {
    let meta;
    try {
      meta = await this.sock.groupCreate(name, participants);
    } catch (err) {
      throw groupError(err);
    }
    this.session.groupCache.set(meta.id, meta);
    return mapGroupMetadata(meta, { extended: true });
  }

  async groupParticipants(jid, action, participants) {
    const { sock } = await this.ownGroup(jid, { admin: true });
    const answers = await this.change(jid, () => sock.groupParticipantsUpdate(jid, participants, action));
    const byJid = new Map((answers ?? []).map((a) => [address(a.jid), a.status]));
    return {
      results: participants.map((p) => ({
        jid: p,
        status: byJid.has(address(p)) ? participantStatus(action, byJid.get(address(p))) : 'refused',
      })),
    };
  }

  async inviteCode(jid, { revoke = false } = {}) {
    const { sock } = await this.ownGroup(jid, { admin: true });
    const code = revoke
      ? await this.change(jid, () => sock.groupRevokeInvite(jid))
      : await this.change(jid, () => sock.groupInviteCode(jid));
    if (!code) throw new BridgeError('internal', 'WhatsApp answered without an invite code');
    return { code, link: `${INVITE_LINK_PREFIX}${code}` };
  }

  async groupJoin(code) {
    let jid;
    try {
      jid = await this.sock.groupAcceptInvite(code);
    } catch (err) {
      // 404 no such code, 406 not a valid code, 410 the code was revoked.
      if ([404, 406, 410].includes(waStatusOf(err))) {
        throw new BridgeError('not_found', 'no group has that invite code');
      }
      throw groupError(err);
    }
    if (!jid) throw new BridgeError('internal', 'WhatsApp answered without the group joined');
    this.session.groupCache.del(jid);
    return { jid: address(jid) };
  }

  async groupLeave(jid) {
    const { sock } = await this.ownGroup(jid);
    await this.change(jid, () => sock.groupLeave(jid));
    return {};
  }

  // Only admins edit the group's info when it is restricted.
  async groupSubject(jid, subject) {
    const { sock } = await this.ownGroup(jid, { admin: (meta) => meta.restrict });
    await this.change(jid, () => sock.groupUpdateSubject(jid, subject));
    return {};
  }

  async groupDescription(jid, description) {
    const { sock } = await this.ownGroup(jid, { admin: (meta) => meta.restrict });
    await this.change(jid, () => sock.groupUpdateDescription(jid, description || undefined));
    return {};
  }

  // ---- contacts -----------------------------------------------------------------------------------

  contactsList() {
    return { contacts: this.session.requireStore().contacts.list() };
  }

  async block(jid, action) {
    await this.sock.updateBlockStatus(jid, action);
    return {};
  }

  async blocklist() {
    const jids = await this.sock.fetchBlocklist();
    return { jids: (jids ?? []).filter(Boolean).map(address) };
  }
}
