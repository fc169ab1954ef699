// Keeps stdout for protocol lines only. The engine parses every stdout line as a protocol message, but
// the libraries underneath print whatever they like (libsignal uses console.info, others console.log or
// process.stdout directly). This module must be imported before any of them: it keeps a private handle
// on the real stdout and points every other way of writing there at stderr.
import { format } from 'node:util';

const realStdoutWrite = process.stdout.write.bind(process.stdout);
const stderrWrite = process.stderr.write.bind(process.stderr);

for (const method of ['log', 'info', 'warn', 'error', 'debug', 'trace', 'dir']) {
  console[method] = (...args) => {
    stderrWrite(format(...args) + '\n');
  };
}
process.stdout.write = (chunk, encoding, callback) => stderrWrite(chunk, encoding, callback);

// A vanished reader (the engine died) surfaces as EPIPE on stdout; there is nobody left to report to.
let onStdoutGone = () => process.exit(0);
process.stdout.on('error', (err) => {
  if (err.code === 'EPIPE') onStdoutGone();
});

/** Writes one complete protocol line to the real stdout (synchronous for pipes and files on Linux). */
export function writeProtocolLine(line) {
  realStdoutWrite(line + '\n');
}

/** Replaces what happens when the engine closes our stdout. */
export function setStdoutGoneHandler(handler) {
  onStdoutGone = handler;
}
