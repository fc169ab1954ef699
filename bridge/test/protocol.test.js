// Protocol framing and error replies, in-process for the parsing and against the real bridge process.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { toProtocolError, BridgeError } from '../lib/errors.js';
import { agreeProtocol, LineSplitter, parseRequestLine } from '../lib/protocol.js';
import { BRIDGE_ENTRY, BridgeProcess, openArgs } from '../testkit/bridge-process.js';

describe('line splitting', () => {
  it('reassembles lines cut anywhere, including inside a UTF-8 character', () => {
    const text = '{"id":"1","cmd":"send_text","text":"Grüße 👋"}\n{"id":"2","cmd":"ping"}\n';
    const bytes = Buffer.from(text, 'utf8');
    for (let cut = 1; cut < bytes.length; cut++) {
      const splitter = new LineSplitter();
      const lines = [
        ...splitter.push(bytes.subarray(0, cut)),
        ...splitter.push(bytes.subarray(cut)),
        ...splitter.end(),
      ];
      assert.deepEqual(lines, text.trimEnd().split('\n'), `cut at byte ${cut}`);
    }
  });

  it('hands over a last line without newline at the end of input', () => {
    const splitter = new LineSplitter();
    assert.deepEqual(splitter.push('{"id":"1","cmd":"ping"}\n{"id":"2"'), ['{"id":"1","cmd":"ping"}']);
    assert.deepEqual(splitter.push(',"cmd":"ping"}'), []);
    assert.deepEqual(splitter.end(), ['{"id":"2","cmd":"ping"}']);
  });

  it('drops an overlong line once, without holding it, and resumes at the next line', () => {
    const splitter = new LineSplitter(16);
    const out = [
      ...splitter.push('0123456789'),
      ...splitter.push('0123456789'), // over the limit, no newline yet
      ...splitter.push('more of the same line'),
      ...splitter.push(' end\n{"id":"9"}\n'),
    ];
    assert.deepEqual(out, [LineSplitter.overlong, '{"id":"9"}']);
    assert.ok(splitter.pending.length <= 16);
  });
});

describe('request parsing', () => {
  const cases = [
    [
      '{"id":"a1","cmd":"send_text","to":"x@s.whatsapp.net"}',
      { request: { id: 'a1', cmd: 'send_text', args: { to: 'x@s.whatsapp.net' } } },
    ],
    ['   ', null],
    ['{"id":"a1","cmd":"ping"}\r', { request: { id: 'a1', cmd: 'ping', args: {} } }],
    ['not json', { reject: { id: null, code: 'bad_request' } }],
    ['[1,2]', { reject: { id: null, code: 'bad_request' } }],
    ['"text"', { reject: { id: null, code: 'bad_request' } }],
    ['{"cmd":"ping"}', { reject: { id: null, code: 'bad_request' } }],
    ['{"id":7,"cmd":"ping"}', { reject: { id: null, code: 'bad_request' } }],
    ['{"id":"a2"}', { reject: { id: 'a2', code: 'bad_request' } }],
    ['{"id":"a3","cmd":42}', { reject: { id: 'a3', code: 'bad_request' } }],
  ];
  for (const [line, expected] of cases) {
    it(`parses ${JSON.stringify(line)}`, () => {
      const parsed = parseRequestLine(line);
      if (expected?.reject) {
        assert.equal(parsed.reject.id, expected.reject.id);
        assert.equal(parsed.reject.code, expected.reject.code);
        assert.ok(parsed.reject.message.length > 0);
      } else {
        assert.deepEqual(parsed, expected);
      }
    });
  }
});

describe('error mapping', () => {
  const boom = (message, statusCode, data) =>
    Object.assign(new Error(message), { isBoom: true, output: { statusCode }, data });
  const cases = [
    ['bridge error as is', new BridgeError('not_paired', 'no device'), 'not_paired'],
    ['query refused by WhatsApp (code in data)', boom('forbidden', 500, 403), 'wa_403'],
    ['query timed out', boom('Timed Out', 408, { stack: '' }), 'timeout'],
    ['connection gone', boom('Connection Closed', 428, undefined), 'not_connected'],
    ['stream error status', boom('Stream Errored (conflict)', 440, {}), 'wa_440'],
    ['plain exception', new TypeError('x is undefined'), 'internal'],
    ['thrown text', 'weird', 'internal'],
  ];
  for (const [name, err, code] of cases) {
    it(name, () => assert.equal(toProtocolError(err).code, code));
  }
});

describe('stdout discipline', () => {
  it("keeps the library's own logger (which would write to file descriptor 1) off stdout", () => {
    // pino writes to the descriptor directly unless process.stdout was replaced before it was created.
    const script = `
      await import(${JSON.stringify(new URL('../lib/stdio.js', import.meta.url).href)});
      const { default: fallback } = await import('@whiskeysockets/baileys/lib/Utils/logger.js');
      fallback.info({ node: 'x' }, 'parseGroupResult');
      fallback.error('still nothing');`;
    const run = spawnSync(process.execPath, ['--input-type=module', '-e', script], {
      encoding: 'utf8',
      cwd: new URL('..', import.meta.url).pathname,
    });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, '');
    assert.match(run.stderr, /parseGroupResult/);
  });

  it('sends whatever libraries print to stderr', () => {
    const script = `
      await import(${JSON.stringify(new URL('../lib/stdio.js', import.meta.url).href)}).then(({ writeProtocolLine }) => {
        console.log('log'); console.info('info'); console.warn('warn'); console.debug('debug');
        process.stdout.write('raw write\\n');
        writeProtocolLine('{"event":"ready","data":{}}');
      });`;
    const run = spawnSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, '{"event":"ready","data":{}}\n');
    for (const word of ['log', 'info', 'warn', 'debug', 'raw write'])
      assert.match(run.stderr, new RegExp(word));
  });
});

describe('bridge process', () => {
  let dir;
  let bridge;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'zelvora-protocol-'));
    bridge = await BridgeProcess.start();
  });
  after(() => {
    bridge?.kill();
    rmSync(dir, { recursive: true, force: true });
  });

  it('starts with the ready event', () => {
    assert.deepEqual(bridge.messages[0].event, 'ready');
    assert.equal(bridge.ready.protocol, 1);
    assert.equal(bridge.ready.name, 'zelvora-bridge');
    assert.match(bridge.ready.version, /^\d+\.\d+\.\d+/);
  });

  it('answers malformed lines without stopping', async () => {
    bridge.write('this is not json\n{"cmd":"ping"}\n');
    const errors = await bridge.waitFor(() => bridge.events('error').length >= 2, 'two error events');
    assert.ok(errors);
    for (const [cmd, code] of [
      ['no_such_command', 'unknown_command'],
      ['__proto__', 'unknown_command'],
      ['constructor', 'unknown_command'],
    ]) {
      const reply = await bridge.request(cmd);
      assert.equal(reply.ok, false);
      assert.equal(reply.error.code, code, cmd);
    }
    bridge.write('{"id":"no-cmd"}\n');
    const reply = await bridge.waitFor((m) => m.id === 'no-cmd', 'reply to no-cmd');
    assert.equal(reply.error.code, 'bad_request');
    assert.equal((await bridge.request('ping')).ok, true);
  });

  it('matches overlapping requests to their replies by id', async () => {
    bridge.write(
      ['a', 'b', 'c'].map((id) => JSON.stringify({ id: `overlap-${id}`, cmd: 'ping' })).join('\n') + '\n',
    );
    for (const id of ['a', 'b', 'c']) {
      const reply = await bridge.waitFor((m) => m.id === `overlap-${id}`, `reply ${id}`);
      assert.deepEqual(reply, { id: `overlap-${id}`, ok: true, result: {} });
    }
  });

  it('refuses device commands before open, then without a linked device', async () => {
    const deviceCommands = [
      ['send_text', { to: '6281311112222@s.whatsapp.net', text: 'halo' }],
      ['group_info', { jid: '120363041234567890@g.us' }],
      ['is_on_whatsapp', { numbers: ['+6281311112222'] }],
      ['presence', { state: 'available' }],
    ];
    for (const [cmd, args] of deviceCommands) {
      assert.equal((await bridge.request(cmd, args)).error.code, 'bad_request', `${cmd} before open`);
    }
    const opened = await bridge.request('open', openArgs(join(dir, 'session.db')));
    assert.deepEqual(opened.result, { paired: false, jid: null });
    for (const [cmd, args] of deviceCommands) {
      assert.equal((await bridge.request(cmd, args)).error.code, 'not_paired', `${cmd} after open`);
    }
  });

  it('checks arguments before anything else', async () => {
    const cases = [
      ['open', { session_path: 'relative/session.db', version: [2, 3000, 1] }, 'bad_request'],
      ['open', { ...openArgs(join(dir, 'x.db')), version: [2, 'x', 1] }, 'bad_request'],
      ['send_text', { to: '6281311112222', text: 'halo' }, 'invalid_jid'],
      ['send_text', { to: '6281311112222@s.whatsapp.net' }, 'bad_request'],
      ['send_text', { to: '6281311112222@s.whatsapp.net', text: 'x', mentions: ['nobody'] }, 'invalid_jid'],
      [
        'send_image',
        { to: '6281311112222@s.whatsapp.net', path: join(dir, 'missing.jpg'), mimetype: 'image/jpeg' },
        'bad_request',
      ],
      [
        'send_document',
        { to: '6281311112222@s.whatsapp.net', path: dir, mimetype: 'application/pdf' },
        'bad_request',
      ],
      ['group_info', { jid: '6281311112222@s.whatsapp.net' }, 'invalid_jid'],
      ['presence', { state: 'busy' }, 'bad_request'],
      ['chat_presence', { to: '6281311112222@s.whatsapp.net', state: 'recording' }, 'bad_request'],
      ['is_on_whatsapp', { numbers: '+6281311112222' }, 'bad_request'],
      ['pair_code', { phone: '+62 813' }, 'bad_request'],
      ['download_media', { message_id: 'nothing-like-it', dest_path: 'rel/out.jpg' }, 'bad_request'],
      ['download_media', { message_id: 'nothing-like-it', dest_path: join(dir, 'out.jpg') }, 'not_found'],
      ['download_media', { message_id: 'm', dest_path: join(dir, 'out.jpg'), max_bytes: -1 }, 'bad_request'],
      ['download_media', { message_id: 'm', dest_path: join(dir, 'out.jpg'), max_bytes: '9' }, 'bad_request'],
      ['download_media', { message_id: 'm', dest_path: join(dir, 'out.jpg'), raw: 'text' }, 'bad_request'],
      [
        'download_media',
        { message_id: 'm', dest_path: join(dir, 'out.jpg'), raw: { key: { id: 'other' } } },
        'bad_request',
      ],
      ['send_text', { to: '6281311112222@s.whatsapp.net', text: 'x', message_id: 'abc' }, 'bad_request'],
    ];
    for (const [cmd, args, code] of cases) {
      const reply = await bridge.request(cmd, args);
      assert.equal(reply.ok, false, `${cmd} ${JSON.stringify(args)}`);
      assert.equal(reply.error.code, code, `${cmd} ${JSON.stringify(args)}: ${reply.error.message}`);
    }
  });

  it('writes nothing but protocol lines to stdout and exits 0 at end of input', async () => {
    assert.deepEqual(await bridge.close(), { code: 0, signal: null });
    for (const message of bridge.messages) {
      const isReply = typeof message.id === 'string' && typeof message.ok === 'boolean';
      const isEvent = typeof message.event === 'string' && 'data' in message;
      assert.ok(isReply || isEvent, `not a protocol line: ${JSON.stringify(message)}`);
    }
  });
});

describe('failure containment', () => {
  it('reports stray promise rejections and exceptions as error events and keeps serving', async (t) => {
    // Preloaded into the bridge: once the bridge has its handlers in place, a library callback fails.
    const fault = `
      const armed = setInterval(() => {
        if (process.listenerCount('unhandledRejection') === 0) return;
        clearInterval(armed);
        Promise.reject(new Error('injected rejection'));
        setTimeout(() => { throw new Error('injected exception'); }, 50);
      }, 20);`;
    const bridge = await BridgeProcess.start({}, [
      '--import',
      `data:text/javascript,${encodeURIComponent(fault)}`,
    ]);
    t.after(() => bridge.kill());
    const first = await bridge.waitEvent('error');
    const second = await bridge.waitEvent('error', { skip: 1 });
    assert.match(first.message, /injected rejection/);
    assert.match(second.message, /injected exception/);
    assert.equal((await bridge.request('ping')).ok, true);
    assert.deepEqual(await bridge.close(), { code: 0, signal: null });
  });
});

describe('start-up checks', () => {
  it('speaks the highest version both sides know', () => {
    const cases = [
      [{}, { version: 2 }],
      [{ ZELVORA_BRIDGE_PROTOCOL: '1' }, { version: 1 }], // a version-1 engine
      [{ ZELVORA_BRIDGE_PROTOCOL: '1', ZELVORA_BRIDGE_PROTOCOL_MAX: '2' }, { version: 2 }],
      [{ ZELVORA_BRIDGE_PROTOCOL: '1', ZELVORA_BRIDGE_PROTOCOL_MAX: '7' }, { version: 2 }],
      [{ ZELVORA_BRIDGE_PROTOCOL: '2' }, { version: 2 }],
    ];
    for (const [env, expected] of cases) assert.deepEqual(agreeProtocol(env), expected, JSON.stringify(env));
    for (const env of [
      { ZELVORA_BRIDGE_PROTOCOL: '3' },
      { ZELVORA_BRIDGE_PROTOCOL: 'two' },
      { ZELVORA_BRIDGE_PROTOCOL: '2', ZELVORA_BRIDGE_PROTOCOL_MAX: '1' },
      { ZELVORA_BRIDGE_PROTOCOL: '1', ZELVORA_BRIDGE_PROTOCOL_MAX: '-2' },
    ]) {
      assert.ok(agreeProtocol(env).error, JSON.stringify(env));
    }
  });

  it('refuses a version it does not speak, reporting why', () => {
    const run = spawnSync(process.execPath, [BRIDGE_ENTRY], {
      env: { ...process.env, ZELVORA_BRIDGE_PROTOCOL: '3' },
      input: '',
      encoding: 'utf8',
    });
    assert.notEqual(run.status, 0);
    const lines = run.stdout
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l));
    assert.equal(lines.at(-1).event, 'error');
    assert.match(lines.at(-1).data.message, /protocol version 3/);
  });
});
