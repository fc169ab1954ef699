// A small in-memory cache whose entries expire, in the shape the WhatsApp library takes for its caches
// (get/set/del/flushAll). It outlives the sockets, so retry counters and group metadata survive a reconnect.
export class TtlCache {
  constructor({ ttlMs, maxEntries = 10000, now = Date.now } = {}) {
    this.ttlMs = ttlMs;
    this.maxEntries = maxEntries;
    this.now = now;
    this.entries = new Map();
  }

  get(key) {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    if (entry.expires <= this.now()) {
      this.entries.delete(key);
      return undefined;
    }
    return entry.value;
  }

  set(key, value) {
    this.entries.delete(key);
    this.entries.set(key, { value, expires: this.now() + this.ttlMs });
    // Oldest first in insertion order: bounded memory whatever the library stores.
    while (this.entries.size > this.maxEntries) this.entries.delete(this.entries.keys().next().value);
    return true;
  }

  del(key) {
    return this.entries.delete(key);
  }

  flushAll() {
    this.entries.clear();
  }

  get size() {
    return this.entries.size;
  }
}
