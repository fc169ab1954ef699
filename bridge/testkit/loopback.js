// Loopback servers that stand in for WhatsApp's websocket endpoint, each misbehaving in its own way.
import { createHash } from 'node:crypto';
import { createServer as createHttpServer } from 'node:http';

export const listen = (server) =>
  new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));

/** Completes the websocket handshake of an upgrade request on its raw socket. */
function acceptUpgrade(req, socket) {
  const accept = createHash('sha1')
    .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
    .digest('base64');
  socket.write(
    'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
}

const refuseUpgrade = (socket, status) =>
  socket.end(`HTTP/1.1 ${status} Refused\r\nContent-Length: 0\r\n\r\n`);

// A websocket close frame with status 1000.
const CLOSE_FRAME = Buffer.from([0x88, 0x02, 0x03, 0xe8]);

/** Calls `onFrame(opcode)` for every websocket frame the client sends on `socket`. */
function onClientFrames(socket, onFrame) {
  let pending = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (;;) {
      if (pending.length < 2) return;
      let length = pending[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (pending.length < 4) return;
        length = pending.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (pending.length < 10) return;
        length = Number(pending.readBigUInt64BE(2));
        offset = 10;
      }
      if (pending[1] & 0x80) offset += 4; // client frames carry a mask
      if (pending.length < offset + length) return;
      const opcode = pending[0] & 0x0f;
      pending = pending.subarray(offset + length);
      onFrame(opcode);
    }
  });
}

/** Answers the websocket upgrade, then hands the raw socket to `then`. */
export function websocketServer(then) {
  const server = createHttpServer();
  server.on('upgrade', (req, socket) => {
    acceptUpgrade(req, socket);
    then(socket);
  });
  return server;
}

/** An HTTP server that answers every websocket upgrade with `status`, the way a proxy might. */
export function refusingUpgrade(status) {
  const server = createHttpServer();
  server.on('upgrade', (req, socket) => refuseUpgrade(socket, status));
  return server;
}

/**
 * A websocket endpoint whose behaviour a test switches while it runs: `mode` is "close" (close right after
 * the upgrade), "hold" (accept and stay silent) or an HTTP status to answer the upgrade with. `attempts`
 * counts the connections made to it.
 */
export async function switchableEndpoint(mode = 'close') {
  const endpoint = { mode, attempts: 0, held: [], url: '' };
  const server = createHttpServer();
  server.on('upgrade', (req, socket) => {
    socket.on('error', () => {}); // the client going away mid-connection is part of the play
    endpoint.attempts += 1;
    if (typeof endpoint.mode === 'number') return refuseUpgrade(socket, endpoint.mode);
    acceptUpgrade(req, socket);
    if (endpoint.mode === 'close') {
      // Then, as any server does, the connection ends once the client answered with its close frame
      // (a client left waiting keeps its socket for its close timeout, 30 s).
      onClientFrames(socket, (opcode) => {
        if (opcode === 0x8) socket.destroy();
      });
      return socket.end(CLOSE_FRAME);
    }
    endpoint.held.push(socket);
    // Held: silent, except that a closing client gets its close frame answered, as any server does.
    onClientFrames(socket, (opcode) => {
      if (opcode === 0x8) socket.end(CLOSE_FRAME);
    });
  });
  endpoint.url = `ws://127.0.0.1:${await listen(server)}/ws/chat`;
  /** Drops every held connection (as a network failure would). */
  endpoint.dropHeld = () => {
    for (const socket of endpoint.held.splice(0)) socket.destroy();
  };
  endpoint.stop = () => {
    endpoint.dropHeld();
    server.closeAllConnections();
    server.close();
  };
  return endpoint;
}
