// Preloaded into a bridge process (`node --import`) that tests drive over stdio: the bridge's socket
// comes from the scripted WhatsApp of fake-wa.js, which the test scripts over the IPC channel
// (`{id, cmd, args}` in, `{id, ok, result | error}` out). The clock that the control command `clock`
// moves forward is the process's own (`Date.now`), as the edit window reads it.
import { register } from 'node:module';
import { FakeWhatsApp } from './fake-wa.js';

export const world = new FakeWhatsApp();

const realNow = Date.now;
Date.now = () => realNow() + world.clockOffsetS * 1000;

// The bridge's session module gets the fake socket factory instead of the library's.
register('./fake-wa-hooks.js', import.meta.url);

process.on('message', async ({ id, cmd, args }) => {
  try {
    process.send({ id, ok: true, result: await world.control(cmd, args) });
  } catch (err) {
    process.send({ id, ok: false, error: { code: 'control', message: err.message } });
  }
});
process.channel?.unref();
