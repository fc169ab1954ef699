// The protocol cases both bridges must answer alike (docs/bridge-protocol.md decides): each case is a
// list of steps on a freshly linked, connected account.
//   {ctl, args}                       a control command to the scripted WhatsApp / the emulator
//   {cmd, args, ok | error, save}     a protocol request: `ok` is the result's expected shape, `error` the
//                                     error code; `save` names the result for later steps ("$name.field")
//   {event, where, ok}                the first event `event` (after the case started) whose data matches
//                                     `where`, with the shape `ok`
//   {sent, ok}                        the content of the last message that reached WhatsApp (only the
//                                     runners that can see it check this)
// Shapes: an object matches when every key it names matches ("~string", "~number", "~boolean" for the
// type only, a RegExp, or a nested shape); `$absent: [keys]` names keys that must not be there; an array
// shape `{$contains: shape}` matches a list with such an element, `{$length: n}` one of n elements.
// `protocol: 1` runs the case against a bridge started by a version-1 engine. `todo: {emulator: why}`
// marks a known difference of one bridge from the protocol document, reported until it is mended.

export const PEER = '6281311112222@s.whatsapp.net';
export const OTHER = '6281311113333@s.whatsapp.net';
export const GROUP = '120363000000000001@g.us';
export const ME = '6281200000001@s.whatsapp.net';

const SEND_RESULT = { message_id: /^3EB0[0-9A-F]{18}$/, timestamp: '~number', acked: true };
const VCARD =
  'BEGIN:VCARD\nVERSION:3.0\nFN:Budi\nTEL;type=CELL;waid=6281311112222:+62 813 1111 2222\nEND:VCARD';

/** A group of PEER (an admin), OTHER and the account (an admin too when `admin`, absent unless `member`). */
const group = ({ admin = false, member = true, ...extra } = {}) => ({
  ctl: 'group',
  args: {
    jid: GROUP,
    name: 'Toko',
    participants: member ? [PEER, OTHER, ME] : [PEER, OTHER],
    admins: admin ? [PEER, ME] : [PEER],
    member,
    ...extra,
  },
});
const sendText = (save, text = 'halo') => ({
  cmd: 'send_text',
  args: { to: PEER, text },
  ok: SEND_RESULT,
  save,
});

const badRequests = [
  ['send_audio', { to: PEER, path: '$files.voice', voice: true, mimetype: 'audio/mpeg' }],
  ['send_audio', { to: PEER, path: '$files.mp3', voice: true }],
  ['send_sticker', { to: PEER, path: '$files.png' }],
  ['send_sticker', { to: PEER, path: '$files.bigSticker' }],
  ['send_location', { to: PEER, latitude: 91, longitude: 10 }],
  ['send_location', { to: PEER, latitude: '-6.2', longitude: 106.8 }],
  ['send_contacts', { to: PEER, contacts: [] }],
  ['send_contacts', { to: PEER, contacts: [{ name: 'Budi', vcard: 'FN:Budi' }] }],
  ['send_reaction', { to: PEER, target: { id: 'ABC123' }, emoji: '👍👍' }],
  ['send_reaction', { to: PEER, target: { id: 'ABC123' }, emoji: 'ok' }],
  ['send_reaction', { to: PEER, target: { id: 'not an id!' }, emoji: '👍' }],
  ['send_poll', { to: PEER, name: 'Lunch?', options: ['rice'] }],
  ['send_poll', { to: PEER, name: 'Lunch?', options: ['rice', 'rice'] }],
  ['send_poll', { to: PEER, name: 'Lunch?', options: ['rice', 'noodles'], selectable_count: 3 }],
  ['send_text', { to: PEER, text: 'x', quoted: { id: 'has spaces' } }],
  ['send_text', { to: PEER, text: 'x', quoted: 'ABC123' }],
  ['read_messages', { chat: PEER, message_ids: [] }],
  ['read_messages', { chat: GROUP, message_ids: ['ABC123'] }],
  ['group_create', { name: '', participants: [PEER] }],
  ['group_create', { name: 'Toko', participants: [] }],
  ['group_participants', { jid: GROUP, action: 'kick', participants: [PEER] }],
  ['group_subject', { jid: GROUP, subject: 'x'.repeat(101) }],
  ['group_description', { jid: GROUP, description: 'x'.repeat(2049) }],
  ['group_join', { code: 'https://example.com/AbCdEf123' }],
  ['block', { jid: PEER, action: 'mute' }],
  ['chat_presence', { to: PEER, state: 'shouting' }],
];

const invalidJids = [
  ['group_info', { jid: PEER }],
  ['read_messages', { chat: 'nobody', message_ids: ['ABC123'] }],
  ['block', { jid: 'nobody', action: 'block' }],
  ['block', { jid: GROUP, action: 'block' }],
  ['group_participants', { jid: GROUP, action: 'add', participants: ['nobody'] }],
];

export const CASES = [
  // ---- each kind sent -----------------------------------------------------------------------------
  {
    name: 'a video with a caption',
    steps: [
      {
        cmd: 'send_video',
        args: { to: PEER, path: '$files.video', caption: 'lihat', mimetype: 'video/mp4' },
        ok: SEND_RESULT,
      },
      { sent: true, ok: { videoMessage: { caption: 'lihat', mimetype: 'video/mp4' } } },
    ],
  },
  {
    name: 'a voice note (Ogg/Opus, ptt)',
    steps: [
      {
        cmd: 'send_audio',
        args: { to: PEER, path: '$files.voice', voice: true, seconds: 3 },
        ok: SEND_RESULT,
      },
      { sent: true, ok: { audioMessage: { ptt: true, mimetype: 'audio/ogg; codecs=opus', seconds: 3 } } },
    ],
  },
  {
    name: 'an audio file',
    steps: [
      {
        cmd: 'send_audio',
        args: { to: PEER, path: '$files.mp3', mimetype: 'audio/mpeg', seconds: 5 },
        ok: SEND_RESULT,
      },
      { sent: true, ok: { audioMessage: { mimetype: 'audio/mpeg', $absent: ['ptt'] } } },
    ],
  },
  {
    name: 'a sticker',
    steps: [
      { cmd: 'send_sticker', args: { to: PEER, path: '$files.sticker' }, ok: SEND_RESULT },
      { sent: true, ok: { stickerMessage: { mimetype: 'image/webp' } } },
    ],
  },
  {
    name: 'a location',
    steps: [
      {
        cmd: 'send_location',
        args: { to: PEER, latitude: -6.2, longitude: 106.8167, name: 'Monas', address: 'Jakarta' },
        ok: SEND_RESULT,
      },
      {
        sent: true,
        ok: { locationMessage: { degreesLatitude: -6.2, degreesLongitude: 106.8167, name: 'Monas' } },
      },
    ],
  },
  {
    name: 'one contact card and several',
    steps: [
      {
        cmd: 'send_contacts',
        args: { to: PEER, contacts: [{ name: 'Budi', vcard: VCARD }] },
        ok: SEND_RESULT,
      },
      { sent: true, ok: { contactMessage: { displayName: 'Budi', vcard: VCARD } } },
      {
        cmd: 'send_contacts',
        args: {
          to: PEER,
          contacts: [
            { name: 'Budi', vcard: VCARD },
            { name: 'Sari', vcard: VCARD },
          ],
        },
        ok: SEND_RESULT,
      },
      { sent: true, ok: { contactsArrayMessage: { contacts: { $length: 2 } } } },
    ],
  },
  {
    name: 'a reaction, and its removal',
    steps: [
      sendText('m'),
      {
        cmd: 'send_reaction',
        args: { to: PEER, target: { id: '$m.message_id' }, emoji: '👍' },
        ok: SEND_RESULT,
      },
      { sent: true, ok: { reactionMessage: { text: '👍', key: { id: '$m.message_id', fromMe: true } } } },
      {
        cmd: 'send_reaction',
        args: { to: PEER, target: { id: '$m.message_id', from_me: true }, emoji: '' },
        ok: SEND_RESULT,
      },
    ],
  },
  {
    name: 'a poll, whose votes the bridge reads',
    steps: [
      {
        cmd: 'send_poll',
        args: { to: PEER, name: 'Lunch?', options: ['rice', 'noodles', 'soup'], selectable_count: 2 },
        ok: SEND_RESULT,
        save: 'poll',
      },
      {
        sent: true,
        ok: { pollCreationMessage: { name: 'Lunch?', selectableOptionsCount: 2, options: { $length: 3 } } },
      },
      {
        ctl: 'inject',
        args: { kind: 'poll_vote', from: PEER, poll_id: '$poll.message_id', selected: ['noodles', 'soup'] },
      },
      {
        event: 'message',
        where: { poll_vote: { poll_id: '$poll.message_id' } },
        ok: { poll_vote: { selected: ['noodles', 'soup'] }, message: { pollUpdateMessage: {} } },
      },
    ],
  },
  {
    name: 'a vote on a poll the bridge does not know',
    steps: [
      {
        ctl: 'inject',
        args: { kind: 'poll_vote', from: PEER, poll_id: '3EB0000000000000000001', selected: ['x'] },
      },
      {
        event: 'message',
        where: { poll_vote: { poll_id: '3EB0000000000000000001' } },
        ok: { poll_vote: { selected: null } },
      },
    ],
  },
  {
    name: 'bad arguments are refused before anything is sent',
    steps: [
      ...badRequests.map(([cmd, args]) => ({ cmd, args, error: 'bad_request' })),
      ...invalidJids.map(([cmd, args]) => ({ cmd, args, error: 'invalid_jid' })),
      { sent: true, ok: null },
    ],
  },

  // ---- replies, edits, deletions -----------------------------------------------------------------
  {
    name: 'a reply quotes the stored copy of the message',
    steps: [
      sendText('m', 'halo'),
      {
        cmd: 'send_text',
        args: { to: PEER, text: 'ya', quoted: { id: '$m.message_id' } },
        ok: SEND_RESULT,
      },
      {
        sent: true,
        ok: {
          extendedTextMessage: {
            text: 'ya',
            contextInfo: {
              stanzaId: '$m.message_id',
              quotedMessage: { extendedTextMessage: { text: 'halo' } },
            },
          },
        },
      },
    ],
  },
  {
    name: 'a reply and a reaction to a received message',
    steps: [
      { ctl: 'inject', args: { kind: 'text', from: PEER, text: 'mau pesan', id: 'AABBCC040' } },
      { event: 'message', where: { id: 'AABBCC040' }, ok: {} },
      { cmd: 'send_text', args: { to: PEER, text: 'siap', quoted: { id: 'AABBCC040' } }, ok: SEND_RESULT },
      {
        sent: true,
        ok: {
          extendedTextMessage: {
            contextInfo: {
              stanzaId: 'AABBCC040',
              participant: PEER,
              quotedMessage: { conversation: 'mau pesan' },
            },
          },
        },
      },
      { cmd: 'send_reaction', args: { to: PEER, target: { id: 'AABBCC040' }, emoji: '🙏' }, ok: SEND_RESULT },
      { sent: true, ok: { reactionMessage: { text: '🙏', key: { id: 'AABBCC040', fromMe: false } } } },
    ],
  },
  {
    name: 'a reply to a message the bridge has no copy of is built from the given fields',
    steps: [
      group({ admin: true }),
      {
        cmd: 'send_image',
        args: {
          to: GROUP,
          path: '$files.jpeg',
          mimetype: 'image/jpeg',
          quoted: { id: 'ABCDEF123', participant: PEER, text: 'kirim foto' },
        },
        ok: SEND_RESULT,
      },
      {
        sent: true,
        ok: {
          imageMessage: {
            contextInfo: {
              stanzaId: 'ABCDEF123',
              participant: PEER,
              quotedMessage: { conversation: 'kirim foto' },
            },
          },
        },
      },
    ],
  },
  {
    name: 'an edit within the window, then past it',
    steps: [
      sendText('m'),
      // Only in the chat it was sent to.
      {
        cmd: 'edit_message',
        args: { to: OTHER, target: { id: '$m.message_id' }, text: 'x' },
        error: 'not_found',
      },
      {
        cmd: 'edit_message',
        args: { to: PEER, target: { id: '$m.message_id' }, text: 'halo!' },
        ok: SEND_RESULT,
        save: 'edit',
      },
      { sent: true, ok: { protocolMessage: { type: 14, key: { id: '$m.message_id' }, editedMessage: {} } } },
      { ctl: 'clock', args: { advance_s: 16 * 60 } },
      {
        cmd: 'edit_message',
        args: { to: PEER, target: { id: '$m.message_id' }, text: 'too late' },
        error: 'too_old',
      },
    ],
  },
  {
    name: 'only our own text messages can be edited',
    steps: [
      {
        cmd: 'edit_message',
        args: { to: PEER, target: { id: '3EB0000000000000000002' }, text: 'x' },
        error: 'not_found',
      },
      { cmd: 'send_poll', args: { to: PEER, name: 'Q', options: ['a', 'b'] }, ok: SEND_RESULT, save: 'poll' },
      {
        cmd: 'edit_message',
        args: { to: PEER, target: { id: '$poll.message_id' }, text: 'x' },
        error: 'not_found',
      },
      { ctl: 'inject', args: { kind: 'text', from: PEER, text: 'dari Budi', id: 'AABBCC001' } },
      { event: 'message', where: { id: 'AABBCC001' }, ok: {} },
      { cmd: 'edit_message', args: { to: PEER, target: { id: 'AABBCC001' }, text: 'x' }, error: 'not_found' },
    ],
  },
  {
    name: 'a deletion for everyone of our own message',
    steps: [
      sendText('m'),
      { cmd: 'revoke_message', args: { to: PEER, target: { id: '$m.message_id' } }, ok: SEND_RESULT },
      { sent: true, ok: { protocolMessage: { type: 0, key: { id: '$m.message_id', fromMe: true } } } },
      {
        cmd: 'revoke_message',
        args: { to: PEER, target: { id: '3EB0000000000000000003' } },
        error: 'not_found',
      },
      // Deleted: neither deleted again nor edited.
      { cmd: 'revoke_message', args: { to: PEER, target: { id: '$m.message_id' } }, error: 'not_found' },
      {
        cmd: 'edit_message',
        args: { to: PEER, target: { id: '$m.message_id' }, text: 'x' },
        error: 'not_found',
      },
      {
        cmd: 'revoke_message',
        args: { to: PEER, target: { id: 'AABBCC030', from_me: false } },
        error: 'bad_request',
      },
    ],
  },
  {
    name: "deleting another's message in a group needs an admin",
    steps: [
      group(),
      { ctl: 'inject', args: { kind: 'text', from: PEER, group: GROUP, text: 'spam', id: 'AABBCC002' } },
      { event: 'message', where: { id: 'AABBCC002' }, ok: {} },
      {
        cmd: 'revoke_message',
        args: { to: GROUP, target: { id: 'AABBCC002', from_me: false, participant: PEER } },
        error: 'not_admin',
      },
      group({ admin: true }),
      {
        cmd: 'revoke_message',
        args: { to: GROUP, target: { id: 'AABBCC002', from_me: false, participant: PEER } },
        ok: SEND_RESULT,
      },
      {
        sent: true,
        ok: { protocolMessage: { type: 0, key: { id: 'AABBCC002', fromMe: false, participant: PEER } } },
      },
      // One the bridge never saw: WhatsApp decides, the sender must be named.
      {
        cmd: 'revoke_message',
        args: { to: GROUP, target: { id: 'AABBCC031', from_me: false } },
        error: 'bad_request',
      },
      {
        cmd: 'revoke_message',
        args: { to: GROUP, target: { id: 'AABBCC031', from_me: false, participant: OTHER } },
        ok: SEND_RESULT,
      },
      { ctl: 'inject', args: { kind: 'text', from: PEER, group: GROUP, text: 'lama', id: 'AABBCC032' } },
      { event: 'message', where: { id: 'AABBCC032' }, ok: {} },
      { ctl: 'clock', args: { advance_s: 61 * 3600 } },
      {
        cmd: 'revoke_message',
        args: { to: GROUP, target: { id: 'AABBCC032', from_me: false } },
        error: 'too_old',
      },
    ],
  },

  // ---- groups -------------------------------------------------------------------------------------
  {
    name: 'group info with roles, settings and description',
    steps: [
      group({ description: 'buka jam 8', restrict: true }),
      {
        cmd: 'group_info',
        args: { jid: GROUP },
        ok: {
          jid: GROUP,
          name: 'Toko',
          description: 'buka jam 8',
          size: 3,
          creation: '~number',
          announce: false,
          restrict: true,
          participants: { $contains: { jid: PEER, admin: true, role: /admin/ } },
        },
      },
      {
        cmd: 'group_info',
        args: { jid: GROUP },
        ok: { participants: { $contains: { jid: ME, admin: false, role: 'member' } } },
      },
    ],
  },
  {
    name: 'a group the account is not in, and one that does not exist',
    steps: [
      group({ member: false }),
      { cmd: 'group_info', args: { jid: GROUP }, error: 'not_in_group' },
      {
        cmd: 'group_participants',
        args: { jid: GROUP, action: 'add', participants: [ME] },
        error: 'not_in_group',
      },
      { cmd: 'group_invite_code', args: { jid: GROUP }, error: 'not_in_group' },
      { cmd: 'group_leave', args: { jid: GROUP }, error: 'not_in_group' },
      { cmd: 'group_subject', args: { jid: GROUP, subject: 'x' }, error: 'not_in_group' },
      { cmd: 'send_text', args: { to: GROUP, text: 'x' }, error: 'not_in_group' },
      { cmd: 'group_info', args: { jid: '120363000000000009@g.us' }, error: 'not_found' },
      { cmd: 'groups_list', args: {}, ok: { groups: { $length: 0 } } },
    ],
  },
  {
    name: 'members changed by a non-admin are refused',
    steps: [
      group(),
      ...['add', 'remove', 'promote', 'demote'].map((action) => ({
        cmd: 'group_participants',
        args: {
          jid: GROUP,
          action,
          participants: [action === 'add' ? '6281311114444@s.whatsapp.net' : OTHER],
        },
        error: 'not_admin',
      })),
      { cmd: 'group_invite_code', args: { jid: GROUP }, error: 'not_admin' },
      { cmd: 'group_revoke_invite', args: { jid: GROUP }, error: 'not_admin' },
    ],
  },
  {
    name: 'members changed by an admin, with a status per participant',
    steps: [
      group({ admin: true }),
      { ctl: 'register', args: { number: '6281399999999', registered: false } },
      { ctl: 'contact', args: { jid: '6281311115555@s.whatsapp.net', refuses_groups: true } },
      {
        cmd: 'group_participants',
        args: {
          jid: GROUP,
          action: 'add',
          participants: [
            '6281311114444@s.whatsapp.net',
            OTHER,
            '6281399999999@s.whatsapp.net',
            '6281311115555@s.whatsapp.net',
          ],
        },
        ok: {
          results: [
            { jid: '6281311114444@s.whatsapp.net', status: 'ok' },
            { jid: OTHER, status: 'already_participant' },
            { jid: '6281399999999@s.whatsapp.net', status: 'not_on_whatsapp' },
            { jid: '6281311115555@s.whatsapp.net', status: 'refused' },
          ],
        },
      },
      {
        cmd: 'group_participants',
        args: { jid: GROUP, action: 'promote', participants: [OTHER] },
        ok: { results: [{ jid: OTHER, status: 'ok' }] },
      },
      {
        cmd: 'group_info',
        args: { jid: GROUP },
        ok: { participants: { $contains: { jid: OTHER, role: 'admin' } } },
      },
      {
        cmd: 'group_participants',
        args: { jid: GROUP, action: 'demote', participants: [OTHER] },
        ok: { results: [{ jid: OTHER, status: 'ok' }] },
      },
      {
        cmd: 'group_participants',
        args: { jid: GROUP, action: 'remove', participants: [OTHER] },
        ok: { results: [{ jid: OTHER, status: 'ok' }] },
      },
      {
        cmd: 'group_participants',
        args: { jid: GROUP, action: 'remove', participants: [OTHER] },
        ok: { results: [{ jid: OTHER, status: 'not_participant' }] },
      },
      { cmd: 'group_info', args: { jid: GROUP }, ok: { size: 3 } },
    ],
  },
  {
    name: 'a group created, listed and left',
    steps: [
      {
        cmd: 'group_create',
        args: { name: 'Pelanggan', participants: [PEER] },
        ok: {
          jid: /@g\.us$/,
          name: 'Pelanggan',
          participants: { $contains: { jid: ME, role: 'superadmin' } },
        },
        save: 'g',
      },
      {
        cmd: 'group_info',
        args: { jid: '$g.jid' },
        ok: { participants: { $contains: { jid: PEER, role: 'member' } } },
      },
      {
        cmd: 'groups_list',
        args: {},
        ok: { groups: { $contains: { jid: '$g.jid', name: 'Pelanggan', size: 2, owner: ME } } },
      },
      { cmd: 'group_leave', args: { jid: '$g.jid' }, ok: {} },
      { cmd: 'group_info', args: { jid: '$g.jid' }, error: 'not_in_group' },
    ],
  },
  {
    name: 'invite links: get, revoke, join',
    steps: [
      group({ admin: true }),
      {
        cmd: 'group_invite_code',
        args: { jid: GROUP },
        ok: { code: '~string', link: /^https:\/\/chat\.whatsapp\.com\/[0-9A-Za-z]+$/ },
        save: 'first',
      },
      { cmd: 'group_invite_code', args: { jid: GROUP }, ok: { code: '$first.code' } },
      { cmd: 'group_revoke_invite', args: { jid: GROUP }, ok: { code: '~string' }, save: 'second' },
      { cmd: 'group_leave', args: { jid: GROUP }, ok: {} },
      { cmd: 'group_join', args: { code: '$first.link' }, error: 'not_found' },
      { cmd: 'group_join', args: { code: '$second.link' }, ok: { jid: GROUP } },
      { cmd: 'group_info', args: { jid: GROUP }, ok: { jid: GROUP } },
    ],
  },
  {
    name: 'subject and description',
    steps: [
      group(),
      { cmd: 'group_subject', args: { jid: GROUP, subject: 'Toko Baru' }, ok: {} },
      { cmd: 'group_description', args: { jid: GROUP, description: 'buka jam 9' }, ok: {} },
      { cmd: 'group_info', args: { jid: GROUP }, ok: { name: 'Toko Baru', description: 'buka jam 9' } },
      { cmd: 'group_description', args: { jid: GROUP, description: '' }, ok: {} },
      { cmd: 'group_info', args: { jid: GROUP }, ok: { description: '' } },
      group({ restrict: true }),
      { cmd: 'group_subject', args: { jid: GROUP, subject: 'x' }, error: 'not_admin' },
      { cmd: 'group_description', args: { jid: GROUP, description: 'x' }, error: 'not_admin' },
      group({ restrict: true, admin: true }),
      { cmd: 'group_subject', args: { jid: GROUP, subject: 'Toko Lama' }, ok: {} },
    ],
  },
  {
    name: 'group changes reported by WhatsApp',
    steps: [
      group(),
      {
        ctl: 'group_event',
        args: { jid: GROUP, action: 'add', participants: ['6281311114444@s.whatsapp.net'], actor: PEER },
      },
      {
        event: 'group_update',
        where: { action: 'add' },
        ok: { jid: GROUP, participants: ['6281311114444@s.whatsapp.net'], actor: PEER },
      },
      { ctl: 'group_event', args: { jid: GROUP, action: 'subject', subject: 'Baru', actor: PEER } },
      {
        event: 'group_update',
        where: { action: 'subject' },
        ok: { jid: GROUP, participants: [], actor: PEER },
      },
    ],
  },

  {
    name: "the account's own changes are reported like anybody's",
    steps: [
      group({ admin: true }),
      { cmd: 'group_participants', args: { jid: GROUP, action: 'promote', participants: [OTHER] }, ok: {} },
      {
        event: 'group_update',
        where: { action: 'promote' },
        ok: { jid: GROUP, participants: [OTHER], actor: ME },
      },
      { cmd: 'group_subject', args: { jid: GROUP, subject: 'Toko Baru' }, ok: {} },
      { event: 'group_update', where: { action: 'subject' }, ok: { jid: GROUP, actor: ME } },
      { cmd: 'group_leave', args: { jid: GROUP }, ok: {} },
      {
        event: 'group_update',
        where: { action: 'remove' },
        ok: { jid: GROUP, participants: [ME], actor: ME },
      },
    ],
  },

  // ---- contacts, block list, chats ----------------------------------------------------------------
  {
    name: 'contacts the account knows',
    steps: [
      { ctl: 'contact', args: { jid: PEER, name: 'Budi', notify: 'budi' } },
      { ctl: 'contact', args: { jid: OTHER, name: 'Toko Sari', business: true } },
      {
        cmd: 'contacts_list',
        args: {},
        ok: {
          contacts: {
            $contains: { jid: PEER, name: 'Budi', number: '6281311112222', business: false },
          },
        },
      },
      { cmd: 'contacts_list', args: {}, ok: { contacts: { $contains: { jid: OTHER, business: true } } } },
      // Push names seen on messages count too.
      {
        ctl: 'inject',
        args: { kind: 'text', from: '6281311116666', text: 'halo', push_name: 'Dewi', id: 'AABBCC050' },
      },
      { event: 'message', where: { id: 'AABBCC050' }, ok: { push_name: 'Dewi' } },
      {
        cmd: 'contacts_list',
        args: {},
        ok: {
          contacts: {
            $contains: { jid: '6281311116666@s.whatsapp.net', notify: 'Dewi', number: '6281311116666' },
          },
        },
      },
    ],
  },
  {
    name: 'block and unblock',
    steps: [
      { cmd: 'block', args: { jid: PEER, action: 'block' }, ok: {} },
      { cmd: 'blocklist', args: {}, ok: { jids: [PEER] } },
      { cmd: 'block', args: { jid: PEER, action: 'unblock' }, ok: {} },
      { cmd: 'blocklist', args: {}, ok: { jids: { $length: 0 } } },
    ],
  },
  {
    name: 'read receipts and presence',
    steps: [
      { cmd: 'read_messages', args: { chat: PEER, message_ids: ['AABBCC003', 'AABBCC004'] }, ok: {} },
      { cmd: 'read_messages', args: { chat: GROUP, message_ids: ['AABBCC005'], sender: PEER }, ok: {} },
      { cmd: 'chat_presence', args: { to: PEER, state: 'recording' }, ok: {} },
    ],
  },

  // ---- inbound ------------------------------------------------------------------------------------
  {
    name: 'inbound voice notes, deletions and edits',
    steps: [
      { ctl: 'inject', args: { kind: 'voice', from: PEER, id: 'AABBCC010' } },
      {
        event: 'message',
        where: { id: 'AABBCC010' },
        ok: { media: { kind: 'voice' }, message: { audioMessage: { ptt: true } } },
      },
      {
        ctl: 'inject',
        args: { kind: 'revoke', from: PEER, target: 'AABBCC010', id: 'AABBCC011' },
      },
      {
        event: 'message',
        where: { id: 'AABBCC011' },
        ok: { message: { protocolMessage: { type: 'REVOKE', key: { id: 'AABBCC010' } } } },
      },
      {
        ctl: 'inject',
        args: { kind: 'edit', from: PEER, target: 'AABBCC009', text: 'baru', id: 'AABBCC012' },
      },
      {
        event: 'message',
        where: { id: 'AABBCC012' },
        ok: {
          message: {
            protocolMessage: {
              type: 'MESSAGE_EDIT',
              key: { id: 'AABBCC009' },
              editedMessage: { conversation: 'baru' },
            },
          },
        },
      },
    ],
  },

  // ---- version 1 ----------------------------------------------------------------------------------
  {
    name: 'version 1: exactly as before',
    protocol: 1,
    steps: [
      ...[
        'send_poll',
        'send_video',
        'edit_message',
        'groups_list',
        'group_create',
        'contacts_list',
        'blocklist',
      ].map((cmd) => ({ cmd, args: {}, error: 'unknown_command' })),
      { cmd: 'chat_presence', args: { to: PEER, state: 'recording' }, error: 'bad_request' },
      // `quoted` is no argument of version 1: ignored, whatever it holds.
      { cmd: 'send_text', args: { to: PEER, text: 'x', quoted: { id: 'has spaces' } }, ok: SEND_RESULT },
      { sent: true, ok: { extendedTextMessage: { text: 'x', $absent: ['contextInfo'] } } },
      group(),
      {
        cmd: 'group_info',
        args: { jid: GROUP },
        ok: {
          jid: GROUP,
          $absent: ['description', 'size', 'owner'],
          participants: { $contains: { jid: PEER, $absent: ['role'] } },
        },
      },
      {
        ctl: 'inject',
        args: { kind: 'revoke', from: PEER, target: 'AABBCC020', id: 'AABBCC021' },
      },
      { ctl: 'inject', args: { kind: 'voice', from: PEER, id: 'AABBCC022' } },
      // The deletion before it stays silent: the voice note is the first message event.
      { event: 'message', where: {}, ok: { id: 'AABBCC022', media: { kind: 'audio' } } },
    ],
  },
];
