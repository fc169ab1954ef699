// A long outage costs no memory: every reconnect attempt builds a fresh library socket, and whatever one
// attempt allocates (caches, their timers) must be collectable once its socket closed. 1,000 attempts
// against a loopback endpoint that closes every connection; the heap after garbage collection stays
// within 2 MB of where it was after the first attempts.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { collector, settledHeap } from '../testkit/heap.js';
import { switchableEndpoint } from '../testkit/loopback.js';
import { openSession, reportOpen, until } from '../testkit/session.js';

const dir = mkdtempSync(join(tmpdir(), 'zelvora-reconnect-memory-'));
after(() => rmSync(dir, { recursive: true, force: true }));

const ATTEMPTS = Number(process.env.ZELVORA_RECONNECT_ATTEMPTS ?? 1000);
const WARM_UP_ATTEMPTS = 50;
const ALLOWED_GROWTH_BYTES = 2 * 1024 * 1024;

describe('memory over a long outage', () => {
  it('stays flat over 1,000 reconnect attempts', { timeout: 300000 }, async (t) => {
    const gc = collector();
    const endpoint = await switchableEndpoint('hold');
    const { session, events } = await openSession(join(dir, 'session.db'), {
      linked: true,
      wsUrl: endpoint.url,
      backoff: { baseMs: 1, maxMs: 1, healthyAfterMs: 600000 },
      random: () => 1 - Number.EPSILON,
    });
    t.after(async () => {
      await session.shutdown();
      endpoint.stop();
    });
    const connecting = session.connect();
    await until(() => endpoint.held.length === 1, 'the first connection');
    reportOpen(session);
    await connecting;

    endpoint.mode = 'close';
    endpoint.dropHeld();
    await until(() => endpoint.attempts >= WARM_UP_ATTEMPTS, 'the first attempts', 60000);
    events.length = 0;
    const start = await settledHeap(gc);
    const attemptsAtStart = endpoint.attempts;
    await until(() => endpoint.attempts >= attemptsAtStart + ATTEMPTS, `${ATTEMPTS} attempts`, 240000);
    // Stop the storm before measuring: the last sockets finish closing.
    endpoint.mode = 'hold';
    await until(() => endpoint.held.length >= 1, 'a connection that holds', 60000);
    const end = await settledHeap(gc);

    const drops = events.filter((e) => e.name === 'disconnected').length;
    assert.ok(drops >= ATTEMPTS, `every attempt was reported (${drops})`);
    const growth = end - start;
    t.diagnostic(`heap after GC: ${(start / 1048576).toFixed(1)} MB -> ${(end / 1048576).toFixed(1)} MB`);
    assert.ok(growth < ALLOWED_GROWTH_BYTES, `the heap grew by ${(growth / 1048576).toFixed(2)} MB`);
  });
});
