// Two Cloud API client libraries from the npm registry, unmodified, against the real gateway with the
// emulator as its bridge: @kapso/whatsapp-cloud-api with only its base URL pointed at the gateway, and
// whatsapp-api-js (which always calls WhatsApp's own host) with only its fetch pointed at the gateway.
// The Cloud-shaped receiver is built the way whatsapp-api-js documents a webhook server (Whatsapp.get for
// the verification request, Whatsapp.post with the raw body and X-Hub-Signature-256), and every post is
// checked once more with @kapso's verifySignature and read with its normalizeWebhook.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { WhatsAppClient } from '@kapso/whatsapp-cloud-api';
import { verifySignature, normalizeWebhook } from '@kapso/whatsapp-cloud-api/server';
import { WhatsAppAPI } from 'whatsapp-api-js';
import { Image, Document, Location } from 'whatsapp-api-js/messages';
import { createHash } from 'node:crypto';
import { Gateway, waitFor } from '../browser/support.mjs';

const apiKey = 'zelvora-cloud-test-key';
const appSecret = 'cloud-app-secret-for-tests';
const verifyToken = 'cloud-verify-token-for-tests';
const account = '6281234567890'; // the emulator's linked account: our phone-number id
const customer = '6281111111111';
const graphHost = 'https://graph.facebook.com';

// Loopback receivers and media links are internal addresses: allowed by configuration, as an operator would.
process.env.APP_WEBHOOK_ALLOW = '127.0.0.1';
process.env.APP_MEDIA_FETCH_ALLOW = '127.0.0.1';

let gateway;
let files; // serves the image the link send fetches
let receiver; // the Cloud-shaped receiver
const received = { verifications: [], messages: [], statuses: [], posts: [], refused: 0 };

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));
}

// whatsapp-api-js calls WhatsApp's own host; its fetch is the one thing pointed at the gateway.
const toGateway = (url, init) => fetch(String(url).replace(graphHost, gateway.url), init);

function webhookServer(whatsapp) {
  return createServer(async (request, response) => {
    const url = new URL(request.url, 'http://receiver');
    if (request.method === 'GET') {
      try {
        const challenge = whatsapp.get(Object.fromEntries(url.searchParams));
        received.verifications.push(Object.fromEntries(url.searchParams));
        response.writeHead(200).end(challenge);
      } catch {
        response.writeHead(403).end();
      }
      return;
    }
    let raw = '';
    request.on('data', (chunk) => (raw += chunk));
    request.on('end', async () => {
      const signature = request.headers['x-hub-signature-256'];
      if (received.failOnce && raw.includes(received.failOnce)) {
        received.failOnce = undefined; // a receiver that is down for one post
        received.posts.push({ raw, signature, kapsoValid: true, failed: true });
        response.writeHead(503).end();
        return;
      }
      received.posts.push({ raw, signature, kapsoValid: verifySignature({ appSecret, rawBody: raw, signatureHeader: signature }) });
      try {
        await whatsapp.post(JSON.parse(raw), raw, signature);
        response.writeHead(200).end();
      } catch (e) {
        received.refused += 1;
        response.writeHead(e.httpStatus ?? 500).end();
      }
    });
  });
}

before(async () => {
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
  files = createServer((request, response) => response.writeHead(200, { 'Content-Type': 'image/png' }).end(png));
  const filesUrl = await listen(files);
  files.pngUrl = `${filesUrl}/photo.png`;

  const whatsapp = new WhatsAppAPI({ token: apiKey, appSecret, webhookVerifyToken: verifyToken, ponyfill: { fetch: toGateway } });
  whatsapp.on.message = ({ phoneID, from, message, name }) => received.messages.push({ phoneID, from, message, name });
  whatsapp.on.status = ({ id, status, phone, error }) => received.statuses.push({ id, status, phone, error });
  receiver = webhookServer(whatsapp);
  receiver.url = `${await listen(receiver)}/webhook`;
  receiver.whatsapp = whatsapp;

  gateway = await new Gateway({
    paired: true,
    settings: { 'app.device_api_key': apiKey },
    // Inbound attachments are saved (their media ids reach the receiver); durable retries come quickly.
    config: ['webhook:', '  save_media: true', '  retry_base_ms: 300'],
  }).start();
  // A quick pace, and the Cloud API's secrets as an operator sets them.
  const set = await settingV2({ wa_min_sleep: 1, wa_max_sleep: 2, cloudapi_app_secret: appSecret });
  assert.equal(set.code, 200);
});

after(async () => {
  if (process.env.CLOUD_TEST_LOG) console.log(gateway?.log);
  await gateway?.stop();
  await new Promise((resolve) => files?.close(resolve));
  await new Promise((resolve) => receiver?.close(resolve));
});

async function settingV2(body) {
  const reply = await fetch(`${gateway.url}/api/v2/setting`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${apiKey}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return reply.json();
}

const kapso = () => new WhatsAppClient({ accessToken: apiKey, baseUrl: gateway.url, graphVersion: 'v23.0' });

async function sentWith(id) {
  return waitFor(async () => (await gateway.ctl('sent')).result.messages.find((m) => m.message_id === id), {
    what: `the emulator receiving ${id}`,
  });
}

test('the receiver is verified when it is configured, and one that does not answer the challenge is refused', async () => {
  const refused = await settingV2({ cloudapi_webhook_url: `${receiver.url}?reject=1`, cloudapi_verify_token: 'not-the-receivers-token' });
  assert.equal(refused.code, 400);
  const saved = await settingV2({ cloudapi_webhook_url: receiver.url, cloudapi_verify_token: verifyToken });
  assert.equal(saved.code, 200, JSON.stringify(saved));
  assert.equal(saved.data.cloudapi_verify_token, '********', 'a secret is shown as set, never as its value');
  assert.deepEqual(received.verifications.at(-1)['hub.mode'], 'subscribe');
});

test('a text sent through the Cloud API reaches the emulator with the id the reply named', async () => {
  const reply = await kapso().messages.sendText({ phoneNumberId: account, to: `+${customer}`, body: 'Halo dari Cloud API' });
  assert.equal(reply.messagingProduct, 'whatsapp');
  assert.deepEqual(reply.contacts, [{ input: `+${customer}`, waId: customer }]);
  const sent = await sentWith(reply.messages[0].id);
  assert.equal(sent.cmd, 'send_text');
  assert.equal(sent.to, `${customer}@s.whatsapp.net`);
  assert.equal(sent.text, 'Halo dari Cloud API');
});

test('an image by link and a document by uploaded media id, through whatsapp-api-js', async () => {
  const api = receiver.whatsapp;
  const image = await api.sendMessage(account, customer, new Image(files.pngUrl, false, 'a picture'));
  const sentImage = await sentWith(image.messages[0].id);
  assert.equal(sentImage.cmd, 'send_image');
  assert.equal(sentImage.caption, 'a picture');

  const pdf = Buffer.from('%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n');
  const form = new FormData();
  form.append('file', new Blob([pdf], { type: 'application/pdf' }), 'invoice.pdf');
  const uploaded = await api.uploadMedia(account, form);
  assert.match(uploaded.id, /^[0-9a-f-]{36}$/);
  const info = await api.retrieveMedia(uploaded.id);
  assert.equal(info.mime_type, 'application/pdf');
  assert.equal(info.file_size, pdf.length);
  const downloaded = await kapso().media.download({ mediaId: uploaded.id, auth: 'always' });
  assert.deepEqual(Buffer.from(downloaded), pdf);

  const document = await api.sendMessage(account, customer, new Document(uploaded.id, true, 'your invoice', 'invoice.pdf'));
  const sentDocument = await sentWith(document.messages[0].id);
  assert.equal(sentDocument.cmd, 'send_document');
  assert.equal(sentDocument.file_name, 'invoice.pdf');
});

test('what a linked device cannot send, and bad requests, answer the Cloud API error object', async () => {
  const cases = [
    { name: 'template', body: { messaging_product: 'whatsapp', to: customer, type: 'template', template: { name: 'hello_world', language: { code: 'en_US' } } }, status: 400, code: 131051 },
    { name: 'interactive', body: { messaging_product: 'whatsapp', to: customer, type: 'interactive', interactive: { type: 'button' } }, status: 400, code: 131051 },
    { name: 'no text body', body: { messaging_product: 'whatsapp', to: customer, type: 'text', text: {} }, status: 400, code: 131008 },
    { name: 'no messaging_product', body: { to: customer, type: 'text', text: { body: 'x' } }, status: 400, code: 100 },
    { name: 'unknown media id', body: { messaging_product: 'whatsapp', to: customer, type: 'image', image: { id: 'no-such-media' } }, status: 400, code: 131009 },
    { name: 'another phone-number id', body: { messaging_product: 'whatsapp', to: customer, type: 'text', text: { body: 'x' } }, phone: '999', status: 400, code: 100 },
    { name: 'wrong token', body: { messaging_product: 'whatsapp', to: customer, type: 'text', text: { body: 'x' } }, token: 'wrong', status: 401, code: 190 },
  ];
  for (const c of cases) {
    const reply = await fetch(`${gateway.url}/v23.0/${c.phone ?? account}/messages`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${c.token ?? apiKey}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(c.body),
    });
    assert.equal(reply.status, c.status, c.name);
    const { error } = await reply.json();
    assert.equal(error.code, c.code, c.name);
    assert.ok(error.message && error.type && error.fbtrace_id, c.name);
  }
  // The phone number's own node, which bots read to check their set-up.
  const node = await fetch(`${gateway.url}/v23.0/${account}`, { headers: { Authorization: `Bearer ${apiKey}` } });
  assert.equal((await node.json()).display_phone_number, `+${account}`);
  // The library surfaces it as its own error type, with the Cloud API's code.
  await assert.rejects(kapso().messages.sendRaw({ phoneNumberId: account, payload: { messaging_product: 'whatsapp', to: customer, type: 'template', template: { name: 'x' } } }), (e) => e.code === 131051 && e.httpStatus === 400);
});

test('an inbound text reaches the receiver signed, as both libraries check it', async () => {
  await gateway.ctl('inject', 'kind=text', `from=${customer}`, 'text=halo gateway', 'push_name=Budi', 'id=3EB0CLOUDINBOUND0001');
  const inbound = await waitFor(() => received.messages.find((m) => m.message.id === '3EB0CLOUDINBOUND0001'), { what: 'the inbound text at the receiver' });
  assert.equal(inbound.phoneID, account);
  assert.equal(inbound.from, customer);
  assert.equal(inbound.name, 'Budi');
  assert.deepEqual(inbound.message.text, { body: 'halo gateway' });
  const post = received.posts.find((p) => p.raw.includes('3EB0CLOUDINBOUND0001'));
  assert.ok(post.kapsoValid, 'X-Hub-Signature-256 checks with the app secret');
  const normalized = normalizeWebhook(JSON.parse(post.raw));
  assert.equal(normalized.phoneNumberId, account);
  assert.equal(normalized.messages[0].text.body, 'halo gateway');
});

test('a received message is marked read through the Cloud API', async () => {
  const read = await kapso().messages.markRead({ phoneNumberId: account, messageId: '3EB0CLOUDINBOUND0001' });
  assert.deepEqual(read, { success: true });
  const asked = await gateway.ctl('requests', 'command=read_messages');
  assert.ok(JSON.stringify(asked.result).includes('3EB0CLOUDINBOUND0001'));
});

test('a reply and a reaction to the inbound text, and a location, reach the emulator as those kinds', async () => {
  const reply = await kapso().messages.sendText({ phoneNumberId: account, to: customer, body: 'thanks!', contextMessageId: '3EB0CLOUDINBOUND0001' });
  const sentReply = await sentWith(reply.messages[0].id);
  assert.equal(sentReply.text, 'thanks!');
  assert.equal(sentReply.quoted.id, '3EB0CLOUDINBOUND0001');

  const reaction = await kapso().messages.sendReaction({ phoneNumberId: account, to: customer, reaction: { messageId: '3EB0CLOUDINBOUND0001', emoji: '👍' } });
  const sentReaction = await sentWith(reaction.messages[0].id);
  assert.equal(sentReaction.cmd, 'send_reaction');
  assert.equal(sentReaction.target.id, '3EB0CLOUDINBOUND0001');
  assert.equal(sentReaction.emoji, '👍');

  const location = await receiver.whatsapp.sendMessage(account, customer, new Location(106.8272, -6.1754, 'Monas', 'Jakarta'));
  const sentLocation = await sentWith(location.messages[0].id);
  assert.equal(sentLocation.cmd, 'send_location');
  assert.deepEqual([sentLocation.latitude, sentLocation.longitude, sentLocation.name], [-6.1754, 106.8272, 'Monas']);
});

test('an inbound image reaches the receiver as a media id the bot downloads', async () => {
  await gateway.ctl('inject', 'kind=image', `from=${customer}`, 'caption=look at this', 'id=3EB0CLOUDINBOUND0002');
  const inbound = await waitFor(() => received.messages.find((m) => m.message.id === '3EB0CLOUDINBOUND0002'), { what: 'the inbound image at the receiver' });
  const { image } = inbound.message;
  assert.equal(image.caption, 'look at this');
  assert.match(image.mime_type, /^image\//);
  const bytes = Buffer.from(await kapso().media.download({ mediaId: image.id, auth: 'always' }));
  assert.equal(createHash('sha256').update(bytes).digest('hex'), image.sha256);
});

test('an inbound location, contact card and reaction reach the receiver in the Cloud API\'s objects', async () => {
  await gateway.ctl('inject', 'kind=location', `from=${customer}`, 'latitude:=-6.1754', 'longitude:=106.8272', 'name=Monas', 'address=Jakarta', 'id=3EB0CLOUDLOCATION001');
  await gateway.ctl('inject', 'kind=contacts', `from=${customer}`, 'name=Siti', 'phone=6283333333333', 'id=3EB0CLOUDCONTACTS001');
  await gateway.ctl('inject', 'kind=reaction', `from=${customer}`, 'target=3EB0CLOUDINBOUND0001', 'emoji=❤️', 'id=3EB0CLOUDREACTION001');
  const byId = (id) => waitFor(() => received.messages.find((m) => m.message.id === id), { what: id });
  const location = (await byId('3EB0CLOUDLOCATION001')).message;
  assert.equal(location.type, 'location');
  assert.deepEqual(location.location, { latitude: -6.1754, longitude: 106.8272, name: 'Monas', address: 'Jakarta' });
  const card = (await byId('3EB0CLOUDCONTACTS001')).message;
  assert.equal(card.type, 'contacts');
  assert.equal(card.contacts[0].name.formatted_name, 'Siti');
  assert.equal(card.contacts[0].phones[0].wa_id, '6283333333333');
  const reaction = (await byId('3EB0CLOUDREACTION001')).message;
  assert.equal(reaction.type, 'reaction');
  assert.deepEqual(reaction.reaction, { message_id: '3EB0CLOUDINBOUND0001', emoji: '❤️' });
});

test('the receiver reads each state of a sent message: sent, delivered, read and failed with errors', async () => {
  const reply = await kapso().messages.sendText({ phoneNumberId: account, to: customer, body: 'track me' });
  const id = reply.messages[0].id;
  await sentWith(id);
  await waitFor(() => received.statuses.find((s) => s.id === id && s.status === 'sent'), { what: 'the sent status' });
  await gateway.ctl('receipt', `chat=${customer}@s.whatsapp.net`, `message_ids:=${JSON.stringify([id])}`, 'type=delivered');
  await waitFor(() => received.statuses.find((s) => s.id === id && s.status === 'delivered'), { what: 'the delivered status' });
  await gateway.ctl('receipt', `chat=${customer}@s.whatsapp.net`, `message_ids:=${JSON.stringify([id])}`, 'type=read');
  const read = await waitFor(() => received.statuses.find((s) => s.id === id && s.status === 'read'), { what: 'the read status' });
  assert.equal(read.phone, customer);

  const refused = await kapso().messages.sendText({ phoneNumberId: account, to: customer, body: 'refused later' });
  const refusedId = refused.messages[0].id;
  await sentWith(refusedId);
  await gateway.ctl('receipt', `chat=${customer}@s.whatsapp.net`, `message_ids:=${JSON.stringify([refusedId])}`, 'type=error');
  const failed = await waitFor(() => received.statuses.find((s) => s.id === refusedId && s.status === 'failed'), { what: 'the failed status' });
  assert.equal(failed.error.code, 131026);

  // Given up by the gateway itself: a number that is not on WhatsApp.
  const stranger = '6282222222222';
  await gateway.ctl('register', `number=${stranger}`, 'registered:=false');
  const unsent = await kapso().messages.sendText({ phoneNumberId: account, to: stranger, body: 'nobody here' });
  const gaveUp = await waitFor(() => received.statuses.find((s) => s.id === unsent.messages[0].id && s.status === 'failed'), { what: 'the given-up status' });
  assert.match(gaveUp.error.error_data.details, /not registered/);
  assert.ok(received.posts.every((p) => p.kapsoValid), 'every post is signed');
  assert.equal(received.refused, 0, 'the receiver refused no post');
});

test('with durable webhooks on, a post the receiver failed is sent again with a valid signature', async () => {
  assert.equal((await settingV2({ webhook_durable: true })).code, 200);
  try {
    received.failOnce = '3EB0CLOUDDURABLE0001';
    await gateway.ctl('inject', 'kind=text', `from=${customer}`, 'text=stored first', 'id=3EB0CLOUDDURABLE0001');
    await waitFor(() => received.messages.find((m) => m.message.id === '3EB0CLOUDDURABLE0001'), { what: 'the retried post' });
    const posts = received.posts.filter((p) => p.raw.includes('3EB0CLOUDDURABLE0001'));
    assert.equal(posts.length, 2, 'refused once, delivered once');
    assert.ok(posts[1].kapsoValid);
  } finally {
    await settingV2({ webhook_durable: false });
  }
});
