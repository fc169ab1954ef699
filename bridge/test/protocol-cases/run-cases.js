// Runs the protocol cases of cases.js against one bridge. `start({protocol, dir})` starts a bridge on a
// linked, connected account and returns `{request(cmd, args), control(cmd, args), messages, lastSent(),
// close()}`; `lastSent` is null when the bridge cannot show what reached WhatsApp.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { CASES } from './cases.js';

const webp = (chunk, width, height) => {
  const bytes = Buffer.alloc(30);
  bytes.write('RIFF', 0, 'latin1');
  bytes.writeUInt32LE(22, 4);
  bytes.write('WEBP', 8, 'latin1');
  bytes.write(chunk, 12, 'latin1');
  if (chunk === 'VP8X') {
    bytes.writeUIntLE(width - 1, 24, 3);
    bytes.writeUIntLE(height - 1, 27, 3);
  } else {
    bytes.writeUInt16LE(width, 26);
    bytes.writeUInt16LE(height, 28);
  }
  return bytes;
};

/** Small files of each kind (headers right, contents not playable: no bridge decodes them). */
function writeFiles(dir) {
  const files = {
    video: Buffer.concat([Buffer.from([0, 0, 0, 0x18]), Buffer.from('ftypisom\0\0\0\0isommp42')]),
    voice: Buffer.concat([Buffer.from('OggS'), Buffer.alloc(60)]),
    mp3: Buffer.concat([Buffer.from('ID3'), Buffer.alloc(60)]),
    sticker: webp('VP8 ', 512, 512),
    bigSticker: webp('VP8X', 600, 600),
    png: Buffer.concat([Buffer.from([0x89]), Buffer.from('PNG\r\n\x1a\n'), Buffer.alloc(40)]),
    jpeg: Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(60)]),
  };
  const paths = {};
  for (const [name, bytes] of Object.entries(files)) {
    paths[name] = join(dir, `${name}.bin`);
    writeFileSync(paths[name], bytes);
  }
  return paths;
}

/** `value` with every "$name.field" text replaced from `saved`. */
function resolveRefs(value, saved) {
  if (typeof value === 'string' && value.startsWith('$')) {
    const [name, ...path] = value.slice(1).split('.');
    if (!(name in saved)) return value;
    return path.reduce((v, key) => v?.[key], saved[name]);
  }
  if (Array.isArray(value)) return value.map((v) => resolveRefs(v, saved));
  if (value && typeof value === 'object' && !(value instanceof RegExp)) {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, resolveRefs(v, saved)]));
  }
  return value;
}

/** Why `actual` does not have the shape `expected` (see cases.js), or null when it has. */
export function mismatch(actual, expected, path = 'result') {
  if (expected instanceof RegExp) {
    return typeof actual === 'string' && expected.test(actual)
      ? null
      : `${path}: ${JSON.stringify(actual)} !~ ${expected}`;
  }
  if (typeof expected === 'string' && expected.startsWith('~')) {
    return typeof actual === expected.slice(1)
      ? null
      : `${path}: ${JSON.stringify(actual)} is not a ${expected.slice(1)}`;
  }
  if (Array.isArray(expected)) {
    if (!Array.isArray(actual) || actual.length !== expected.length) {
      return `${path}: ${JSON.stringify(actual)} is not a list of ${expected.length}`;
    }
    for (let i = 0; i < expected.length; i++) {
      const why = mismatch(actual[i], expected[i], `${path}[${i}]`);
      if (why) return why;
    }
    return null;
  }
  if (expected && typeof expected === 'object') {
    if ('$contains' in expected) {
      if (!Array.isArray(actual)) return `${path}: not a list`;
      return actual.some((item) => mismatch(item, expected.$contains) === null)
        ? null
        : `${path}: no element like ${JSON.stringify(expected.$contains)} in ${JSON.stringify(actual)}`;
    }
    if ('$length' in expected) {
      return Array.isArray(actual) && actual.length === expected.$length
        ? null
        : `${path}: ${JSON.stringify(actual)} does not hold ${expected.$length}`;
    }
    if (!actual || typeof actual !== 'object') return `${path}: ${JSON.stringify(actual)} is not an object`;
    for (const key of expected.$absent ?? []) {
      if (key in actual) return `${path}.${key} should be absent`;
    }
    for (const [key, want] of Object.entries(expected)) {
      if (key === '$absent') continue;
      const why = mismatch(actual[key], want, `${path}.${key}`);
      if (why) return why;
    }
    return null;
  }
  return Object.is(actual, expected)
    ? null
    : `${path}: ${JSON.stringify(actual)} !== ${JSON.stringify(expected)}`;
}

async function waitForEvent(bridge, name, where, since) {
  for (let waited = 0; waited < 5000; waited += 10) {
    const found = bridge.messages
      .slice(since)
      .find((m) => m.event === name && mismatch(m.data, where) === null);
    if (found) return found.data;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`no ${name} event like ${JSON.stringify(where)}`);
}

async function runStep(bridge, step, saved, since) {
  const s = resolveRefs(step, saved);
  const what = s.cmd ?? s.ctl ?? s.event ?? 'sent';
  if (s.ctl) {
    const reply = await bridge.control(s.ctl, s.args);
    assert.equal(reply.ok, true, `control ${s.ctl}: ${JSON.stringify(reply.error)}`);
  } else if (s.cmd) {
    const reply = await bridge.request(s.cmd, s.args);
    if (s.error) {
      assert.equal(reply.ok, false, `${what} ${JSON.stringify(s.args)} should fail with ${s.error}`);
      assert.equal(reply.error.code, s.error, `${what} ${JSON.stringify(s.args)}: ${reply.error.message}`);
    } else {
      assert.equal(reply.ok, true, `${what} ${JSON.stringify(s.args)}: ${JSON.stringify(reply.error)}`);
      const why = mismatch(reply.result, s.ok);
      assert.equal(why, null, `${what}: ${why}`);
      if (s.save) saved[s.save] = reply.result;
    }
  } else if (s.event) {
    const data = await waitForEvent(bridge, s.event, s.where, since);
    const why = mismatch(data, s.ok, s.event);
    assert.equal(why, null, why);
  } else if (s.sent) {
    const sent = await bridge.lastSent();
    if (sent === undefined) return; // this bridge cannot show what reached WhatsApp
    if (s.ok === null) assert.equal(sent, null, 'nothing should have been sent');
    else assert.equal(mismatch(sent, s.ok, 'sent'), null, mismatch(sent, s.ok, 'sent'));
  }
}

/**
 * Registers the cases as tests under `title`; `start` as described above, or a skip reason. `bridge`
 * names the bridge for the cases' `todo` entries: a known difference runs and is reported, but does not
 * fail the suite until it is mended.
 */
export function runCases(title, start, { bridge } = {}) {
  describe(title, () => {
    if (typeof start === 'string') {
      it('needs the bridge', { skip: start }, () => {});
      return;
    }
    const dir = mkdtempSync(join(tmpdir(), 'zelvora-cases-'));
    const files = writeFiles(dir);
    after(() => rmSync(dir, { recursive: true, force: true }));
    CASES.forEach((testCase, index) => {
      it(testCase.name, { todo: testCase.todo?.[bridge] }, async (t) => {
        const bridge = await start({ protocol: testCase.protocol ?? 2, dir, index });
        t.after(() => bridge.close());
        const saved = { files };
        const since = bridge.messages.length;
        for (const step of testCase.steps) await runStep(bridge, step, saved, since);
      });
    });
  });
}
