// The heap after garbage collection, for the memory tests.
import v8 from 'node:v8';
import vm from 'node:vm';

// `node --expose-gc --test` gives `gc`; a plain `node --test` run switches it on here.
export function collector() {
  if (typeof globalThis.gc === 'function') return globalThis.gc;
  v8.setFlagsFromString('--expose-gc');
  return vm.runInNewContext('gc');
}

/** The used heap once closed sockets let go of their last references (the next turns of the event loop). */
export async function settledHeap(gc) {
  for (let round = 0; round < 3; round++) {
    await new Promise((resolve) => setImmediate(resolve));
    gc();
  }
  return process.memoryUsage().heapUsed;
}
