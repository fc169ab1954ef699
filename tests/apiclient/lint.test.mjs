// The reference passes a maintained OpenAPI linter (Redocly's recommended rules, see redocly.yaml).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { documentPath } from './contract.mjs';

const run = promisify(execFile);

test('the reference lints clean', async () => {
  const { stdout, stderr } = await run('npx', ['--no-install', 'redocly', 'lint', '--format', 'stylish', documentPath], {
    cwd: import.meta.dirname,
    // No usage reports and no update checks: the tests run offline.
    env: { ...process.env, REDOCLY_TELEMETRY: 'off', REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true' },
  }).catch((e) => e);
  const output = `${stdout}${stderr}`;
  assert.match(output, /Woohoo! Your API description is valid/, output);
  assert.doesNotMatch(output, /You have \d+ warnings?/, output);
});
