// Conversations: every chat in both directions (what people wrote and what the gateway sent), the
// latest activity first, unread marks, a contact list, one thread with attachments and a reply box.
// "#/conversations?jid=6281…@s.whatsapp.net" opens that chat.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t, tOr } from '../shared/i18n';
import { formatTime, Status, useAction, useLoad } from '../shared/ui';
import { ActionLine, actsOnAnother, KindBody, kindLabel, messageKeys, playable, quoteRef, refKeys, type Details } from './kinds';
import { buildEdit, buildReaction, buildRevoke, queue, quickReactions, withContext } from './message_build';
import { foldThread, lookUp, type Folded } from './thread_fold';

export interface Conversation {
  jid: string;
  is_group: boolean;
  phone: string;
  name: string;
  unread: number;
  last_text: string;
  last_type: string;
  last_direction: 'in' | 'out';
  last_at: string | null;
}

export interface ThreadMessage {
  direction: 'in' | 'out';
  id: number;
  whatsapp_id: string;
  sender: string;
  sender_name: string;
  type: string;
  text: string;
  attachment_url: string;
  thumbnail_url: string;
  attachment_name: string;
  state: string;
  failed_reason: string;
  at: string;
  sent_at: string | null;
  delivered_at: string | null;
  read_at: string | null;
  details?: Details;
  context?: { message_id?: string } | null;
}

interface Contact {
  jid: string;
  is_group: boolean;
  phone: string;
  name: string;
}

const refreshMs = 5000;

export function chatTitle(c: { name: string; phone: string; jid: string; is_group: boolean }): string {
  if (c.name) return c.name;
  return c.is_group ? t('conv.group_unnamed', { id: c.phone }) : `+${c.phone}`;
}

// A person's address as a number to read ("+6281…"); any other address (a group) as it is.
export function addressLabel(jid: string): string {
  return jid.endsWith('@s.whatsapp.net') ? `+${jid.split('@')[0]}` : jid;
}

// The reply's destination as the send API takes it: a person by number, a group by its address.
export function replyTarget(jid: string): string {
  return jid.endsWith('@s.whatsapp.net') ? jid.slice(0, -'@s.whatsapp.net'.length) : jid;
}

// The label of a message's state ("queued", "sent", "delivered", "read", "failed", …) in the current language.
export function stateLabel(state: string): string {
  return tOr(`state.${state}`, state);
}

function chatFromHash(): string {
  const query = location.hash.split('?')[1] ?? '';
  return new URLSearchParams(query).get('jid') ?? '';
}

function Attachment(props: { m: ThreadMessage }) {
  const { m } = props;
  if (!m.attachment_url || playable.has(m.type)) return null;
  if (m.thumbnail_url)
    return (
      <a href={m.attachment_url} target="_blank" rel="noopener" class="attachment" data-test="attachment">
        <img src={m.thumbnail_url} alt={t('conv.image')} width={150} height={150} loading="lazy" />
      </a>
    );
  return (
    <a href={m.attachment_url} download={m.attachment_name || undefined} class="attachment" data-test="attachment">
      {m.attachment_name || t('conv.download')}
    </a>
  );
}

function Times(props: { m: ThreadMessage }) {
  const { m } = props;
  const parts: string[] = [];
  if (m.sent_at) parts.push(`${t('state.sent')} ${formatTime(m.sent_at)}`);
  if (m.delivered_at) parts.push(`${t('state.delivered')} ${formatTime(m.delivered_at)}`);
  if (m.read_at) parts.push(`${t('state.read')} ${formatTime(m.read_at)}`);
  return parts.length ? <small class="muted times">{parts.join(' · ')}</small> : null;
}

// A message as one line of text, for the quote above a reply and the target of an edit.
export function excerpt(m: { type: string; text: string; details?: Details }): string {
  if (m.text) return m.text.length > 120 ? `${m.text.slice(0, 119)}…` : m.text;
  if (m.type === 'location' && m.details?.name) return `${kindLabel('location')}: ${m.details.name}`;
  if (m.type === 'poll' && m.details?.name) return `${kindLabel('poll')}: ${m.details.name}`;
  return `[${kindLabel(m.type)}]`;
}

// The latest message of a chat in the list. A reaction, an edit, a deletion or a vote is told as what
// was done, not by its kind's name (which reads as a command: "[Delete for everyone]").
export function lastPreview(c: { last_type: string; last_text: string }): string {
  if (c.last_type === 'edit') return t('conv.preview.edit', { text: c.last_text });
  if (actsOnAnother.has(c.last_type)) return tOr(`conv.preview.${c.last_type}`, `[${kindLabel(c.last_type)}]`);
  return c.last_text || `[${kindLabel(c.last_type)}]`;
}

function Quote(props: { id: string; quoted?: ThreadMessage }) {
  const { quoted } = props;
  return (
    <blockquote class="quote" data-test="quote" data-quoted={props.id}>
      {quoted ? (
        <>
          <small class="sender">{quoted.direction === 'out' ? t('conv.you') : quoted.sender_name || `+${quoted.sender.split('@')[0]}`}</small>
          <span>{excerpt(quoted)}</span>
        </>
      ) : (
        <small class="muted">{t('kind.quote_unseen')}</small>
      )}
    </blockquote>
  );
}

export interface BubbleActions {
  reply: (m: ThreadMessage) => void;
  react: (m: ThreadMessage, emoji: string) => void;
  edit: (m: ThreadMessage) => void;
  revoke: (m: ThreadMessage) => void;
}

// Folds the emoji menu a choice was made in.
function closeMenu(e: Event) {
  const menu = (e.currentTarget as HTMLElement).closest('details');
  if (menu) menu.open = false;
}

function Actions(props: { entry: Folded<ThreadMessage>; group: boolean; on: BubbleActions }) {
  const { entry, group, on } = props;
  const m = entry.message;
  if (!m.whatsapp_id || entry.revoked || actsOnAnother.has(m.type)) return null;
  const mine = m.direction === 'out';
  const sent = mine && ['sent', 'delivered', 'read'].includes(m.state);
  const own = entry.reactions.find((r) => r.who === '');
  return (
    <div class="actions row" data-test="actions">
      <button type="button" class="link" onClick={() => on.reply(m)} data-test="reply">
        {t('conv.reply')}
      </button>
      <details class="react">
        <summary class="link" data-test="react">
          {t('kind.react')}
        </summary>
        <div class="row">
          {quickReactions.map((emoji) => (
            <button type="button" class="link emoji" onClick={(e) => (closeMenu(e), on.react(m, emoji))} data-emoji={emoji} aria-pressed={own?.emoji === emoji}>
              {emoji}
            </button>
          ))}
          {own && (
            <button type="button" class="link" onClick={(e) => (closeMenu(e), on.react(m, ''))} data-test="unreact">
              {t('kind.unreact')}
            </button>
          )}
        </div>
      </details>
      {sent && m.type === 'text' && (
        <button type="button" class="link" onClick={() => on.edit(m)} data-test="edit">
          {t('app.edit')}
        </button>
      )}
      {(sent || (group && !mine)) && (
        <button type="button" class="link danger-text" onClick={() => on.revoke(m)} data-test="revoke">
          {t('kind.revoke')}
        </button>
      )}
    </div>
  );
}

function Bubble(props: { entry: Folded<ThreadMessage>; group: boolean; index: Map<string, ThreadMessage>; on: BubbleActions }) {
  const { entry, group, index, on } = props;
  const m = entry.message;
  const quoting = quoteRef(m);
  const text = entry.edited ?? m.text;
  const captioned = !actsOnAnother.has(m.type) && !['location', 'contacts', 'poll'].includes(m.type);
  return (
    <div
      class={`bubble ${m.direction}${entry.revoked ? ' revoked' : ''}`}
      data-direction={m.direction}
      data-state={m.state}
      data-status={m.state}
      data-type={m.type}
      data-whatsapp-id={m.whatsapp_id || undefined}
    >
      {m.direction === 'in' && group && (
        <div class="sender" data-test="sender">
          {m.sender_name || `+${m.sender.split('@')[0]}`}
        </div>
      )}
      {quoting && <Quote id={String(quoting.message_id)} quoted={lookUp(index, refKeys(quoting))} />}
      <Attachment m={m} />
      <KindBody type={m.type} details={m.details} url={m.attachment_url} votes={entry.votes}>
        {actsOnAnother.has(m.type) && <ActionLine type={m.type} details={m.details} />}
        {captioned && text && <div class="text">{text}</div>}
      </KindBody>
      {captioned && !text && !m.attachment_url && <div class="muted">[{kindLabel(m.type)}]</div>}
      {entry.reactions.length > 0 && (
        <div class="reactions" data-test="reactions">
          {entry.reactions.map((r) => (
            <span class="chip" title={r.who ? `+${r.who.split('@')[0]}` : t('conv.you')}>
              {r.emoji}
            </span>
          ))}
        </div>
      )}
      <small class="muted">
        {formatTime(m.at)}
        {entry.edited !== undefined && (
          <span class="mark" data-test="edited" title={m.text}>
            {' '}
            · {t('kind.edited')}
          </span>
        )}
        {entry.revoked && (
          <span class="mark" data-test="revoked">
            {' '}
            · {t('kind.revoked')}
          </span>
        )}
        {m.direction === 'out' && (
          <>
            {' '}
            <span class={`badge ${m.state}`}>{stateLabel(m.state)}</span>
          </>
        )}
      </small>
      {m.direction === 'out' && <Times m={m} />}
      {m.failed_reason && <small class="error">{m.failed_reason}</small>}
      <Actions entry={entry} group={group} on={on} />
    </div>
  );
}

function Thread(props: { jid: string; onChange: () => void }) {
  const { jid, onChange } = props;
  const [text, setText] = useState('');
  // The reply box either answers (quoting a message, or not) or edits one of our sent texts.
  const [quoting, setQuoting] = useState<ThreadMessage | null>(null);
  const [editing, setEditing] = useState<ThreadMessage | null>(null);
  const [older, setOlder] = useState<ThreadMessage[]>([]);
  const [olderMore, setOlderMore] = useState<boolean | undefined>(undefined);
  const action = useAction();
  const paging = useAction();
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    setOlder([]);
    setOlderMore(undefined);
    setQuoting(null);
    setEditing(null);
  }, [jid]);
  const { data, error, loading, reload } = useLoad(
    () => ok('GET', `/api/v2/inbox/conversations/${encodeURIComponent(jid)}?limit=100`).then((r) => r.data as { conversation: Conversation; messages: ThreadMessage[]; more: boolean }),
    [jid],
  );
  useEffect(() => {
    const timer = setInterval(reload, refreshMs);
    return () => clearInterval(timer);
  }, [jid]);
  // Opening the chat (and each new message arriving while it is open) reads it.
  const unread = data?.conversation.unread ?? 0;
  useEffect(() => {
    if (unread > 0) ok('POST', `/api/v2/inbox/conversations/${encodeURIComponent(jid)}/read`).then(onChange, () => undefined);
  }, [jid, unread]);
  const count = data?.messages.length ?? 0;
  useEffect(() => end.current?.scrollIntoView({ block: 'nearest' }), [jid, count]);
  // Pages back from the oldest message on screen; the newest page keeps refreshing on its own.
  const loadOlder = () =>
    paging.run(async () => {
      const first = older[0] ?? data?.messages[0];
      if (!first) return;
      const reply = await ok('GET', `/api/v2/inbox/conversations/${encodeURIComponent(jid)}?limit=100&before=${encodeURIComponent(first.at)}`);
      setOlder([...(reply.data.messages as ThreadMessage[]), ...older]);
      setOlderMore(reply.data.more);
    });
  const hasOlder = olderMore ?? data?.more ?? false;
  const to = replyTarget(jid);
  const queued = (work: () => Promise<unknown>) =>
    action.run(async () => {
      await work();
      reload();
      onChange();
    });
  const send = (e: Event) => {
    e.preventDefault();
    queued(async () => {
      if (editing) await queue(to, buildEdit(editing.whatsapp_id, text));
      else await queue(to, withContext({ type: 'text', text: { body: text } }, quoting?.whatsapp_id ?? ''));
      setText('');
      setQuoting(null);
      setEditing(null);
    });
  };
  const on: BubbleActions = {
    reply: (m) => (setEditing(null), setQuoting(m)),
    edit: (m) => (setQuoting(null), setEditing(m), setText(m.text)),
    react: (m, emoji) => queued(() => queue(to, buildReaction(m.whatsapp_id, emoji))),
    revoke: (m) => confirm(t('kind.revoke_confirm')) && queued(() => queue(to, buildRevoke(m.whatsapp_id))),
  };
  const all = [...older, ...(data?.messages ?? [])];
  const index = new Map(all.flatMap((m) => messageKeys(m).map((key) => [key, m] as const)));
  const c = data?.conversation;
  return (
    <section class="panel thread" data-test="thread" data-jid={jid}>
      <h2>
        {c ? chatTitle(c) : jid} {c?.name && <small class="muted">{c.is_group ? c.phone : `+${c.phone}`}</small>}
      </h2>
      <Status loading={loading && !data} error={error} onRetry={reload} />
      {data && data.messages.length === 0 && <p class="muted">{t('conv.empty')}</p>}
      <div class="messages">
        {hasOlder && (
          <button type="button" class="link" onClick={loadOlder} disabled={paging.busy} data-test="older">
            {t('conv.older')}
          </button>
        )}
        {(paging.busy || paging.error) && <Status busy={paging.busy} error={paging.error} />}
        {foldThread(all).map((entry) => (
          <Bubble entry={entry} group={c?.is_group ?? false} index={index} on={on} />
        ))}
        <div ref={end} />
      </div>
      {(quoting || editing) && (
        <div class="row between replying" data-test={editing ? 'editing' : 'quoting'}>
          <span>
            <small class="muted">{editing ? t('kind.editing') : t('kind.replying')}</small> {excerpt((editing ?? quoting)!)}
          </span>
          <button type="button" class="link" onClick={() => (setQuoting(null), setEditing(null), editing && setText(''))}>
            {t('app.cancel')}
          </button>
        </div>
      )}
      <form class="row reply" onSubmit={send}>
        <textarea name="reply" aria-label={t('conv.reply')} placeholder={t('conv.reply_hint')} required value={text} onInput={(e) => setText(e.currentTarget.value)} rows={2} />
        <button type="submit" disabled={action.busy}>
          {editing ? t('app.save') : t('conv.reply')}
        </button>
      </form>
      <Status busy={action.busy} error={action.error} />
    </section>
  );
}

function ConversationList(props: { search: string; selected: string; onOpen: (jid: string) => void; tick: number }) {
  const { search, selected, onOpen, tick } = props;
  const { data, error, loading, reload } = useLoad(
    () => ok('GET', `/api/v2/inbox/conversations?limit=100&search=${encodeURIComponent(search)}`).then((r) => (r.data.conversations ?? []) as Conversation[]),
    [search, tick],
  );
  useEffect(() => {
    const timer = setInterval(reload, refreshMs);
    return () => clearInterval(timer);
  }, [search]);
  const list = data ?? [];
  return (
    <>
      <Status loading={loading && !data} error={error} onRetry={reload} />
      {list.length === 0 && !loading && <p class="muted">{search ? t('conv.no_match') : t('conv.none')}</p>}
      <ul data-test="conversations">
        {list.map((c) => (
          <li>
            <button type="button" onClick={() => onOpen(c.jid)} aria-current={selected === c.jid} data-jid={c.jid} data-unread={c.unread}>
              <span class="row between">
                <strong>
                  {chatTitle(c)} {c.is_group && <span class="badge">{t('conv.group')}</span>}
                </strong>
                {c.unread > 0 && (
                  <span class="badge unread" data-test="unread" title={t('conv.unread')}>
                    {c.unread}
                  </span>
                )}
              </span>
              <small class="muted preview">
                {c.last_direction === 'out' ? `${t('conv.you')}: ` : ''}
                {lastPreview(c)}
              </small>
              <small class="muted">{formatTime(c.last_at ?? undefined)}</small>
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

function ContactList(props: { search: string; selected: string; onOpen: (jid: string) => void }) {
  const { search, selected, onOpen } = props;
  const { data, error, loading, reload } = useLoad(
    () => ok('GET', `/api/v2/inbox/contacts?limit=200&search=${encodeURIComponent(search)}`).then((r) => (r.data.contacts ?? []) as Contact[]),
    [search],
  );
  const list = data ?? [];
  return (
    <>
      <Status loading={loading && !data} error={error} onRetry={reload} />
      {list.length === 0 && !loading && <p class="muted">{search ? t('conv.no_match') : t('conv.no_contacts')}</p>}
      <ul data-test="contacts">
        {list.map((c) => (
          <li>
            <button type="button" onClick={() => onOpen(c.jid)} aria-current={selected === c.jid} data-jid={c.jid}>
              <strong>
                {chatTitle(c)} {c.is_group && <span class="badge">{t('conv.group')}</span>}
              </strong>
              {c.name && <small class="muted"> {c.is_group ? c.phone : `+${c.phone}`}</small>}
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

export function Conversations() {
  const [selected, setSelected] = useState(chatFromHash());
  const [tab, setTab] = useState<'chats' | 'contacts'>('chats');
  const [search, setSearch] = useState('');
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const onHash = () => setSelected(chatFromHash());
    addEventListener('hashchange', onHash);
    return () => removeEventListener('hashchange', onHash);
  }, []);
  const open = (jid: string) => {
    setSelected(jid);
    history.replaceState(null, '', `#/conversations?jid=${encodeURIComponent(jid)}`);
  };
  return (
    <div class={`conv${selected ? ' has-thread' : ''}`}>
      <section class="panel list">
        <div class="row tabs" role="tablist">
          <button type="button" role="tab" class={tab === 'chats' ? '' : 'secondary'} aria-selected={tab === 'chats'} onClick={() => setTab('chats')} data-test="tab-chats">
            {t('conv.chats')}
          </button>
          <button type="button" role="tab" class={tab === 'contacts' ? '' : 'secondary'} aria-selected={tab === 'contacts'} onClick={() => setTab('contacts')} data-test="tab-contacts">
            {t('conv.contacts')}
          </button>
        </div>
        <input type="search" name="search" aria-label={t('conv.search')} placeholder={t('conv.search')} value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
        {tab === 'chats' ? <ConversationList search={search} selected={selected} onOpen={open} tick={tick} /> : <ContactList search={search} selected={selected} onOpen={open} />}
      </section>
      {selected ? (
        <div>
          <button type="button" class="link back" onClick={() => open('')}>
            ← {t('conv.back')}
          </button>
          <Thread jid={selected} onChange={() => setTick((n) => n + 1)} />
        </div>
      ) : (
        <p class="muted">{t('conv.select')}</p>
      )}
    </div>
  );
}
