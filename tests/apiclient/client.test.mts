// The API reference proven by a client nobody here wrote: the typed client that openapi-typescript generates
// from docs/openapi.json, driven through openapi-fetch against the real binary (with the emulator as its
// bridge). The TypeScript compiler checks every call against the generated types; at run time every reply
// is validated against its documented schema (contract.mjs), and so is every webhook post.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import createClient, { type Middleware } from 'openapi-fetch';
import type { components, paths } from './generated/api.js';
import { checkReply, checkWebhook } from './contract.mjs';
import { apiKey, startGateway, startReceiver, waitFor, type Receiver, type RunningGateway } from './harness.mjs';

type Schemas = components['schemas'];

// Every reply through the client is checked against the reference before the test sees it.
const validateReplies: Middleware = {
  async onResponse({ request, response, schemaPath }) {
    const text = await response.clone().text();
    if ((response.headers.get('content-type') ?? '').includes('application/json')) {
      checkReply(schemaPath, request.method, response.status, JSON.parse(text));
    }
    return undefined;
  },
};

let receiver: Receiver;
let gateway: RunningGateway;
let client: ReturnType<typeof createClient<paths>>;

before(async () => {
  receiver = await startReceiver();
  // A configuration key, given as the environment variable the gateway reads it from.
  process.env.WEBHOOK_SEND_OUTBOX_HOOK = 'true';
  // The loopback receiver is an internal address: webhooks may reach it only when the configuration lists it.
  process.env.APP_WEBHOOK_ALLOW = '127.0.0.1';
  gateway = await startGateway();
  client = createClient<paths>({ baseUrl: gateway.url, headers: { Authorization: `Bearer ${apiKey}` } });
  client.use(validateReplies);
  const { data } = await client.POST('/api/v2/setting', {
    body: { webhook_url: receiver.url, webhook_enabled: true, wa_min_sleep: 1, wa_max_sleep: 2 },
  });
  assert.equal(data?.code, 200);
});

after(async () => {
  await gateway?.stop();
  await receiver?.close();
});

// The single-pixel PNG every image test sends, as a data URI.
const pixelPng =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

function queued(reply: Schemas['MessagesQueued'] | Schemas['IntakeRefused'] | undefined): Schemas['QueuedMessage'][] {
  assert.ok(reply && 'messages' in reply, `queued: ${JSON.stringify(reply)}`);
  return reply.messages;
}

describe('structured intake', () => {
  test('a text to two recipients queues one row each, sent with its id and read back', async () => {
    const { data } = await client.POST('/api/v1/messages', {
      body: { to: '6281234567891, 6281234567892', type: 'text', text: { body: 'hello from the typed client' } },
    });
    const rows = queued(data);
    assert.deepEqual(
      rows.map((row) => row.to),
      ['6281234567891@s.whatsapp.net', '6281234567892@s.whatsapp.net'],
    );
    const sid = rows[0].id;
    const sent = await waitFor(
      async () => {
        const { data: row } = await client.GET('/api/v1/messages/{sid}', { params: { path: { sid } } });
        return row && 'data' in row && row.data?.delivery_status === 'sent' ? row.data : undefined;
      },
      { timeout: 60000, what: 'the row to be sent' },
    );
    const resent = await client.POST('/api/v1/messages/{sid}/{action}', { params: { path: { sid, action: 'resend' } } });
    assert.ok(resent.data && 'data' in resent.data && resent.data.data.id > 0);
    const journal = await gateway.ctl('sent');
    assert.ok(JSON.stringify(journal).includes(sent.whatsapp_id), 'the emulator received the row under its id');
  });

  test('an image as a data URI and a batch in one array are queued', async () => {
    const { data } = await client.POST('/api/v1/messages', {
      body: [
        { to: '6281234567893', type: 'image', image: { raw: pixelPng, caption: 'a pixel' } },
        { to: '6281234567893', text: { body: 'and a text' }, tag: 'Client Test!', date: '2030-01-01 00:00:00' },
      ],
    });
    const rows = queued(data);
    assert.deepEqual(
      rows.map((row) => [row.type, row.tag]),
      [
        ['image', rows[0].tag],
        ['text', 'client-test'],
      ],
    );
  });

  test('refusals answer code 400 with their reason and queue nothing', async () => {
    const cases: { body: Schemas['MessageRequest']; reason: string }[] = [
      { body: { to: '1234', text: { body: 'too short a number' } }, reason: 'Input message empty' },
      { body: { to: '6281234567894', type: 'interactive', interactive: {} }, reason: 'Invalid input data' },
      { body: { to: '6281234567894', type: 'document', document: { link: 'https://example.com/app.apk' } }, reason: 'Invalid document URL' },
    ];
    for (const { body, reason } of cases) {
      const { data } = await client.POST('/api/v1/messages', { body });
      assert.deepEqual(data, { code: 400, message: reason });
    }
  });
});

describe('the media library', () => {
  test('an upload is listed, read and deleted', async () => {
    const uploaded = await client.POST('/api/v1/media', {
      body: Buffer.from(pixelPng.split(',')[1], 'base64') as unknown as string,
      bodySerializer: (body) => body,
      headers: { 'Content-Type': 'application/octet-stream' },
    });
    assert.ok(uploaded.data && 'data' in uploaded.data, JSON.stringify(uploaded.data));
    const sid = uploaded.data.data.id;
    const listed = await client.GET('/api/v1/media', { params: { query: { limit: 24 } } });
    assert.ok(listed.data?.data.items?.some((item) => item._id === sid));
    const read = await client.GET('/api/v1/media/{sid}', { params: { path: { sid } } });
    assert.ok(read.data && 'data' in read.data && read.data.data.type === 'image');
    const [year, month, day, filename] = read.data.data.url.split('/').slice(1);
    const thumbnail = await client.GET('/media/thumbnail/{year}/{month}/{day}/{filename}', {
      params: { path: { year, month, day, filename } },
      parseAs: 'arrayBuffer',
    });
    assert.equal(thumbnail.response.headers.get('content-type'), 'image/jpeg');
    // The stored file by its sid and by its dated path, and the same under the account's prefix.
    const file = { year, month, date: day, file: filename };
    const account = 'main';
    const downloads = [
      await client.GET('/media/preview/{sid}', { params: { path: { sid } }, parseAs: 'arrayBuffer' }),
      await client.GET('/media-preview/uploads/{year}/{month}/{date}/{file}', { params: { path: file }, parseAs: 'arrayBuffer' }),
      await client.GET('/download/v1/{year}/{month}/{date}/{file}', { params: { path: file }, parseAs: 'arrayBuffer' }),
      await client.GET('/account/{account}/media/preview/{sid}', { params: { path: { account, sid } }, parseAs: 'arrayBuffer' }),
      await client.GET('/account/{account}/media-preview/uploads/{year}/{month}/{date}/{file}', {
        params: { path: { account, ...file } },
        parseAs: 'arrayBuffer',
      }),
      await client.GET('/account/{account}/download/v1/{year}/{month}/{date}/{file}', {
        params: { path: { account, ...file } },
        parseAs: 'arrayBuffer',
      }),
    ];
    for (const { response } of downloads) {
      assert.match(response.headers.get('content-type') ?? '', /^image\//, response.url);
    }
    const deleted = await client.DELETE('/api/v1/media/{sid}', { params: { path: { sid } } });
    assert.equal(deleted.data?.message, 'Media deleted');
    const gone = await client.GET('/api/v1/media/{sid}', { params: { path: { sid } } });
    assert.equal(gone.data?.code, 404);
  });
});

describe('form intake and deletion', () => {
  const asForm = (fields: Record<string, string>) => {
    const form = new FormData();
    for (const [name, value] of Object.entries(fields)) form.append(name, value);
    return form;
  };

  test('a multipart form queues the valid recipients and lists the refused ones', async () => {
    const body: Schemas['MessageForm'] = { phone: '6281234567895,123', type: 'text', message: 'form intake' };
    const { data } = await client.POST('/api/message', { body, bodySerializer: asForm });
    assert.ok(data && 'data' in data && data.code === 200);
    assert.deepEqual(
      [data.data?.map((entry) => entry.phone), data.error?.map((entry) => entry.message)],
      [['6281234567895'], ['Phone number format invalid']],
    );
    const untyped = await client.POST('/api/message', {
      body: { phone: '6281234567895', message: 'no type' } as Schemas['MessageForm'],
      bodySerializer: asForm,
    });
    assert.deepEqual(untyped.data, { code: 400, message: 'Invalid request data', error: { DataType: 'cannot be blank' } });
  });

  test('a GET with the key in the query queues a text; a wrong key is refused', async () => {
    const queued = await client.GET('/api/message', {
      params: { query: { token: apiKey, phone: '6281234567896', message: 'by query string' } },
    });
    assert.equal(queued.data?.code, 200);
    const refused = await client.GET('/api/message', {
      params: { query: { token: 'not-the-key', phone: '6281234567896', message: 'by query string' } },
    });
    assert.equal(refused.data?.code, 401);
  });

  test('messages are deleted by tag', async () => {
    const { data } = await client.DELETE('/api/v1/messages', { body: { tag: 'client-test' } });
    assert.ok(data && 'data' in data && data.data.sid.length === 1, JSON.stringify(data));
    const again = await client.DELETE('/api/v1/messages', { body: { tag: 'client-test' } });
    assert.deepEqual(again.data, { code: 404, message: 'No message to delete' });
  });
});

describe('the vendor-compatible adapters', () => {
  const urlencoded = { bodySerializer: (body: Record<string, string>) => new URLSearchParams(body), headers: { 'Content-Type': 'application/x-www-form-urlencoded' } };
  const to = '6281234567897';

  test('each text adapter queues with the key and refuses without it', async () => {
    const calls: { route: string; send: (key: string) => Promise<{ data?: unknown; response: Response }> }[] = [
      { route: 'GET /api/send-message', send: (token) => client.GET('/api/send-message', { params: { query: { token, phone: to, message: 'wablas' } } }) },
      { route: 'POST /api/send_message', send: (key) => client.POST('/api/send_message', { body: { key, phone_no: to, message: 'woowa' }, ...urlencoded }) },
      { route: 'POST /api/sendText', send: (apikey) => client.POST('/api/sendText', { params: { header: { apikey }, query: { tujuan: to, message: 'starsender' } } }) },
      { route: 'POST /v1/send', send: (Apikey) => client.POST('/v1/send', { body: { Apikey, Phone: to, Message: 'wanotif' }, ...urlencoded }) },
      { route: 'GET /api/adapter/clickatel', send: (apiKey) => client.GET('/api/adapter/clickatel', { params: { query: { apiKey, to, content: 'clickatell' } } }) },
    ];
    for (const { route, send } of calls) {
      const accepted = await send(apiKey);
      const reply = accepted.data as Schemas['AdapterReply'] & Schemas['ClickatellReply'];
      assert.ok(reply.code === 200 || reply.messages?.[0]?.accepted === true, `${route}: ${JSON.stringify(reply)}`);
      const refused = await send('not-the-key');
      const code = refused.response.status === 401 ? 401 : (refused.data as Schemas['AdapterReply']).code;
      assert.equal(code, 401, route);
    }
  });

  test('the Wablas form with a bearer key and the two image adapters queue', async () => {
    const wablas = await client.POST('/api/send-message', { body: { phone: to, message: 'wablas post' }, ...urlencoded });
    assert.equal((wablas.data as Schemas['AdapterReply']).code, 200);
    const png = Buffer.from(pixelPng.split(',')[1], 'base64');
    const starsender = await client.POST('/api/sendFilesUpload', {
      params: { header: { apikey: apiKey }, query: { tujuan: to, message: 'a picture' } },
      body: { file: 'pixel.png' },
      bodySerializer: () => {
        const form = new FormData();
        form.append('file', new Blob([png], { type: 'image/png' }), 'pixel.png');
        return form;
      },
    });
    assert.equal(starsender.data?.code, 200, JSON.stringify(starsender.data));
    const wanotif = await client.POST('/v1/sendfile', { body: { Apikey: apiKey, Phone: to, Body: pixelPng, Caption: 'a picture' }, ...urlencoded });
    assert.equal(wanotif.data?.code, 200, JSON.stringify(wanotif.data));
  });

  test('the bulk route queues every valid element', async () => {
    const { data } = await client.POST('/api/v2/send-bulk/text', {
      body: { data: [{ phone: to, message: 'bulk one' }, { phone: '6281234567898', message: 'bulk two' }] },
    });
    assert.deepEqual(data?.data?.message?.map((entry) => entry.phone), [to, '6281234567898']);
  });
});

describe('the reads and actions behind the dashboard', () => {
  test('lists, counters and the account answer in their documented shapes', async () => {
    const threads = await client.GET('/api/v1/messages', { params: { query: { perpage: 10 } } });
    assert.equal(threads.data?.code, 200);
    const jid = '6281234567893@s.whatsapp.net';
    const single = await client.GET('/api/v1/messages', { params: { query: { single: 1, jid } } });
    assert.ok(single.data && 'data' in single.data && single.data.data.messages.length > 0);
    assert.ok(single.data.data.messages.every((message) => message.jid === jid), 'one conversation only');
    const tooMany = await client.GET('/api/v1/messages', { params: { query: { perpage: 500 } } });
    assert.equal(tooMany.data?.code, 400);
    const outbox = await client.GET('/api/v1/delivery', { params: { query: { delivery_status: 'pending', perpage: 5 } } });
    assert.ok(outbox.data && 'data' in outbox.data && outbox.data.data.pagination.perpage === 5);
    const feeds = await client.GET('/api/feeds');
    assert.ok(feeds.data && 'data' in feeds.data && Number.isInteger(feeds.data.data.stats.message_total));
    const recipients = await client.GET('/api/v2/thread/recipients');
    assert.ok(recipients.data && 'data' in recipients.data && (recipients.data.data.total ?? 0) >= 1);
    const device = await client.GET('/api/v1/device');
    assert.equal(device.data?.data.is_online, true);
    const otp = await client.GET('/api/v1/check-waotp');
    assert.ok(otp.data?.code === 200 || otp.data?.code === 400);
    const ping = await client.GET('/api/ping');
    assert.equal(ping.data?.code, 401, 'the ping is for dashboard sessions');
    for (const route of ['/api/device', '/api/v1/autoresponse', '/api/v1/media', '/api'] as const) {
      const { data } = await client.GET(route);
      assert.equal(data?.code, 200, route);
    }
    const recipient = recipients.data && 'data' in recipients.data ? recipients.data.data.recipients?.[0] : undefined;
    assert.ok(recipient, 'a recipient was registered by the sends');
    const id = String(recipient.id);
    const history = await client.GET('/api/v2/thread/recipients/{id}/messages', { params: { path: { id }, query: { sort_by: 'date', sort: 'asc' } } });
    assert.ok(history.data && 'data' in history.data && history.data.data.jid === recipient.jid);
    const cleared = await client.POST('/api/v2/thread/recipients/{id}/{action}', { params: { path: { id, action: 'clear-flag' } } });
    assert.equal(cleared.data?.message, 'Flag cleared');
    const known = await client.GET('/api/v1/check-number', { params: { query: { phone_number: '6281234567890' } } });
    assert.equal(known.data?.data.has_account, true);
  });

  test('clear_pending withdraws the scheduled message', async () => {
    const { data } = await client.POST('/api/v1/message-action/{action}', { params: { path: { action: 'clear_pending' } } });
    assert.equal(data?.data?.action, 'clear_pending');
    const outbox = await client.GET('/api/v1/delivery', { params: { query: { delivery_status: 'pending' } } });
    assert.ok(outbox.data && 'data' in outbox.data && outbox.data.data.items === null, 'nothing is pending any more');
  });
});

describe('groups and contacts', () => {
  test('a group is created, a participant added, and the group, its invite and the contacts read back', async () => {
    const created = await client.POST('/api/v1/groups', { body: { name: 'Client team', participants: ['6281111111111'] } });
    assert.equal(created.data?.code, 200, JSON.stringify(created.error ?? created.data));
    const jid = created.data.data.jid;
    const path = { path: { jid } };
    const added = await client.POST('/api/v1/groups/{jid}/participants', {
      params: path,
      body: { action: 'add', participants: ['6282222222222'] },
    });
    assert.deepEqual(added.data?.data.results, [{ jid: '6282222222222@s.whatsapp.net', status: 'ok' }]);
    const group = await client.GET('/api/v1/groups/{jid}', { params: path });
    assert.equal(group.data?.data.size, 3);
    const listed = await client.GET('/api/v1/groups');
    assert.ok(listed.data?.data.some((entry) => entry.jid === jid));
    const renamed = await client.PATCH('/api/v1/groups/{jid}', { params: path, body: { subject: 'Renamed', description: '' } });
    assert.deepEqual(renamed.data?.data.changed, { subject: 'Renamed', description: '' });
    const invite = await client.GET('/api/v1/groups/{jid}/invite', { params: path });
    assert.ok(invite.data?.data.link.endsWith(invite.data.data.code));
    const typing = await client.POST('/api/v1/chats/{jid}/presence', { params: path, body: { state: 'composing' } });
    assert.equal(typing.data?.code, 200);
    const contacts = await client.GET('/api/v1/contacts');
    assert.ok(Array.isArray(contacts.data?.data));
  });

  test('refusals carry their documented statuses', async () => {
    const unknown = await client.GET('/api/v1/groups/{jid}', { params: { path: { jid: '120363000000000009@g.us' } } });
    assert.equal(unknown.response.status, 404);
    assert.equal((unknown.error as Schemas['ChatsFailure']).error.reason, 'not_found');
    const refused = await client.POST('/api/v1/groups', { body: { name: 'Nobody', participants: [] } });
    assert.equal(refused.response.status, 400);
    assert.deepEqual(Object.keys((refused.error as Schemas['ChatsRefused']).errors), ['participants']);
    const picture = await client.GET('/api/v1/contacts/{jid}/picture', { params: { path: { jid: '6281111111111' } } });
    assert.equal(picture.response.status, 404);
  });
});

describe('settings and rules', () => {
  test('the settings read back in groups, and the login changes', async () => {
    const { data } = await client.GET('/api/setting');
    assert.equal(data?.data.webhook.url, receiver.url, 'the webhook set at the start');
    const login = await client.POST('/api/setting/login', { body: { login: 'operator', password: '' } });
    assert.ok(login.data && 'data' in login.data);
    assert.deepEqual(login.data.data, { login: 'operator', new_password: false });
    const form = await client.POST('/api/setting', { body: { app__name: '' } });
    assert.ok(form.data && 'errors' in form.data && form.data.errors?.app_name, JSON.stringify(form.data));
    const key = await client.POST('/api/setting/api-key', { body: { api_key: 'abc' } });
    assert.equal(key.data?.message, 'Api key should be at least 5 characters long');
    const short = await client.POST('/api/setting/login', { body: { login: 'operator', password: 'short' } });
    assert.equal(short.data?.code, 400);
  });

  test('an auto-response rule is created, refused twice, changed, listed and deleted', async () => {
    const rule: Schemas['AutoResponseRuleNew'] = {
      title: 'Opening hours',
      description: 'Answers the question about opening hours',
      trigger_text: 'jam buka',
      response_action: 'auto_reply',
      response_template: 'We are open 09:00-17:00.',
      recipient: 'sender',
      status: 'active',
    };
    const created = await client.POST('/api/v1/autoresponse', { body: rule });
    assert.ok(created.data && 'data' in created.data && created.data.code === 200, JSON.stringify(created.data));
    const id = String(created.data.data.id);
    const duplicate = await client.POST('/api/v1/autoresponse', { body: rule });
    assert.equal(duplicate.data?.message, 'Trigger text exists');
    const invalid = await client.POST('/api/v1/autoresponse', { body: { ...rule, trigger_text: 'other', response_action: 'reply' as never } });
    assert.deepEqual(invalid.data && 'errors' in invalid.data && invalid.data.errors?.response_action, ['Invalid action']);
    const changed = await client.POST('/api/v1/autoresponse/{id}', { params: { path: { id } }, body: { title: 'Hours' } });
    assert.equal(changed.data?.message, 'Data Updated');
    const listed = await client.GET('/api/v1/autoresponse');
    assert.deepEqual(listed.data?.data?.map((r) => r.title), ['Hours']);
    const deleted = await client.DELETE('/api/v1/autoresponse/{id}', { params: { path: { id } } });
    assert.equal(deleted.data?.message, 'Data deleted');
  });
});

describe('engine commands and pairing', () => {
  test('commands are stored and answered, bad ones refused', async () => {
    const paused = await client.POST('/api/command', { body: { command: 'pause_sender' } });
    assert.ok(paused.data && 'data' in paused.data && paused.data.data.command === 'pause_sender');
    const resumed = await client.POST('/api/command', { body: { command: 'start_sender' } });
    assert.equal(resumed.data && 'message' in resumed.data && resumed.data.message, 'Command sent');
    const phoneless = await client.POST('/api/command', { body: { command: 'walogin_otp' } });
    assert.ok(phoneless.data && 'errors' in phoneless.data);
    assert.deepEqual(phoneless.data.errors, { phone: ['Phone empty'] });
  });

  test('remote scanning refuses while it is off; keys for a remote client are made', async () => {
    const scan = await client.POST('/api/v1/remote-scan');
    assert.ok(scan.data && 'message' in scan.data && scan.data.code === 400);
    const code = await client.GET('/api/v1/remote-scan/{id}', { params: { path: { id: 'no-such-request' } } });
    assert.equal(code.data?.code, 400);
    const access = await client.POST('/api/remote-access', {
      body: { client: 'kiosk' },
      bodySerializer: (body: Record<string, string>) => new URLSearchParams(body),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    assert.ok(access.data && 'data' in access.data && access.data.data.public_key.length > 4);
    const link = await client.GET('/api/v1/otp-link-code');
    assert.ok(link.data?.code === 200 || link.data?.code === 400);
  });
});

describe('the settings form and an adapter switched on by it', () => {
  test('the form read back and saved whole switches WooNotif on for the next start', async () => {
    const { data } = await client.GET('/api/setting');
    assert.ok(data);
    // The read-out's groups are the form's prefixes; the developer switches travel as text.
    const prefixes = { application: 'app__', server: 'srv__', whatsapp: 'wa__', webhook: 'wbh__', dev: 'dev__' } as const;
    const form: Record<string, unknown> = {};
    for (const [group, prefix] of Object.entries(prefixes)) {
      for (const [member, value] of Object.entries(data.data[group as keyof typeof prefixes] ?? {})) {
        form[prefix + member] = group === 'dev' ? (value ? '1' : '0') : value;
      }
    }
    form.srv__adapter_woonotifcom = true;
    const saved = await client.POST('/api/setting', { body: form as Schemas['SettingsForm'] });
    assert.equal(saved.data?.message, 'Settings updated', JSON.stringify(saved.data));
    // Adapters are registered at start: the process ends for its service manager to start it again.
    await client.POST('/api/command', { body: { command: 'stop_server' } }).catch(() => undefined);
    const { data: queued } = await waitFor(
      async () => {
        const reply = await client
          .POST('/api/async_send_message', { body: { key: apiKey, phone_no: '6281234567899', message: 'woonotif' } })
          .catch(() => undefined);
        return reply?.data && 'code' in reply.data && reply.data.code === 200 ? reply : undefined;
      },
      { timeout: 60000, what: 'the restarted gateway to take WooNotif requests' },
    );
    assert.equal(queued?.data?.[0]?.phone, '6281234567899');
  });
});

describe('webhooks', () => {
  test('an inbound message and a sent one reach the receiver in their documented shapes', async () => {
    await gateway.ctl('inject', 'kind=text', 'from=6281111111111', 'text=halo from a customer');
    const inbox = await waitFor(
      () => receiver.posts.find((post) => (post.body as Schemas['WebhookPayload']).message_text === 'halo from a customer'),
      { timeout: 30000, what: 'the inbox webhook' },
    );
    checkWebhook('inbox', inbox.body);
    const outbox = await waitFor(() => receiver.posts.find((post) => (post.body as Schemas['WebhookPayload']).is_from_me), {
      timeout: 60000,
      what: 'an outbox webhook',
    });
    checkWebhook('outbox', outbox.body);
  });

  test('every inbound kind reaches the receiver and the inbox thread in its documented shape', async () => {
    const { data: saved } = await client.POST('/api/v2/setting', { body: { wa_record_inbox: true } });
    assert.equal(saved?.code, 200);
    const from = '6281111111122';
    const kinds: [string, object][] = [
      ['K_TEXT', { conversation: 'the original' }],
      ['K_VOICE', { audioMessage: { mimetype: 'audio/ogg; codecs=opus', ptt: true, seconds: 3 } }],
      ['K_LOCATION', { locationMessage: { degreesLatitude: -6.2, degreesLongitude: 106.8, name: 'Monas', address: '' } }],
      ['K_CONTACTS', { contactsArrayMessage: { contacts: [{ displayName: 'Budi', vcard: 'BEGIN:VCARD\nEND:VCARD' }] } }],
      ['K_REACTION', { reactionMessage: { key: { id: 'K_TEXT' }, text: '👍' } }],
      ['K_POLL', { pollCreationMessageV3: { name: 'Lunch?', options: [{ optionName: 'A' }, { optionName: 'B' }] } }],
      ['K_VOTE', { pollUpdateMessage: { pollCreationMessageKey: { id: 'K_POLL' } } }],
      ['K_EDIT', { protocolMessage: { key: { id: 'K_TEXT' }, type: 'MESSAGE_EDIT', editedMessage: { conversation: 'edited' } } }],
      ['K_REVOKE', { protocolMessage: { key: { id: 'K_POLL' }, type: 'REVOKE' } }],
    ];
    // A bridge speaking protocol 1 passes no edits or deletions on (the emulator says so: emitted false).
    const emitted: string[] = [];
    for (const [id, message] of kinds) {
      const reply = await gateway.ctl('inject', 'kind=text', `from=${from}`, `id=${id}`, `message:=${JSON.stringify(message)}`);
      if (reply?.emitted !== false && reply?.result?.emitted !== false) emitted.push(id);
    }
    for (const id of emitted) {
      const post = await waitFor(
        () => receiver.posts.find((p) => (p.body as Schemas['WebhookPayload']).message_id === id),
        { timeout: 30000, what: `the webhook of ${id}` },
      );
      checkWebhook('inbox', post.body);
    }
    const { data: thread } = await client.GET('/api/v2/inbox/conversations/{jid}', {
      params: { path: { jid: `${from}@s.whatsapp.net` } },
    });
    assert.ok(thread && 'data' in thread && thread.data, JSON.stringify(thread));
    const messages = thread.data.messages ?? [];
    const types: Record<string, string> = {
      K_TEXT: 'text',
      K_VOICE: 'voice',
      K_LOCATION: 'location',
      K_CONTACTS: 'contacts',
      K_REACTION: 'reaction',
      K_POLL: 'poll',
      K_VOTE: 'poll_vote',
      K_EDIT: 'edit',
      K_REVOKE: 'revoke',
    };
    assert.deepEqual(
      messages.map((m) => m.message_type),
      emitted.map((id) => types[id]),
    );
    if (emitted.includes('K_EDIT')) assert.equal(messages[0].edited?.text, 'edited');
    if (emitted.includes('K_REVOKE')) assert.ok(messages[5].revoked_at, 'the poll was deleted for everyone');
  });
});
