// Reconnect delays: doubling from the base to the cap, jittered within the top fifth, reset when healthy.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Backoff } from '../lib/backoff.js';

describe('reconnect back-off', () => {
  const settings = { baseMs: 1000, maxMs: 60000, healthyAfterMs: 60000 };

  it('doubles from 1 s to 60 s, each delay within its top fifth', () => {
    const steps = [1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000];
    for (const [random, pick] of [
      [() => 0, (step) => step * 0.8],
      [() => 1 - Number.EPSILON, (step) => step],
    ]) {
      const backoff = new Backoff(settings, random);
      assert.deepEqual(
        steps.map(() => backoff.next()),
        steps.map(pick),
      );
    }
  });

  it('starts over after a connection that stayed open a minute, not after a shorter one', () => {
    const backoff = new Backoff(settings, () => 1 - Number.EPSILON);
    backoff.next();
    backoff.next();
    backoff.connectionEnded(59999);
    assert.equal(backoff.next(), 4000);
    backoff.connectionEnded(60000);
    assert.equal(backoff.next(), 1000);
  });
});
