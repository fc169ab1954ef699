// One chat's messages as a person reads them: reactions, edits, deletions and poll votes are not messages
// of their own but marks on the message they are about, so they fold into it when it is on screen (in time
// order, the latest of each person counting). Those whose target is not on screen stay as lines.
import { actsOnAnother, messageKeys, refKeys, type Details, type PollVote } from './kinds';

export interface Foldable {
  direction: 'in' | 'out';
  id: number; // the row's id in its own table
  whatsapp_id: string;
  sender: string;
  type: string;
  text: string;
  at: string;
  details?: Details;
  context?: any;
  edited?: { text: string; at: string } | null; // an inbound message's latest edit, as the gateway stored it
  revoked_at?: string | null; // an inbound message deleted for everyone by its sender
}

export interface Reaction {
  emoji: string;
  who: string; // the reacting address, "" for this account
}

export interface Folded<M extends Foldable> {
  message: M;
  reactions: Reaction[];
  edited?: string; // the text after the latest edit
  revoked: boolean;
  votes?: PollVote[]; // polls only
}

function actor(m: Foldable): string {
  return m.direction === 'out' ? '' : m.sender;
}

// The first of `keys` that names a message of `index`.
export function lookUp<T>(index: Map<string, T>, keys: string[]): T | undefined {
  for (const key of keys) {
    const found = index.get(key);
    if (found) return found;
  }
  return undefined;
}

export function foldThread<M extends Foldable>(messages: M[]): Folded<M>[] {
  const entries: Folded<M>[] = messages.map((message) => ({
    message,
    reactions: [],
    edited: message.edited ? message.edited.text : undefined,
    revoked: !!message.revoked_at,
    votes: message.type === 'poll' ? [] : undefined,
  }));
  const index = new Map<string, Folded<M>>();
  for (const entry of entries) for (const key of messageKeys(entry.message)) index.set(key, entry);
  // Marks are applied oldest first, so a later reaction of the same person replaces the earlier one.
  const ordered = [...messages].sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
  const folded = new Set<M>();
  for (const m of ordered) {
    if (!actsOnAnother.has(m.type)) continue;
    const target = lookUp(index, refKeys(m.details));
    if (!target || target.message === m) continue;
    folded.add(m);
    const who = actor(m);
    if (m.type === 'reaction') {
      target.reactions = target.reactions.filter((r) => r.who !== who);
      const emoji = String(m.details?.emoji ?? '');
      if (emoji) target.reactions.push({ emoji, who });
    } else if (m.type === 'edit') target.edited = String(m.details?.text ?? '');
    else if (m.type === 'revoke') target.revoked = true;
    else if (m.type === 'poll_vote' && target.votes) {
      target.votes = target.votes.filter((v) => v.voter !== who);
      const selected = m.details?.selected;
      target.votes.push({ voter: who, selected: Array.isArray(selected) ? selected.map(String) : null });
    }
  }
  return entries.filter((entry) => !folded.has(entry.message));
}
