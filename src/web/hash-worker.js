// ---- The page's hashing worker ------------------------------------------------------------
// Served as "/hash-worker.js" right after the SHA-256 build of hash-wasm (above this text in the
// same reply), which puts `hashwasm` on the worker's global object. The page runs several of
// these: chunk workers, each reading a chunk and making its digest ahead of the wire, side by
// side, and one that carries every job's whole-file digest forward behind them, so none waits for
// another and the page's own thread never hashes. A chunk is read for hashing once: its bytes go
// from a chunk worker to the page and, once the receiver took the chunk, on to the file worker.
// The page hands over the File object (a handle, not the bytes) with every question; a worker
// reads from it what it was not given.
//
// Questions (each with a number `n` the answer repeats):
//   {op: 'chunk', file, from, to}    the bytes [from, to) and their SHA-256, the chunk's
//                                    Content-Digest
//   {op: 'advance', key, file, to, from?, bytes?}
//                                    job `key`'s whole-file state carried forward to `to`, from the
//                                    bytes given for [from, ...) where they serve
//   {op: 'prefix', key, file, at}    SHA-256 of the first `at` bytes: what a receiver that holds
//                                    `at` bytes of this file must have
//   {op: 'whole', key, file}         SHA-256 of the whole file: the Repr-Digest of finish
//   {op: 'drop', key}                job `key` is over; its state goes
// Answers: {n, digest} (32 bytes; a chunk's answer also carries its bytes) or {n, error, broken}
// where broken says this browser cannot hash at all (no WebAssembly), so the page sends without
// digests from then on.
'use strict';
(() => {
  // A job's state is saved at every multiple of MARK bytes it passes, so the digest of any prefix
  // (a receiver's count after a pause, a resync or a restart) costs at most MARK bytes of hashing
  // and no pass from the file's start; a saved state is about a hundred bytes. Equal to the page's
  // chunk size: a chunk sent from a boundary is one step from mark to mark.
  const MARK = 4 * 1024 * 1024;

  // One hasher serves every job: a job's state is loaded into it before its bytes and saved
  // after, which costs a copy of about a hundred bytes.
  let made = null;
  const hasher = () => (made ||= self.hashwasm.createSHA256());

  // key -> { pos, state, marks }: the whole-file state after the first `pos` bytes, and the
  // states at the multiples of MARK up to pos.
  const jobs = new Map();

  function read(file, from, to) {
    return new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(from, to)));
  }

  // Bytes [from, to) of the file: out of the bytes handed over when they hold them, else read.
  function bytesOf(file, from, to, given) {
    if (given && from >= given.from && to <= given.from + given.bytes.length) {
      return given.bytes.subarray(from - given.from, to - given.from);
    }
    return read(file, from, to);
  }

  // The job's state carried forward to `to` (never back: it follows the file, not the receiver),
  // stopping at every multiple of MARK to save it there, and where given bytes begin.
  function advance(h, key, file, to, given) {
    let job = jobs.get(key);
    if (!job) {
      h.init();
      const start = h.save();
      job = { pos: 0, state: start, marks: new Map([[0, start]]) };
      jobs.set(key, job);
    }
    if (job.pos >= to) return job;
    h.load(job.state);
    while (job.pos < to) {
      let end = Math.min(to, (Math.floor(job.pos / MARK) + 1) * MARK);
      if (given && job.pos < given.from) end = Math.min(end, given.from);
      h.update(bytesOf(file, job.pos, end, given));
      job.pos = end;
      if (end % MARK === 0) job.marks.set(end, h.save());
    }
    job.state = h.save();
    return job;
  }

  function prefix(h, key, file, at) {
    const job = jobs.get(key);
    if (!job || job.pos <= at) {
      h.load(advance(h, key, file, at).state);
      return h.digest('binary');
    }
    // The state went past `at` already: from the last mark at or below it.
    const base = Math.floor(at / MARK) * MARK;
    h.load(job.marks.get(base));
    if (at > base) h.update(read(file, base, at));
    return h.digest('binary');
  }

  // The answer to one question, and what it hands over rather than copies.
  function answer(h, q) {
    switch (q.op) {
      case 'chunk': {
        const bytes = read(q.file, q.from, q.to);
        h.init();
        h.update(bytes);
        return [{ digest: h.digest('binary'), bytes }, [bytes.buffer]];
      }
      case 'advance':
        advance(h, q.key, q.file, q.to, q.bytes ? { from: q.from, bytes: q.bytes } : null);
        return [{ digest: null }];
      case 'prefix':
        return [{ digest: prefix(h, q.key, q.file, q.at) }];
      case 'whole':
        h.load(advance(h, q.key, q.file, q.file.size).state);
        return [{ digest: h.digest('binary') }];
      case 'drop':
        jobs.delete(q.key);
        return [{ digest: null }];
      default:
        throw new Error('unknown question ' + q.op);
    }
  }

  // One question at a time, in the order asked: an advance asked before a whole-file digest is
  // in that digest.
  let queue = Promise.resolve();
  self.onmessage = e => {
    const q = e.data;
    queue = queue.then(async () => {
      let h;
      try {
        h = await hasher();
      } catch (err) {
        self.postMessage({ n: q.n, error: String(err), broken: true });
        return;
      }
      try {
        const [a, handed] = answer(h, q);
        self.postMessage({ n: q.n, ...a }, handed || []);
      } catch (err) {
        self.postMessage({ n: q.n, error: String(err), broken: false });
      }
    });
  };
})();
