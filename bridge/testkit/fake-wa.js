// A scripted WhatsApp for the bridge's tests: it stands in for the library's socket (what `makeWASocket`
// returns) and answers the way WhatsApp's server does — group membership and admin rights, invite codes,
// participants' result codes, the block list, server acks — with the library's own shapes and errors
// (query refusals are Boom errors carrying the server's code in `data`). Messages are built by the
// library itself (`generateWAMessage`, media encrypted and "uploaded" to nowhere), so what a send hands to
// WhatsApp is exactly what the library would send.
//
// Tests script it through `control(cmd, args)` with the emulator's control vocabulary (`group`,
// `group_event`, `register`, `contact`, `clock`, `inject`, `sent`), so one table of cases drives both
// bridges.
import { Boom } from '@hapi/boom';
import { createHash, createHmac, createCipheriv, randomBytes } from 'node:crypto';
import { EventEmitter } from 'node:events';
import { generateWAMessage, jidNormalizedUser, proto } from '@whiskeysockets/baileys';

const nowSeconds = () => Math.floor(Date.now() / 1000);
const refuse = (code, text) => new Boom(text, { data: code });
const address = (jid) => jidNormalizedUser(jid) || jid;
const NOT_FOUND = () => refuse(404, 'item-not-found');
const FORBIDDEN = () => refuse(403, 'forbidden');
const NOT_AUTHORIZED = () => refuse(401, 'not-authorized');

let serial = 0;
const inviteCode = () => createHash('sha256').update(`${Date.now()}-${++serial}`).digest('hex').slice(0, 22);

/** The state of the account and the people around it, shared by every socket a session makes. */
export class FakeWhatsApp {
  constructor({ ownJid = '6281200000001@s.whatsapp.net' } = {}) {
    this.ownJid = ownJid;
    this.groups = new Map();
    this.unregistered = new Set();
    this.refusesGroups = new Set(); // people whose privacy settings refuse being added to groups
    this.blocked = new Set();
    this.sent = [];
    this.requests = [];
    this.sockets = [];
    this.clockOffsetS = 0;
  }

  get sock() {
    return this.sockets.at(-1);
  }

  // ---- control ------------------------------------------------------------------------------------

  /** Runs one control command, as the emulator's control socket does; returns its result. */
  control(cmd, args = {}) {
    switch (cmd) {
      case 'group':
        return this.setGroup(args);
      case 'register': {
        const who = address(
          String(args.number).includes('@') ? args.number : `${args.number}@s.whatsapp.net`,
        );
        if (args.registered === false) this.unregistered.add(who);
        else this.unregistered.delete(who);
        return {};
      }
      case 'contact':
        if (args.refuses_groups) this.refusesGroups.add(address(args.jid));
        this.sock?.ev.emit('contacts.upsert', [
          {
            id: args.jid,
            name: args.name,
            notify: args.notify,
            verifiedName: args.business ? args.name : undefined,
          },
        ]);
        return {};
      case 'clock':
        this.clockOffsetS += Number(args.advance_s) || 0;
        return { offset_s: this.clockOffsetS };
      case 'inject':
        return this.inject(args);
      case 'group_event':
        return this.groupEvent(args);
      case 'sent':
        return this.sent;
      default:
        throw new Error(`unknown control command ${cmd}`);
    }
  }

  /** Creates or changes a group; the account is a participant unless `member` is false. */
  setGroup({ jid, name = '', participants = [], admins = [], owner, member = true, ...rest }) {
    const group = this.groups.get(jid) ?? {
      jid,
      creation: nowSeconds(),
      invite: inviteCode(),
      description: '',
    };
    const admin = new Set(admins.map(address));
    Object.assign(group, {
      name,
      owner: owner ?? group.owner,
      announce: rest.announce === true,
      restrict: rest.restrict === true,
      description: rest.description ?? group.description,
      members: new Map(participants.map((p) => [address(p), admin.has(address(p)) ? 'admin' : null])),
    });
    if (rest.invite_code) group.invite = rest.invite_code;
    if (member && !group.members.has(this.ownJid)) {
      group.members.set(this.ownJid, admin.has(this.ownJid) ? 'admin' : null);
    }
    if (!member) group.members.delete(this.ownJid);
    if (group.owner) group.members.set(address(group.owner), 'superadmin');
    this.groups.set(jid, group);
    // WhatsApp tells the account's devices that the group changed (they fetch it again).
    this.sock?.ev.emit('groups.update', [{ id: jid }]);
    return { invite_code: group.invite };
  }

  // ---- what the server answers ----------------------------------------------------------------------

  group(jid, { member = true, admin = false } = {}) {
    const group = this.groups.get(jid);
    if (!group) throw NOT_FOUND();
    const role = group.members.get(this.ownJid);
    if (member && role === undefined) throw FORBIDDEN();
    if (admin && !role) throw NOT_AUTHORIZED();
    return group;
  }

  metadata(group) {
    return {
      id: group.jid,
      subject: group.name,
      owner: group.owner,
      creation: group.creation,
      desc: group.description || undefined,
      size: group.members.size,
      announce: group.announce,
      restrict: group.restrict,
      participants: [...group.members].map(([id, admin]) => ({ id, admin })),
    };
  }

  participantsUpdate(jid, people, action) {
    const group = this.group(jid, { admin: true });
    return people.map((p) => {
      const who = address(p);
      const present = group.members.has(who);
      let status = '200';
      if (action === 'add') {
        if (this.unregistered.has(who)) status = '404';
        else if (present) status = '409';
        else if (this.refusesGroups.has(who)) status = '403';
        else group.members.set(who, null);
      } else if (!present) {
        status = '404';
      } else if (action === 'remove') {
        group.members.delete(who);
      } else {
        group.members.set(who, action === 'promote' ? 'admin' : null);
      }
      return { status, jid: who };
    });
  }

  /** The library's socket, as `makeWASocket(config)` returns it. */
  makeSocket(config) {
    const world = this;
    const ws = new EventEmitter();
    const ev = new EventEmitter();
    let ended = false;
    const end = async (error) => {
      if (ended) return;
      ended = true;
      setImmediate(() => ev.emit('connection.update', { connection: 'close', lastDisconnect: { error } }));
    };
    const record = (cmd, args) => world.requests.push({ cmd, args });
    const sock = {
      ws,
      ev,
      user: { id: config.auth.creds.me?.id },
      end,
      logout: async () => end(new Boom('Intentional Logout', { statusCode: 401 })),
      async sendMessage(jid, content, options) {
        const msg = await generateWAMessage(jid, content, {
          userJid: address(config.auth.creds.me.id),
          messageId: options.messageId,
          quoted: options.quoted,
          logger: config.logger,
          upload: async () => ({ mediaUrl: 'https://mmg.whatsapp.net/fake', directPath: '/fake' }),
          mediaUploadTimeoutMs: options.mediaUploadTimeoutMs,
        });
        if (jid.endsWith('@g.us')) world.group(jid);
        world.sent.push({
          to: jid,
          id: msg.key.id,
          message: proto.Message.toObject(msg.message, { bytes: String }),
        });
        setImmediate(() =>
          ws.emit('CB:ack,class:message', {
            tag: 'ack',
            attrs: { class: 'message', id: msg.key.id, from: jid },
          }),
        );
        return msg;
      },
      async groupMetadata(jid) {
        return world.metadata(world.group(jid));
      },
      async groupFetchAllParticipating() {
        const all = {};
        for (const group of world.groups.values()) {
          if (group.members.has(world.ownJid)) all[group.jid] = world.metadata(group);
        }
        return all;
      },
      async groupCreate(subject, participants) {
        const jid = `1203630${String(Date.now()).slice(-8)}${++serial}@g.us`;
        world.setGroup({ jid, name: subject, owner: world.ownJid });
        world.participantsUpdate(jid, participants, 'add');
        return world.metadata(world.groups.get(jid));
      },
      async groupParticipantsUpdate(jid, people, action) {
        const results = world.participantsUpdate(jid, people, action);
        const changed = results.filter((r) => r.status === '200').map((r) => r.jid);
        if (changed.length) world.notify(jid, action, { participants: changed });
        return results;
      },
      async groupInviteCode(jid) {
        return world.group(jid, { admin: true }).invite;
      },
      async groupRevokeInvite(jid) {
        const group = world.group(jid, { admin: true });
        group.invite = inviteCode();
        return group.invite;
      },
      async groupAcceptInvite(code) {
        const group = [...world.groups.values()].find((g) => g.invite === code);
        if (!group) throw refuse(406, 'not-acceptable');
        if (!group.members.has(world.ownJid)) {
          group.members.set(world.ownJid, null);
          world.notify(group.jid, 'add', { participants: [world.ownJid] });
        }
        return group.jid;
      },
      async groupLeave(jid) {
        world.group(jid).members.delete(world.ownJid);
        world.notify(jid, 'remove', { participants: [world.ownJid] });
      },
      async groupUpdateSubject(jid, subject) {
        const group = world.group(jid);
        if (group.restrict) world.group(jid, { admin: true });
        group.name = subject;
        world.notify(jid, 'subject', { subject });
      },
      async groupUpdateDescription(jid, description) {
        const group = world.group(jid);
        if (group.restrict) world.group(jid, { admin: true });
        group.description = description ?? '';
        world.notify(jid, 'description', { description: group.description });
      },
      async readMessages(keys) {
        record('read_messages', keys);
      },
      async updateBlockStatus(jid, action) {
        if (action === 'block') world.blocked.add(address(jid));
        else world.blocked.delete(address(jid));
      },
      async fetchBlocklist() {
        return [...world.blocked];
      },
      async sendPresenceUpdate(state, jid) {
        record('presence', { state, jid });
      },
      async profilePictureUrl() {
        throw NOT_FOUND();
      },
    };
    world.sockets.push(sock);
    // The linked device logs in at once.
    setImmediate(() => {
      if (!ended) ev.emit('connection.update', { connection: 'open' });
    });
    return sock;
  }

  // ---- inbound ------------------------------------------------------------------------------------

  /** Delivers a message to the account, as WhatsApp does (the library's `messages.upsert`). */
  inject({ kind, from, group, id, text, timestamp, message: given, ...rest }) {
    const sender = from.includes('@') ? from : `${from}@s.whatsapp.net`;
    const key = {
      remoteJid: group ?? sender,
      fromMe: false,
      id: id ?? `3A${randomBytes(9).toString('hex').toUpperCase()}`,
    };
    if (group) key.participant = sender;
    // `message`: the whole message in WhatsApp's protobuf JSON form, as the library decodes it.
    const message = proto.Message.fromObject(
      given ?? this.content(kind, { chat: key.remoteJid, sender, text, ...rest }),
    );
    const msg = { key, message, messageTimestamp: timestamp ?? nowSeconds(), pushName: rest.push_name ?? '' };
    this.sock.ev.emit('messages.upsert', { messages: [msg], type: 'notify' });
    // As the library does on every message that carries a push name.
    if (msg.pushName) this.sock.ev.emit('contacts.update', [{ id: sender, notify: msg.pushName }]);
    return { id: key.id };
  }

  content(kind, { chat, sender, text, ...rest }) {
    switch (kind) {
      case 'text':
        return { conversation: text };
      case 'voice':
        return {
          audioMessage: { mimetype: 'audio/ogg; codecs=opus', ptt: true, seconds: 3, fileLength: 4096 },
        };
      case 'revoke':
      case 'edit':
        return {
          protocolMessage: {
            type: kind === 'edit' ? 'MESSAGE_EDIT' : 'REVOKE',
            key: { remoteJid: chat, fromMe: false, id: rest.target },
            ...(kind === 'edit' ? { editedMessage: { conversation: text } } : {}),
          },
        };
      case 'poll':
        return {
          messageContextInfo: { messageSecret: randomBytes(32) },
          pollCreationMessageV3: {
            name: text,
            options: rest.options.map((optionName) => ({ optionName })),
            selectableOptionsCount: 1,
          },
        };
      case 'poll_vote':
        return { pollUpdateMessage: this.vote(sender, rest) };
      default:
        throw new Error(`cannot inject a message of kind ${kind}`);
    }
  }

  /** An encrypted vote of `sender` on poll `poll_id` (sent by this account), choosing `selected`. */
  vote(sender, { poll_id: pollId, selected }) {
    const poll = this.sent.find((s) => s.id === pollId);
    const secret = poll
      ? Buffer.from(poll.message.messageContextInfo.messageSecret, 'base64')
      : randomBytes(32);
    const pollCreationMessageKey = { remoteJid: poll?.to ?? sender, fromMe: false, id: pollId };
    // The vote's encryption as WhatsApp clients do it: keys derived from the poll's secret and both ids.
    const voter = address(sender);
    const sign = Buffer.concat([
      Buffer.from(pollId),
      Buffer.from(this.ownJid),
      Buffer.from(voter),
      Buffer.from('Poll Vote'),
      Buffer.from([1]),
    ]);
    const key0 = createHmac('sha256', Buffer.alloc(32)).update(secret).digest();
    const key = createHmac('sha256', key0).update(sign).digest();
    const iv = randomBytes(12);
    const plain = proto.Message.PollVoteMessage.encode({
      selectedOptions: selected.map((name) => createHash('sha256').update(name).digest()),
    }).finish();
    const cipher = createCipheriv('aes-256-gcm', key, iv);
    cipher.setAAD(Buffer.from(`${pollId}\u0000${voter}`));
    const encPayload = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
    return { pollCreationMessageKey, vote: { encPayload, encIv: iv }, senderTimestampMs: Date.now() };
  }

  /** WhatsApp's notice of a change the account made itself, which reaches its own devices too. */
  notify(jid, action, change) {
    setImmediate(() => this.groupEvent({ jid, action, actor: this.ownJid, ...change }));
  }

  /** A change somebody made in a group, as WhatsApp reports it (`action` add/remove/…/subject/…). */
  groupEvent({ jid, action, participants = [], actor, value, subject, description }) {
    if (['add', 'remove', 'promote', 'demote'].includes(action)) {
      this.sock.ev.emit('group-participants.update', {
        id: jid,
        author: actor,
        participants: participants.map((id) => ({ id })),
        action,
      });
    } else {
      const change = { subject: { subject }, description: { desc: description } }[action] ?? {
        [action]: value ?? true,
      };
      this.sock.ev.emit('groups.update', [{ id: jid, ...change, author: actor }]);
    }
    return {};
  }
}
