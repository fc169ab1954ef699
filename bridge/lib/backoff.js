// Reconnect delays: jittered exponential back-off that starts over once a connection proved healthy.

export const BACKOFF_DEFAULTS = Object.freeze({ baseMs: 1000, maxMs: 60000, healthyAfterMs: 60000 });

export class Backoff {
  /** `random` returns [0, 1); the delay is drawn from [0.8·step, step] so that clients do not march in step. */
  constructor({ baseMs, maxMs, healthyAfterMs } = BACKOFF_DEFAULTS, random = Math.random) {
    this.baseMs = baseMs ?? BACKOFF_DEFAULTS.baseMs;
    this.maxMs = maxMs ?? BACKOFF_DEFAULTS.maxMs;
    this.healthyAfterMs = healthyAfterMs ?? BACKOFF_DEFAULTS.healthyAfterMs;
    this.random = random;
    this.failures = 0;
  }

  /** The delay before the next attempt; each call doubles the step up to the maximum. */
  next() {
    const step = Math.min(this.maxMs, this.baseMs * 2 ** Math.min(this.failures, 30));
    this.failures += 1;
    return Math.round(step * (0.8 + 0.2 * this.random()));
  }

  /** Called when a connection closes: one that stayed open long enough counts as healthy. */
  connectionEnded(openForMs) {
    if (openForMs >= this.healthyAfterMs) this.failures = 0;
  }

  reset() {
    this.failures = 0;
  }
}
