// Every shell block of docs/guides.md, run as written against the real program: each must end with status 0,
// and every JSON reply it prints must carry code 200.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { apiKey, startGateway } from './harness.mjs';

const run = promisify(execFile);
const guidesPath = path.resolve(import.meta.dirname, '..', '..', 'docs', 'guides.md');

// The guides' sections in order, each with its ```sh blocks.
function guides() {
  const sections = [];
  for (const part of readFileSync(guidesPath, 'utf8').split(/^## /m).slice(1)) {
    const title = part.slice(0, part.indexOf('\n'));
    const blocks = [...part.matchAll(/^```sh\n([\s\S]*?)^```/gm)].map((m) => m[1]);
    if (blocks.length) sections.push({ title, blocks });
  }
  return sections;
}

// The JSON objects in a block's output: curl prints replies back to back, without line breaks between them.
function jsonObjects(text) {
  const objects = [];
  let depth = 0;
  let start = -1;
  let inString = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (inString) {
      if (c === '\\') ++i;
      else if (c === '"') inString = false;
    } else if (c === '"' && depth > 0) inString = true;
    else if (c === '{') {
      if (depth++ === 0) start = i;
    } else if (c === '}' && depth > 0 && --depth === 0) objects.push(JSON.parse(text.slice(start, i + 1)));
  }
  return objects;
}

// The image the image guide's link names: a PNG of one pixel from a loopback server.
const pixel = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
);
let imageServer;
let gateway;
let unpaired;
let workdir;

// The guide that links an account runs on a gateway of its own that starts unlinked; after its first block
// the emulator's phone confirms the link code, as the person holding the phone would.
const pairingGuide = 'Pair a phone by link code';
const afterBlock = { [pairingGuide]: [() => unpaired.ctl('confirm_link_code')] };

before(async () => {
  imageServer = createServer((request, response) => response.writeHead(200, { 'Content-Type': 'image/png' }).end(pixel));
  await new Promise((resolve) => imageServer.listen(0, '127.0.0.1', resolve));
  // The loopback image server is an internal address: allowed by the configuration key, as an operator would.
  process.env.APP_MEDIA_FETCH_ALLOW = '127.0.0.1';
  gateway = await startGateway();
  unpaired = await startGateway({ paired: false });
  workdir = mkdtempSync(path.join(tmpdir(), 'zelvora-guides-'));
});

after(async () => {
  await gateway?.stop();
  await unpaired?.stop();
  await new Promise((resolve) => imageServer?.close(resolve));
  if (workdir) rmSync(workdir, { recursive: true, force: true });
});

test('every guide runs as written', async (t) => {
  const env = {
    ...process.env,
    ZELVORA_URL: gateway.url,
    ZELVORA_API_KEY: apiKey,
    NEW_API_KEY: `${apiKey}-rotated`,
    IMAGE_URL: `http://127.0.0.1:${imageServer.address().port}/menu.png`,
  };
  const sections = guides();
  assert.ok(sections.length >= 7, 'the guides have their command blocks');
  assert.ok(sections.some((section) => section.title === pairingGuide), 'the pairing guide is there');
  for (const { title, blocks } of sections) {
    await t.test(title, async () => {
      const blockEnv = title === pairingGuide ? { ...env, ZELVORA_URL: unpaired.url } : env;
      for (const [index, block] of blocks.entries()) {
        const { stdout } = await run('bash', ['-euo', 'pipefail', '-c', block], { env: blockEnv, cwd: workdir, timeout: 120000 });
        const replies = jsonObjects(stdout);
        assert.ok(replies.length > 0, `the block printed no reply:\n${block}\n${stdout}`);
        // Every envelope says success; a command accepted for later answers an empty object.
        for (const reply of replies) {
          if ('code' in reply) assert.equal(reply.code, 200, `${block}\n${JSON.stringify(reply)}`);
        }
        await afterBlock[title]?.[index]?.();
      }
    });
  }
});
