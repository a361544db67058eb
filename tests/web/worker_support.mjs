// The page's hash worker as these tests run it: the vendored library and its glue, in a context of
// their own with what a worker has (`self`, postMessage, FileReaderSync), and files of real bytes.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.join(here, '..', '..', 'src', 'web');
export const LIBRARY_FILE = 'hash-wasm-sha256.umd.min.js';
const workerScript = readFileSync(path.join(webDir, 'vendor', LIBRARY_FILE), 'utf8') +
  readFileSync(path.join(webDir, 'hash-worker.js'), 'utf8');

// The worker's script in a context of its own, as a browser runs it: `self`, postMessage and a
// FileReaderSync that reads a fake file's slices through read(slice) (which may count them).
export function hashWorkerContext(read) {
  const sandbox = { FileReaderSync: class { readAsArrayBuffer(slice) { return read(slice); } } };
  sandbox.self = sandbox;
  const ctx = vm.createContext(sandbox);
  vm.runInContext(workerScript, ctx, { filename: 'hash-worker.js' });
  return sandbox;
}

// A file of real bytes: its slices carry them, as the worker and a fake receiver read them.
export function byteFile(name, bytes) {
  return {
    name, size: bytes.length, webkitRelativePath: '',
    slice(start, end) {
      end = Math.min(end, bytes.length);
      return { start, end, data: bytes.subarray(start, end) };
    }
  };
}

export const readSlice = slice => {
  const d = slice.data;
  return d.buffer.slice(d.byteOffset, d.byteOffset + d.length);
};

// A Worker as the page makes one: the real worker script behind it, each message handed over on a
// later turn, as a browser's are. made() counts the workers made.
export function workerMaker() {
  let count = 0;
  const make = () => {
    count++;
    const w = {
      inner: hashWorkerContext(readSlice),
      postMessage(q) { setImmediate(() => w.inner.onmessage({ data: q })); },
    };
    w.inner.postMessage = a => setImmediate(() => w.onmessage({ data: a }));
    return w;
  };
  return { make, made: () => count };
}

export async function settle(check, rounds = 5000) {
  for (let i = 0; i < rounds; i++) {
    if (check()) return;
    await new Promise(r => setImmediate(r));
  }
  throw new Error('did not settle');
}
