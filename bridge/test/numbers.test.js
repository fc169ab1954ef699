// Is-on-WhatsApp answers: one per number asked, in order, whatever the server left out or rewrote.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { buildContactQuery, matchRegistrations, phoneDigits } from '../lib/numbers.js';

// A contact-lookup answer as the server sends it: each user echoes the number asked inside <contact>.
const user = (jid, type, echoed) => ({
  tag: 'user',
  attrs: { jid },
  content: [{ tag: 'contact', attrs: { type }, content: Buffer.from(echoed) }],
});
const answerNode = (users) => ({
  tag: 'iq',
  attrs: { type: 'result' },
  content: [{ tag: 'usync', attrs: {}, content: [{ tag: 'list', attrs: {}, content: users }] }],
});

describe('phone numbers', () => {
  const cases = [
    ['+6281311112222', '6281311112222'],
    ['+62 813-1111-2222', '6281311112222'],
    ['(021) 555 0100', '0215550100'],
    ['6281311112222@s.whatsapp.net', '6281311112222'],
    ['', null],
    ['+62', null],
    ['call me', null],
    ['+62 813 1111 2222 3333 4444', null],
  ];
  for (const [input, digits] of cases) {
    it(`reads ${JSON.stringify(input)}`, () => assert.equal(phoneDigits(input), digits));
  }
});

describe('is-on-WhatsApp matching', () => {
  it('answers every number asked, in order, from a recorded server answer', () => {
    const asked = [
      '+6281311112222',
      '+55 11 98888-7777',
      '+6289900000000',
      '+6281200009999',
      'not a number',
      '+6281311112222',
    ];
    const query = buildContactQuery(['6281311112222', '5511988887777', '6289900000000', '6281200009999']);
    assert.deepEqual(
      query.users.map((u) => u.phone),
      ['+6281311112222', '+5511988887777', '+6289900000000', '+6281200009999'],
    );
    const parsed = query.parseUSyncQueryResult(
      answerNode([
        user('6281311112222@s.whatsapp.net', 'in', '+6281311112222'),
        // WhatsApp drops the old mobile prefix digit of some countries: only the echo ties it to the query.
        user('551188887777@s.whatsapp.net', 'in', '+5511988887777'),
        user('6289900000000@s.whatsapp.net', 'out', '+6289900000000'),
        // +6281200009999 is missing from the answer altogether.
      ]),
    );
    assert.deepEqual(matchRegistrations(asked, parsed.list), [
      { query: '+6281311112222', jid: '6281311112222@s.whatsapp.net', registered: true },
      { query: '+55 11 98888-7777', jid: '551188887777@s.whatsapp.net', registered: true },
      { query: '+6289900000000', jid: '6289900000000@s.whatsapp.net', registered: false },
      { query: '+6281200009999', jid: '6281200009999@s.whatsapp.net', registered: false },
      { query: 'not a number', jid: null, registered: false },
      { query: '+6281311112222', jid: '6281311112222@s.whatsapp.net', registered: true },
    ]);
  });

  it('falls back to the address when an answer carries no echo', () => {
    const answers = [{ id: '6281311112222@s.whatsapp.net', contact: { registered: true, phone: '' } }];
    assert.deepEqual(matchRegistrations(['+6281311112222'], answers), [
      { query: '+6281311112222', jid: '6281311112222@s.whatsapp.net', registered: true },
    ]);
  });

  it('answers every number unregistered when the server answered nothing', () => {
    assert.deepEqual(matchRegistrations(['+6281311112222'], undefined), [
      { query: '+6281311112222', jid: '6281311112222@s.whatsapp.net', registered: false },
    ]);
  });
});
