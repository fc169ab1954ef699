// Verifies webhook posts with the Standard Webhooks reference library.
// Usage: node verify.mjs SECRET POSTS.jsonl   (one {"headers":{...},"body":"..."} per line)
//        node verify.mjs --sign SECRET ID TIMESTAMP BODY   (prints the library's signature: a test vector)
// Exit status 0 when every post verifies; otherwise 1, with the first failure on stderr.
import { readFileSync } from 'node:fs';
import { Webhook } from 'standardwebhooks';

const args = process.argv.slice(2);
if (args[0] === '--sign') {
  const [, secret, id, timestamp, body] = args;
  const wh = new Webhook(secret);
  console.log(wh.sign(id, new Date(Number(timestamp) * 1000), body));
  process.exit(0);
}
const [secret, file] = args;
const wh = new Webhook(secret);
const lines = readFileSync(file, 'utf8').split('\n').filter((l) => l.trim() !== '');
let verified = 0;
for (const line of lines) {
  const post = JSON.parse(line);
  try {
    wh.verify(post.body, post.headers);
    verified += 1;
  } catch (err) {
    console.error(`post ${verified + 1}: ${err.message}`);
    process.exit(1);
  }
}
console.log(`verified ${verified}`);
