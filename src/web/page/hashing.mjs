// The page's SHA-256 of what it sends, made in workers of "/hash-worker.js": a single file's next
// CHUNK_WORKERS chunks are read and hashed side by side, ahead of the wire, the files of a folder
// under way each by a worker of its own, and one worker carries each file's whole-file digest
// along behind its chunks. Every chunk carries the SHA-256 of its bytes
// (Content-Digest) and finish the SHA-256 of the whole file (Repr-Digest): the receiver keeps
// only bytes that are this file's and says which digest it holds, so the row can say the file
// arrived verified.
//
// A browser that cannot run the worker (or WebAssembly in it) sends without digests, as a page
// without them did; the receiver takes such uploads as before.

// Chunks read and hashed at once, each by a worker of its own, while the chunk before them is on
// the wire: one worker reading and hashing a chunk (about 260 MB/s in Chromium here) was slower
// than the wire (about 415 MB/s), two are not. Each holds one chunk's bytes until it is sent.
export const CHUNK_WORKERS = 2;
// Chunk workers in all, made as they are first needed: a folder's files under way at once (five)
// are read and hashed each by its own instead of queueing for two.
export const HASH_WORKERS = 5;
// Chunks handed to the file worker and not yet in the job's whole-file digest: past this the
// row waits for it, so a browser that hashes slower than it sends holds a few chunks, not the
// whole file.
export const FOLLOW_AHEAD = 2;

export class Hasher {
  // makeWorker gives a new worker (the page: new Worker('/hash-worker.js')); tests give their own.
  constructor(makeWorker) {
    this.makeWorker = makeWorker;
    // Off sends no digests; only the browser benchmark turns it off, to weigh their cost.
    this.digests = true;
    this.broken = false;
    this.workers = {};         // 'chunk0', 'chunk1', … and 'file', made at their first question
    this.waiting = new Map();  // question number -> { ok, fail, which }
    this.asked = 0;
    this.chunkWorkers = CHUNK_WORKERS;  // chunks of one file read ahead
    this.hashWorkers = HASH_WORKERS;
  }

  hashing() {
    return this.digests && !this.broken;
  }

  // Asks a hash worker; resolves with its answer: { digest } (32 bytes, or null for questions
  // without one), and for a chunk also its bytes. handed: buffers given over rather than copied.
  ask(which, question, handed) {
    if (this.broken) return Promise.reject(new Error('no hashing in this browser'));
    let w = this.workers[which];
    if (!w) {
      try {
        w = this.makeWorker();
      } catch (e) {
        this.broken = true;
        return Promise.reject(e);
      }
      w.onmessage = e => {
        const a = e.data;
        const q = this.waiting.get(a.n);
        if (!q) return;
        this.waiting.delete(a.n);
        if (a.broken) this.broken = true;
        if (a.error) q.fail(new Error(a.error)); else q.ok(a);
      };
      // Only a worker that could not load reaches here (it answers its own failures).
      w.onerror = () => {
        this.broken = true;
        for (const [n, q] of this.waiting) {
          if (q.which === which) { this.waiting.delete(n); q.fail(new Error('hash worker failed')); }
        }
      };
      this.workers[which] = w;
    }
    const n = ++this.asked;
    return new Promise((ok, fail) => {
      this.waiting.set(n, { ok, fail, which });
      w.postMessage({ ...question, n }, handed || []);
    });
  }

  // A question whose failure means "no answer" (null) when this browser turned out unable to
  // hash, and a failed upload otherwise (the file could not be read).
  answer(which, question) {
    if (!this.hashing()) return Promise.resolve(null);
    return this.ask(which, question).catch(e => {
      if (this.broken) return null;
      throw e;
    });
  }

  digestOf(which, question) {
    return this.answer(which, question).then(a => (a ? a.digest : null));
  }

  // The chunk worker with the fewest questions waiting, so the chunks of several jobs share them.
  idlestChunkWorker() {
    const waiting = new Array(this.hashWorkers).fill(0);
    for (const q of this.waiting.values()) {
      if (q.which.startsWith('chunk')) waiting[Number(q.which.slice(5))]++;
    }
    return 'chunk' + waiting.indexOf(Math.min(...waiting));
  }

  // The bytes [from, to) of the job's file and their SHA-256 ({ bytes, digest }), read and hashed
  // by a chunk worker; null when this page sends without digests. The bytes go on to the file
  // worker, so each chunk is read once for its digest and the file's.
  chunkRead(job, from, to) {
    const p = this.answer(this.idlestChunkWorker(), { op: 'chunk', file: job.file, from, to });
    p.catch(() => {});  // a chunk asked ahead and never used must not report a failure
    return p;
  }

  // The job's whole-file digest follows the chunks the receiver took, from their bytes, so it is
  // ready soon after the last one and no chunk is read twice. Resolves once the file worker is
  // at most FOLLOW_AHEAD chunks behind.
  async followChunks(job, from, bytes) {
    if (!this.hashing()) return;
    const question = { op: 'advance', key: job.key, file: job.file, to: from + bytes.length, from, bytes };
    const following = (job.following ||= []);
    following.push(this.ask('file', question, [bytes.buffer]).catch(() => {}));
    while (following.length > FOLLOW_AHEAD) await following.shift();
  }

  forget(job) {
    if (this.workers.file && !this.broken) this.ask('file', { op: 'drop', key: job.key }).catch(() => {});
  }
}
