// Server acknowledgements of our sends. WhatsApp answers every message stanza with an `ack` of class
// "message" carrying the message id; a refusal (NACK) carries an `error` attribute with its code.
import { BridgeError } from './errors.js';

// Ids whose NACK already answered their send, remembered so the library's echo of the same refusal is
// not reported a second time as an error receipt.
const ANSWERED_LIMIT = 1000;

export class AckTracker {
  constructor() {
    this.pending = new Map();
    this.answered = new Set();
  }

  /**
   * Starts listening for the ack of `id` (before the message leaves, so a quick ack is not missed).
   * `wait(ms)` resolves `true` on an ack, `false` when none came in time or the connection went, and
   * rejects with `wa_<code>` on a refusal. `cancel()` stops listening (the send failed before leaving).
   */
  expect(id) {
    let settle;
    const outcome = new Promise((resolve) => {
      settle = resolve;
    });
    const entry = { settle, timer: null, done: false };
    this.pending.set(id, entry);
    const finish = (value) => {
      entry.done = true;
      clearTimeout(entry.timer);
      if (this.pending.get(id) === entry) this.pending.delete(id);
      settle(value);
    };
    entry.settle = finish;
    return {
      wait: async (ms) => {
        if (!entry.done) entry.timer = setTimeout(() => finish({ acked: false }), ms);
        const result = await outcome;
        if (result.error) {
          throw new BridgeError(`wa_${result.error}`, `WhatsApp refused the message (${result.error})`);
        }
        return result.acked;
      },
      cancel: () => finish({ acked: false }),
    };
  }

  /** Handles the attributes of an incoming message ack. */
  onAck(attrs) {
    const entry = this.pending.get(attrs?.id);
    if (!entry) return;
    if (attrs.error) {
      this.answered.add(attrs.id);
      if (this.answered.size > ANSWERED_LIMIT) this.answered.delete(this.answered.values().next().value);
      entry.settle({ acked: false, error: String(attrs.error) });
    } else {
      entry.settle({ acked: true });
    }
  }

  /** True once for an id whose refusal was already the answer to its send. */
  takeAnswered(id) {
    return this.answered.delete(id);
  }

  /** The connection went: the sends waiting for acks left, their outcome is unknown. */
  abandonAll() {
    for (const entry of [...this.pending.values()]) entry.settle({ acked: false });
  }
}
