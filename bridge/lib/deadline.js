// Bounds a piece of work by a deadline, so that a slow WhatsApp never makes the engine miss its own.
import { BridgeError } from './errors.js';

/** Resolves like `work`, or rejects with `timeout` once `ms` have passed. */
export function withDeadline(work, ms, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(
      () => reject(new BridgeError('timeout', `${what} took longer than ${ms / 1000} s`)),
      ms,
    );
  });
  return Promise.race([Promise.resolve(work), expired]).finally(() => clearTimeout(timer));
}
