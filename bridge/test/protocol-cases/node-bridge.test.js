// The protocol cases against the Node bridge: bridge/index.js over stdio, the library's socket replaced by
// the scripted WhatsApp of testkit/fake-wa.js.
import { join } from 'node:path';
import { BridgeProcess, openArgs } from '../../testkit/bridge-process.js';
import { linkStore } from '../../testkit/session.js';
import { runCases } from './run-cases.js';

runCases('protocol cases: Node bridge', async ({ protocol, dir, index }) => {
  const path = join(dir, `node-${index}.db`);
  linkStore(path);
  const env = {
    ZELVORA_BRIDGE_PROTOCOL: '1',
    ...(protocol >= 2 ? { ZELVORA_BRIDGE_PROTOCOL_MAX: '2' } : {}),
  };
  const bridge = await BridgeProcess.startScripted(env);
  if (bridge.ready.protocol !== protocol) throw new Error(`the bridge speaks ${bridge.ready.protocol}`);
  for (const cmd of ['open', 'connect']) {
    const reply = await bridge.request(cmd, cmd === 'open' ? openArgs(path) : {});
    if (!reply.ok) throw new Error(`${cmd}: ${JSON.stringify(reply.error)}`);
  }
  let seen = 0;
  return {
    request: (cmd, args) => bridge.request(cmd, args),
    control: (cmd, args) => bridge.control(cmd, args),
    get messages() {
      return bridge.messages;
    },
    /** The content of the message sent since the last look, null when none was. */
    async lastSent() {
      const sent = (await bridge.control('sent')).result;
      const fresh = sent.slice(seen);
      seen = sent.length;
      return fresh.length ? fresh.at(-1).message : null;
    },
    close: async () => {
      await bridge.close();
    },
  };
});
