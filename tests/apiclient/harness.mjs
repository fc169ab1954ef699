// The real gateway with the emulator as its bridge (the browser tests' Gateway), an API key, a quick pace,
// and a loopback receiver standing in for the operator's webhook.
import { createServer } from 'node:http';
import { Gateway, waitFor } from '../browser/support.mjs';

export const apiKey = 'zelvora-client-test-key';
export { waitFor };

// Records every POST it receives: { path, headers, body (parsed JSON) }.
export async function startReceiver() {
  const posts = [];
  const server = createServer((request, response) => {
    let text = '';
    request.on('data', (chunk) => (text += chunk));
    request.on('end', () => {
      let body = text;
      try {
        body = JSON.parse(text);
      } catch {
        /* kept as text */
      }
      posts.push({ path: request.url, headers: request.headers, body });
      response.writeHead(204).end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/hook`,
    posts,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A gateway that knows the API key (linked to the emulator's account unless `paired` is false); the rest
// of its settings the test gives through the API.
export async function startGateway({ paired = true } = {}) {
  const gateway = new Gateway({ paired, settings: { 'app.device_api_key': apiKey } });
  return gateway.start();
}
