// What one account may hold inside the bridge host, and the heap the host needs for a number of accounts.
//
// A single bridge serves one account and can afford the library's generous caches; a host of a thousand
// accounts cannot. Every cache of an account is bounded here, each session store's SQLite page cache too,
// and so is what the host queues for an engine that stops reading. The figures come from measurements
// (bench/README.md): an idle account costs about 0.5 MB inside the host, a busy one fills its caches.

export const DEFAULT_BUDGET = Object.freeze({
  // Received messages kept for media downloads (the engine passes `raw` back, so this only serves
  // downloads of messages whose event the engine missed).
  recentMessages: 200,
  // Cache entries per kind; a miss costs one query to WhatsApp or one read of the session store.
  groups: 300,
  retryCounters: 1000,
  signalKeys: 2000,
  // SQLite's page cache of the account's session store.
  storeCacheKib: 512,
  // Protocol lines queued for an engine that does not read them; past this the engine is dropped (its
  // next connection starts a fresh session, as a restarted child bridge would).
  outputBytes: 8 * 1024 * 1024,
  // Requests of one engine in progress at once; more are refused with `bad_request`.
  inFlight: 64,
});

// The heap the host needs besides its accounts (the library, protobuf definitions), and per account
// (socket, caches at their bounds), both in MiB, with room for a busy account's messages in transit.
export const HEAP_BASE_MIB = 256;
export const HEAP_PER_ACCOUNT_MIB = 12;
// Headroom for accounts added while the host runs: a quarter more, at least 16.
const HEADROOM = (accounts) => Math.max(16, Math.ceil(accounts / 4));

/** The old-space limit (MiB) for a host that serves `accounts` accounts, with headroom for more. */
export function heapLimitMib(accounts) {
  return HEAP_BASE_MIB + HEAP_PER_ACCOUNT_MIB * (accounts + HEADROOM(accounts));
}

/** How many accounts a heap of `limitMib` serves within budget. */
export function accountCapacity(limitMib) {
  return Math.max(0, Math.floor((limitMib - HEAP_BASE_MIB) / HEAP_PER_ACCOUNT_MIB));
}

/** The budget with the overrides of `partial` (unknown names are refused, so a typo is not ignored). */
export function makeBudget(partial = {}) {
  for (const [name, value] of Object.entries(partial)) {
    if (!Object.hasOwn(DEFAULT_BUDGET, name)) throw new Error(`unknown budget entry "${name}"`);
    if (!Number.isSafeInteger(value) || value <= 0) {
      throw new Error(`budget "${name}" must be a positive integer`);
    }
  }
  return Object.freeze({ ...DEFAULT_BUDGET, ...partial });
}
