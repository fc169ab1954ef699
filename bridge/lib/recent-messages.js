// A bounded cache of recent messages by id. Media can only be downloaded from the message itself (it
// carries the media key and path), and WhatsApp asks for our own recent sends again when a recipient
// could not decrypt them; both need the message object, which we keep only while it is recent.

export const DEFAULT_CAPACITY = 1000;

export class RecentMessages {
  constructor(capacity = DEFAULT_CAPACITY) {
    this.capacity = Math.max(1, capacity);
    this.byId = new Map();
  }

  /** Keeps `msg` under its key id, evicting the oldest entries beyond the capacity. */
  remember(msg) {
    const id = msg?.key?.id;
    if (!id || !msg.message) return;
    this.byId.delete(id); // re-inserting moves it to the young end
    this.byId.set(id, msg);
    while (this.byId.size > this.capacity) {
      this.byId.delete(this.byId.keys().next().value);
    }
  }

  get(id) {
    return this.byId.get(id);
  }

  get size() {
    return this.byId.size;
  }
}
