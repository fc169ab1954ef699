// The WhatsApp library as the session module sees it in a scripted bridge process: everything as it is,
// except that the socket is the scripted WhatsApp's (see fake-wa-child.js).
import { world } from './fake-wa-child.js';

export * from '@whiskeysockets/baileys';
export default (config) => world.makeSocket(config);
