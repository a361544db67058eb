// The page's hash worker: the pinned library it carries, chunk digests, a file's digest carried
// across chunks, prefixes from saved states, files over 4 GiB, and a browser without WebAssembly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { createHash, randomBytes } from 'node:crypto';
import { hashWorkerContext, byteFile, readSlice, settle, webDir, LIBRARY_FILE } from './worker_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const vendorDir = path.join(webDir, 'vendor');
const MIB = 1024 * 1024;
const sha = bytes => createHash('sha256').update(bytes).digest('hex');
const hex = bytes => Buffer.from(bytes).toString('hex');

test('the vendored library is the pinned package\'s file, with its licence', () => {
  const pkg = path.join(here, '..', '..', 'scripts', 'hash-wasm');
  const lib = path.join(pkg, 'node_modules', 'hash-wasm');
  assert.ok(existsSync(lib), 'the pinned package is installed (scripts/setup.sh test does it)');
  const lock = JSON.parse(readFileSync(path.join(pkg, 'package-lock.json'), 'utf8'));
  const pinned = JSON.parse(readFileSync(path.join(pkg, 'package.json'), 'utf8')).devDependencies['hash-wasm'];
  assert.equal(lock.packages['node_modules/hash-wasm'].version, pinned);
  assert.equal(JSON.parse(readFileSync(path.join(lib, 'package.json'), 'utf8')).version, pinned);
  for (const [committed, packaged] of [[LIBRARY_FILE, 'dist/sha256.umd.min.js'], ['LICENSE-hash-wasm.txt', 'LICENSE']]) {
    assert.ok(readFileSync(path.join(vendorDir, committed)).equals(readFileSync(path.join(lib, packaged))),
      committed + ' equals the package\'s ' + packaged + ' (scripts/vendor-hash-wasm.sh refreshes it)');
  }
});

// Asks the worker script a list of questions in one go, as the page does, and gives the answers.
async function askWorker(worker, questions) {
  const answers = new Map();
  worker.postMessage = a => answers.set(a.n, a);
  questions.forEach((q, i) => worker.onmessage({ data: { ...q, n: i + 1 } }));
  await settle(() => answers.size === questions.length, 100000);
  return questions.map((q, i) => answers.get(i + 1));
}

test('hash worker: chunk digests, a whole-file state carried across chunks, and any prefix from the nearest saved state', async () => {
  const bytes = randomBytes(10 * MIB + 123);
  const file = byteFile('f.bin', bytes);
  let read = 0;
  const worker = hashWorkerContext(slice => { read += slice.end - slice.start; return readSlice(slice); });

  // The page's order: each chunk read with its digest, the state following it from the chunk's
  // bytes, then the whole file. Each byte is read once.
  const chunks = [[0, 4 * MIB], [4 * MIB, 8 * MIB], [8 * MIB, bytes.length]];
  for (const [from, to] of chunks) {
    const [chunk] = await askWorker(worker, [{ op: 'chunk', file, from, to }]);
    assert.equal(hex(chunk.digest), sha(bytes.subarray(from, to)), 'chunk ' + from);
    assert.ok(Buffer.from(chunk.bytes).equals(bytes.subarray(from, to)), 'the bytes hashed are handed over');
    await askWorker(worker, [{ op: 'advance', key: 'a', file, to, from, bytes: chunk.bytes }]);
  }
  const [whole] = await askWorker(worker, [{ op: 'whole', key: 'a', file }]);
  assert.equal(hex(whole.digest), sha(bytes), 'whole file');
  assert.equal(read, bytes.length, 'each byte read once: the file state took the chunks\' bytes');

  // Bytes handed over that begin past the state: the gap is read, the rest taken as given.
  read = 0;
  const given = bytes.subarray(5 * MIB, 6 * MIB);
  const [, gap] = await askWorker(worker, [
    { op: 'advance', key: 'g', file, to: 6 * MIB, from: 5 * MIB, bytes: given },
    { op: 'prefix', key: 'g', file, at: 6 * MIB }
  ]);
  assert.equal(hex(gap.digest), sha(bytes.subarray(0, 6 * MIB)));
  assert.equal(read, 5 * MIB);

  // Prefixes the receiver may hold: behind the state (from a saved state, at most one chunk of
  // hashing again), at it, and for another job ahead of its state.
  const cases = [
    // [job, at, most bytes read for it]
    ['a', 0, 0], ['a', 1, 1], ['a', 4 * MIB, 0], ['a', 4 * MIB + 7, 7], ['a', 9 * MIB, MIB],
    ['a', bytes.length, 0], ['b', 5 * MIB + 3, 5 * MIB + 3], ['b', 2 * MIB, 2 * MIB]
  ];
  for (const [key, at, most] of cases) {
    read = 0;
    const [a] = await askWorker(worker, [{ op: 'prefix', key, file, at }]);
    assert.equal(hex(a.digest), sha(bytes.subarray(0, at)), key + ' prefix ' + at);
    assert.ok(read <= most, key + ' prefix ' + at + ' read ' + read + ' bytes');
  }
  // A dropped job starts again from the file's first byte.
  const [, again] = await askWorker(worker, [{ op: 'drop', key: 'a' }, { op: 'prefix', key: 'a', file, at: 3 }]);
  assert.equal(hex(again.digest), sha(bytes.subarray(0, 3)));
  const [bad] = await askWorker(worker, [{ op: 'nonsense' }]);
  assert.equal(bad.broken, false);
  assert.match(bad.error, /unknown question/);
});

test('hash worker: a file over 4 GiB, whole and a prefix past the 4 GiB mark', async () => {
  // 4 GiB and 5 bytes, made of one random 4 MiB block over and over: no memory for the file.
  const size = 4 * 1024 * MIB + 5;
  const block = randomBytes(4 * MIB);
  const file = { name: 'huge.bin', size, slice: (start, end) => ({ start, end: Math.min(end, size) }) };
  const worker = hashWorkerContext(({ start, end }) => {
    const out = new Uint8Array(end - start);
    for (let at = start; at < end;) {
      const from = at % block.length;
      const n = Math.min(block.length - from, end - at);
      out.set(block.subarray(from, from + n), at - start);
      at += n;
    }
    return out.buffer;
  });
  const past = 4 * 1024 * MIB + 3;
  const [whole, prefix] = await askWorker(worker, [
    { op: 'whole', key: 'h', file }, { op: 'prefix', key: 'h', file, at: past }
  ]);
  const ref = createHash('sha256');
  for (let i = 0; i < 1024; i++) ref.update(block);
  const refPast = ref.copy().update(block.subarray(0, 3)).digest('hex');
  assert.equal(hex(whole.digest), ref.update(block.subarray(0, 5)).digest('hex'));
  assert.equal(hex(prefix.digest), refPast);
});

test('hash worker: a browser without WebAssembly gets answers that say so', async () => {
  const worker = hashWorkerContext(readSlice);
  worker.hashwasm = { createSHA256: () => Promise.reject(new Error('WebAssembly refused')) };
  const [a] = await askWorker(worker, [{ op: 'chunk', file: byteFile('x', Buffer.from('x')), from: 0, to: 1 }]);
  assert.equal(a.broken, true);
});
