// Stands in for WhatsApp in the fleet bench: accepts every websocket connection and holds it, silent.
// Prints its address, then runs until killed.
import { switchableEndpoint } from '../bridge/testkit/loopback.js';

const endpoint = await switchableEndpoint('hold');
console.log(endpoint.url);
setInterval(() => {
  endpoint.held = endpoint.held.filter((s) => !s.destroyed);
}, 10000);
