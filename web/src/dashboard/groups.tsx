// Groups: the groups the linked account is in, one group's participants with their roles, and what an
// admin does with them (add, remove, promote, demote, invite link, subject and description); creating a
// group, joining one by its invite link, leaving. "#/groups?jid=1203…@g.us" opens that group.
// WhatsApp decides who may do what: its refusals (not an admin, not in the group) are shown as they come.
import { useEffect, useState } from 'preact/hooks';
import { ok } from '../shared/api';
import { t, tOr } from '../shared/i18n';
import { Field, formatTime, Status, useAction, useLoad } from '../shared/ui';
import { addressLabel as person } from './conversations';

export interface GroupSummary {
  jid: string;
  name: string;
  size: number;
  owner: string;
  creation: number;
  announce: boolean;
  restrict: boolean;
}

interface Participant {
  jid: string;
  lid?: string;
  role: string; // "member", "admin", "superadmin"
}

interface GroupInfo extends GroupSummary {
  subject?: string;
  description?: string;
  participants: Participant[];
}

const path = (jid: string, rest = '') => `/api/v1/groups/${encodeURIComponent(jid)}${rest}`;

// "6281…, 6282…@s.whatsapp.net" -> ["6281…", "6282…@s.whatsapp.net"]
export function participantList(text: string): string[] {
  return text.split(/[,;\s]+/).filter(Boolean);
}

function listOf<T>(data: any, key: string): T[] {
  return (Array.isArray(data) ? data : (data?.[key] ?? [])) as T[];
}

function groupFromHash(): string {
  return new URLSearchParams(location.hash.split('?')[1] ?? '').get('jid') ?? '';
}

function open(jid: string) {
  history.replaceState(null, '', jid ? `#/groups?jid=${encodeURIComponent(jid)}` : '#/groups');
  dispatchEvent(new HashChangeEvent('hashchange'));
}

function CreateGroup(props: { onCreated: (jid: string) => void }) {
  const [name, setName] = useState('');
  const [members, setMembers] = useState('');
  const action = useAction();
  const submit = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      const reply = await ok('POST', '/api/v1/groups', { name: name.trim(), participants: participantList(members) });
      setName('');
      setMembers('');
      props.onCreated(reply.data?.jid ?? '');
      return t('groups.created', { name: reply.data?.name ?? name });
    });
  };
  return (
    <form onSubmit={submit} data-test="create-group">
      <h2>{t('groups.create')}</h2>
      <Field label={t('groups.name')}>
        <input name="group_name" required maxLength={100} value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </Field>
      <Field label={t('groups.members')} hint={t('groups.members_hint')}>
        <input name="group_members" required value={members} onInput={(e) => setMembers(e.currentTarget.value)} placeholder="62812…, 62813…" />
      </Field>
      <button type="submit" disabled={action.busy}>
        {t('groups.create')}
      </button>
      <Status busy={action.busy} error={action.error} done={action.done} />
    </form>
  );
}

function JoinGroup(props: { onJoined: (jid: string) => void }) {
  const [code, setCode] = useState('');
  const action = useAction();
  const submit = (e: Event) => {
    e.preventDefault();
    action.run(async () => {
      const value = code.trim();
      const reply = await ok('POST', '/api/v1/groups/join', value.includes('/') ? { link: value } : { code: value });
      setCode('');
      props.onJoined(reply.data?.jid ?? '');
      return t('groups.joined');
    });
  };
  return (
    <form onSubmit={submit} data-test="join-group">
      <h2>{t('groups.join')}</h2>
      <Field label={t('groups.invite_link')}>
        <input name="invite" required value={code} onInput={(e) => setCode(e.currentTarget.value)} placeholder="https://chat.whatsapp.com/…" />
      </Field>
      <button type="submit" class="secondary" disabled={action.busy}>
        {t('groups.join')}
      </button>
      <Status busy={action.busy} error={action.error} done={action.done} />
    </form>
  );
}

function Invite(props: { jid: string }) {
  const [invite, setInvite] = useState<{ code: string; link: string } | null>(null);
  const action = useAction();
  useEffect(() => setInvite(null), [props.jid]);
  const fetchInvite = (method: 'GET' | 'DELETE') =>
    action.run(async () => {
      if (method === 'DELETE' && !confirm(t('groups.revoke_confirm'))) return;
      const reply = await ok(method, path(props.jid, '/invite'));
      setInvite(reply.data);
      return method === 'DELETE' ? t('groups.revoked') : undefined;
    });
  return (
    <div data-test="invite">
      <h3>{t('groups.invite_link')}</h3>
      {invite && (
        <p>
          <code class="url" data-test="invite-link">
            {invite.link}
          </code>{' '}
          <button type="button" class="link" onClick={() => navigator.clipboard?.writeText(invite.link)}>
            {t('groups.copy')}
          </button>
        </p>
      )}
      <div class="row">
        <button type="button" class="secondary" disabled={action.busy} onClick={() => fetchInvite('GET')} data-test="get-invite">
          {t('groups.show_invite')}
        </button>
        <button type="button" class="danger" disabled={action.busy} onClick={() => fetchInvite('DELETE')} data-test="revoke-invite">
          {t('groups.revoke_invite')}
        </button>
      </div>
      <Status busy={action.busy} error={action.error} done={action.done} />
    </div>
  );
}

function About(props: { info: GroupInfo; onSaved: () => void }) {
  const { info } = props;
  const current = info.subject ?? info.name ?? '';
  const [subject, setSubject] = useState(current);
  const [description, setDescription] = useState(info.description ?? '');
  const action = useAction();
  useEffect(() => {
    setSubject(current);
    setDescription(info.description ?? '');
  }, [info.jid, current, info.description]);
  const submit = (e: Event) => {
    e.preventDefault();
    const change: Record<string, string> = {};
    if (subject.trim() !== current) change.subject = subject.trim();
    if (description !== (info.description ?? '')) change.description = description;
    if (Object.keys(change).length === 0) return;
    action.run(async () => {
      await ok('PATCH', path(info.jid), change);
      props.onSaved();
      return t('app.saved');
    });
  };
  return (
    <form onSubmit={submit} data-test="group-about">
      <Field label={t('groups.subject')}>
        <input name="subject" required maxLength={100} value={subject} onInput={(e) => setSubject(e.currentTarget.value)} />
      </Field>
      <Field label={t('groups.description')}>
        <textarea name="description" maxLength={2048} value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
      </Field>
      <button type="submit" disabled={action.busy}>
        {t('app.save')}
      </button>
      <Status busy={action.busy} error={action.error} done={action.done} />
    </form>
  );
}

interface Outcome {
  jid: string;
  status: string;
}

function Participants(props: { info: GroupInfo; onChanged: () => void }) {
  const { info } = props;
  const [adding, setAdding] = useState('');
  const [outcomes, setOutcomes] = useState<Outcome[]>([]);
  const action = useAction();
  useEffect(() => setOutcomes([]), [info.jid]);
  const change = (act: 'add' | 'remove' | 'promote' | 'demote', participants: string[]) =>
    action.run(async () => {
      if (act === 'remove' && !confirm(t('groups.remove_confirm', { who: participants.map(person).join(', ') }))) return;
      const reply = await ok('POST', path(info.jid, '/participants'), { action: act, participants });
      const results = listOf<Outcome>(reply.data, 'results');
      setOutcomes(results);
      if (act === 'add') setAdding('');
      props.onChanged();
      const refused = results.filter((r) => r.status !== 'ok').length;
      if (refused) throw new Error(t('groups.some_refused', { n: refused }));
      return t('groups.changed');
    });
  return (
    <div data-test="participants">
      <h3>{t('groups.participants', { n: info.participants.length })}</h3>
      <ul class="plain participants" data-test="participant-list">
        {info.participants.map((p) => (
          <li class="row" data-jid={p.jid} data-role={p.role}>
            <span class="who">{person(p.jid)}</span>
            <span class={`badge role-${p.role}`} data-test="role">
              {tOr(`groups.role.${p.role}`, p.role)}
            </span>
            <span class="row actions">
              {p.role === 'member' && (
                <button type="button" class="link" disabled={action.busy} onClick={() => change('promote', [p.jid])} data-test="promote">
                  {t('groups.promote')}
                </button>
              )}
              {p.role === 'admin' && (
                <button type="button" class="link" disabled={action.busy} onClick={() => change('demote', [p.jid])} data-test="demote">
                  {t('groups.demote')}
                </button>
              )}
              {p.role !== 'superadmin' && (
                <button type="button" class="link danger-text" disabled={action.busy} onClick={() => change('remove', [p.jid])} data-test="remove">
                  {t('groups.remove')}
                </button>
              )}
            </span>
          </li>
        ))}
      </ul>
      <form
        class="row add-members"
        onSubmit={(e) => {
          e.preventDefault();
          change('add', participantList(adding));
        }}
        data-test="add-participants"
      >
        <input name="add_members" required aria-label={t('groups.add')} aria-describedby="add-members-hint" placeholder="62812…, 62813…" value={adding} onInput={(e) => setAdding(e.currentTarget.value)} />
        <button type="submit" disabled={action.busy}>
          {t('groups.add')}
        </button>
      </form>
      <small class="muted" id="add-members-hint">
        {t('groups.members_hint')}
      </small>
      {outcomes.length > 0 && (
        <ul class="plain" data-test="outcomes">
          {outcomes.map((o) => (
            <li data-jid={o.jid} data-status={o.status}>
              {person(o.jid)}: <span class={o.status === 'ok' ? 'done' : 'error'}>{tOr(`groups.status.${o.status}`, o.status)}</span>
            </li>
          ))}
        </ul>
      )}
      <Status busy={action.busy} error={action.error} done={action.done} />
    </div>
  );
}

function Group(props: { jid: string; onLeft: () => void; onChanged: () => void }) {
  const { jid } = props;
  const leaving = useAction();
  const { data, error, loading, reload } = useLoad(() => ok('GET', path(jid)).then((r) => r.data as GroupInfo), [jid]);
  const changed = () => {
    reload();
    props.onChanged();
  };
  const leave = () =>
    confirm(t('groups.leave_confirm')) &&
    leaving.run(async () => {
      await ok('POST', path(jid, '/leave'));
      props.onLeft();
    });
  const info = data ? { ...data, participants: data.participants ?? [] } : undefined;
  return (
    <section class="panel group" data-test="group" data-jid={jid}>
      <h2>{info ? info.subject || info.name || jid : jid}</h2>
      <Status loading={loading && !data} error={error} onRetry={reload} />
      {info && (
        <>
          <p class="muted">
            <code class="url">{info.jid}</code>
            {info.creation ? ` · ${t('groups.since', { when: formatTime(info.creation) })}` : ''}
            {info.owner ? ` · ${t('groups.owner', { who: person(info.owner) })}` : ''}
            {info.announce && ` · ${t('groups.announce')}`}
            {info.restrict && ` · ${t('groups.restrict')}`}
          </p>
          <p>
            <a href={`#/conversations?jid=${encodeURIComponent(info.jid)}`}>{t('groups.open_chat')}</a>
          </p>
          <About info={info} onSaved={changed} />
          <Participants info={info} onChanged={changed} />
          <Invite jid={info.jid} />
        </>
      )}
      <h3>{t('groups.leave')}</h3>
      <button type="button" class="danger" disabled={leaving.busy} onClick={leave} data-test="leave">
        {t('groups.leave')}
      </button>
      <Status busy={leaving.busy} error={leaving.error} />
    </section>
  );
}

export function Groups() {
  const [selected, setSelected] = useState(groupFromHash());
  const [search, setSearch] = useState('');
  useEffect(() => {
    const onHash = () => setSelected(groupFromHash());
    addEventListener('hashchange', onHash);
    return () => removeEventListener('hashchange', onHash);
  }, []);
  const { data, error, loading, reload } = useLoad(() => ok('GET', '/api/v1/groups').then((r) => listOf<GroupSummary>(r.data, 'groups')), []);
  const needle = search.trim().toLowerCase();
  const list = (data ?? []).filter((g) => !needle || g.name?.toLowerCase().includes(needle) || g.jid.includes(needle));
  const opened = (jid: string) => {
    reload();
    if (jid) open(jid);
  };
  return (
    <div class={`conv${selected ? ' has-thread' : ''}`}>
      <section class="panel list">
        <h2>{t('groups.mine')}</h2>
        <div class="row">
          <button type="button" class="link" onClick={reload}>
            {t('app.refresh')}
          </button>
          {selected && (
            <button type="button" class="link" onClick={() => open('')} data-test="new-group">
              + {t('groups.new')}
            </button>
          )}
        </div>
        <input type="search" name="search" aria-label={t('groups.search')} placeholder={t('groups.search')} value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
        <Status loading={loading && !data} error={error} onRetry={reload} />
        {data && list.length === 0 && <p class="muted">{needle ? t('conv.no_match') : t('groups.none')}</p>}
        <ul data-test="groups">
          {list.map((g) => (
            <li>
              <button type="button" onClick={() => open(g.jid)} aria-current={selected === g.jid} data-jid={g.jid}>
                <strong>{g.name || g.jid}</strong>
                <small class="muted">{t('groups.size', { n: g.size ?? 0 })}</small>
              </button>
            </li>
          ))}
        </ul>
      </section>
      {selected ? (
        <div>
          <button type="button" class="link back" onClick={() => open('')}>
            ← {t('groups.all')}
          </button>
          <Group jid={selected} onLeft={() => (open(''), reload())} onChanged={reload} />
        </div>
      ) : (
        <section class="panel">
          <CreateGroup onCreated={opened} />
          <hr />
          <JoinGroup onJoined={opened} />
        </section>
      )}
    </div>
  );
}
