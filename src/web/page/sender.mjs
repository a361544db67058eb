// The sending client: the queue of files this page sends, each uploaded in chunks to the PC it
// was meant for, at most MAX_PARALLEL at once, with pause, resume and cancel, retried when its
// destination comes back, and texts sent and followed to their answer. It knows no element of
// the page: it is given the network (fetch), time (sleep, now), the hasher, who this browser is,
// and what to call when a row changes, and it keeps every job's state for the views to draw.
import { hexOf, digestField } from './format.mjs';
import { CHUNK, TRIES, POLL_EVERY, APPROVAL_WAIT, sendChunks } from './chunks.mjs';
import { fileTable, jobName, newJob } from './jobstate.mjs';
import { recall, remember, forget, signatureOf } from './jobstore.mjs';
import { sendJob, abortAll, PUT_PARALLEL } from './jobsend.mjs';

export { CHUNK, TRIES, POLL_EVERY };
export const MAX_PARALLEL = 3;         // most uploads under way at once
// A row that failed because its destination stopped answering is tried again once the
// destination answers again; it is asked this often, and each question may take this long.
export const RETRY_EVERY = 3000;
export const RETRY_WAIT = 2500;
// How often a text asks at most for its answer (the receiver gives up after 120 s).
export const TEXT_POLLS = 85;

// Rows that "Resume all" takes back: stopped by the user or by a failure. Rejected and expired
// rows were the receiving user's answer and are asked again one by one.
export function stalled(job) {
  return job.status === 'paused' || job.status === 'error';
}

// Rows that still have something to send, or wait to.
export function sendingNow(job) {
  return job.status === 'waiting' || job.status === 'uploading' || job.status === 'pending';
}

// A job key (Idempotency-Key) of its own for every job: a start or finish sent again after a
// lost reply is answered as the first finish was, and makes no second copy.
export function newJobKey() {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  return hexOf(b);
}

// io: { fetch, sleep(ms), now() (a monotonic clock in ms), isHidden() (the page is not seen) }.
// identity(): { senderName, senderId } as every start and text carries them.
// onChange(job): a row changed; the queue view draws it.
// storage: { get(key), set(key, text) }, the browser's storage of the unfinished jobs;
// clock(): the time in ms since 1970, when a job is remembered.
export class Sender {
  constructor({ io, hasher, identity, onChange, storage, clock }) {
    this.io = io;
    this.hasher = hasher;
    this.identity = identity;
    this.onChange = onChange || (() => {});
    this.storage = storage || { get: () => null, set: () => {} };
    this.clock = clock || (() => Date.now());
    // Every row ever queued on this page, oldest first: a single file's, or a job's
    // (kind 'job', several files).
    this.jobs = [];
    this.running = 0;  // uploads under way
    this.parallel = PUT_PARALLEL;  // files of a job under way at once
    this.checkingLost = false;
  }

  post(url, body, headers) {
    const opts = { method: 'POST' };
    if (body !== undefined) {
      opts.headers = { 'Content-Type': 'application/json' };
      opts.body = JSON.stringify(body);
    }
    if (headers) opts.headers = { ...opts.headers, ...headers };
    return this.io.fetch(url, opts);
  }

  // Queues files for dest ({name, base}); rels, when given, holds each file's path below a
  // dropped folder ("folder/sub/name"). A folder (opts.folder: a folder pick or a dropped folder)
  // or two files or more are one job, with one row; a single file is a row of its own, sent as a
  // file always was. Gives the new rows.
  add(list, rels, dest, opts = {}) {
    const files = Array.from(list);
    const relOf = (file, i) => (rels && rels[i]) || file.webkitRelativePath || file.name;  // folder picks keep "folder/sub/name"
    const added = files.length > 1 || (opts.folder && files.length) ? [this.newJob(files, relOf, dest)]
      : files.map((file, i) => this.newFileRow(file, relOf(file, i), dest));
    for (const job of added) {
      this.jobs.push(job);
      this.onChange(job);
    }
    this.pump();
    return added;
  }

  newFileRow(file, rel, dest) {
    return {
      file,
      rel,
      destName: dest.name,
      base: dest.base,
      id: null,
      offset: 0,
      status: 'waiting',
      paused: false,
      cancelled: false,
      abort: null,
      lastBytes: 0,
      lastTime: 0,
      speed: 0,
      el: null,
      lost: false,  // ended in "error" because the destination stopped answering
      key: newJobKey(),  // Idempotency-Key: this file, picked once, across pauses and retries
      note: null,        // what the row says beside its status: { k: language key, pct }
      restart: false,    // the next start empties what the receiver holds (restart: true)
      fileDigest: null,  // SHA-256 of the whole file, once known (32 bytes)
      verified: null     // the receiver's SHA-256 of the file it made, when equal to fileDigest
    };
  }

  // A job of several files, in the order of their paths, so that the same folder picked again
  // (a drop and a pick list a folder in different orders) is the same list. An unfinished job of
  // the same files for the same PC, remembered by this browser, lends it its key.
  newJob(files, relOf, dest) {
    const entries = files.map((file, i) => ({ file, rel: relOf(file, i), size: file.size, modified: file.lastModified || 0 }));
    entries.sort((a, b) => (a.rel < b.rel ? -1 : a.rel > b.rel ? 1 : 0));
    const name = jobName(entries.map(e => e.rel));
    const sig = signatureOf(entries);
    const now = this.clock();
    const live = new Set(this.jobs.filter(j => j.kind === 'job' && j.status !== 'done' && j.status !== 'cancelled').map(j => j.key));
    const key = recall(this.storage, { base: dest.base, name, sig }, now, k => live.has(k)) || newJobKey();
    const job = newJob({ name, table: fileTable(entries), peer: dest, key });
    job.sig = sig;
    remember(this.storage, job, now);
    return job;
  }

  pump() {
    while (this.running < MAX_PARALLEL) {
      const job = this.jobs.find(j => j.status === 'waiting');
      if (!job) return;
      this.running++;
      // uploadJob marks the job "uploading" before its first wait, so the next
      // round of this loop cannot pick it again.
      this.uploadJob(job).catch(() => {}).finally(() => { this.running--; this.pump(); });
    }
  }

  setStatus(job, status) {
    job.status = status;
    if (status === 'cancelled' && job.kind !== 'job') job.offset = 0;  // the receiver drops what it had
    // A job that ended for good is forgotten: the same folder picked later goes again.
    if (job.kind === 'job' && (status === 'done' || status === 'cancelled')) forget(this.storage, job.key);
    this.onChange(job);
  }

  // How an upload ends when a request fails: the user's pause or cancel wins over "error". err is
  // what the failed request threw, if it threw: a request that got no answer at all (fetch's
  // TypeError) means the destination stopped answering, and the row is tried again when it is back.
  stopped(job, err) {
    job.lost = err instanceof TypeError;
    job.hiddenStop = this.io.isHidden();  // goes on when the page is seen again
    this.setStatus(job, job.cancelled ? 'cancelled' : job.paused ? 'paused' : 'error');
  }

  // Back to the queue: the start request asks the receiver where the file stands, and sending
  // goes on from the receiver's count.
  resumeJob(job) {
    job.paused = false;
    job.cancelled = false;
    job.lost = false;
    job.note = null;
    this.setStatus(job, 'waiting');
  }

  // The row's buttons. "Send again" follows a file that arrived different: its start empties the
  // receiver's copy, as any resume of it does.
  pause(job) {
    job.paused = true;
    if (job.kind === 'job') abortAll(job);
    else if (job.abort) job.abort.abort();
  }

  resume(job) {
    this.resumeJob(job);
    this.pump();
  }

  cancel(job) {
    job.cancelled = true;
    job.paused = false;
    if (job.kind === 'job') {
      abortAll(job);
      if (job.id) this.post(job.base + '/api/job/cancel?id=' + job.id).catch(() => {});
    } else {
      if (job.abort) job.abort.abort();
      if (job.id) this.post(job.base + '/api/upload/cancel?id=' + job.id).catch(() => {});
      this.hasher.forget(job);
    }
    job.note = null;
    this.setStatus(job, 'cancelled');
    this.pump();
  }

  resumeAll() {
    this.jobs.filter(stalled).forEach(j => this.resumeJob(j));
    this.pump();
  }

  // Back on screen: rows that stopped while the page was hidden (a suspended page's requests
  // fail) go on at once; their start request asks the receiver how much it holds, and sending
  // goes on from there.
  resumeHidden() {
    const back = this.jobs.filter(j => j.status === 'error' && j.hiddenStop);
    back.forEach(j => this.resumeJob(j));
    if (back.length) this.pump();
  }

  // Destinations that stopped answering are asked every RETRY_EVERY ms whether they are back;
  // one question at a time, each given RETRY_WAIT ms.
  async retryLost() {
    if (this.checkingLost) return;
    this.checkingLost = true;
    try {
      const bases = [...new Set(this.jobs.filter(j => j.status === 'error' && j.lost).map(j => j.base))];
      for (const base of bases) {
        if (!(await this.answers(base))) continue;
        this.jobs.filter(j => j.base === base && j.status === 'error' && j.lost).forEach(j => this.resumeJob(j));
        this.pump();
      }
    } finally {
      this.checkingLost = false;
    }
  }

  async answers(base) {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), RETRY_WAIT);
    try {
      const r = await this.io.fetch(base + '/api/info', { signal: ctl.signal });
      return r.ok;
    } catch (e) {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  // The start request; its reply read as JSON. With the job's key, a start after a lost finish
  // reply is answered "done" by a receiver that made the file.
  async startUpload(job) {
    const { senderName, senderId } = this.identity();
    const body = { name: job.file.name, relPath: job.rel, size: job.file.size, senderName, senderId };
    if (job.restart) body.restart = true;
    const r = await this.post(job.base + '/api/upload/start', body, { 'Idempotency-Key': '"' + job.key + '"' });
    const d = await r.json();
    if (r.ok) job.restart = false;
    return { r, d };
  }

  // The file is in place at the receiver, which made it with the SHA-256 sha (when it says).
  delivered(job, sha) {
    job.offset = job.file.size;
    job.note = null;
    const mine = job.fileDigest ? hexOf(job.fileDigest) : null;
    job.verified = mine && typeof sha === 'string' && sha.toLowerCase() === mine ? mine : null;
    this.hasher.forget(job);
    this.setStatus(job, 'done');
  }

  // A start reply that says the receiver holds part of the file: are those bytes this file's? The
  // page's own digest of that many bytes against the receiver's. False when they differ.
  async prefixIsOurs(job, d) {
    if (!(d.received > 0) || typeof d.receivedSha256 !== 'string' || !this.hasher.hashing()) return true;
    job.note = { k: 'checking' };
    this.onChange(job);
    const mine = await this.hasher.digestOf('file', { op: 'prefix', key: job.key, file: job.file, at: d.received });
    if (mine === null) { job.note = null; return true; }
    if (hexOf(mine) !== d.receivedSha256.toLowerCase()) {
      job.note = { k: 'startingOver' };
      return false;
    }
    job.note = { k: 'resumingFrom', pct: Math.min(100, Math.round(d.received / job.file.size * 100)) };
    return true;
  }

  // Speed over windows of at least 500 ms, not per request: held is the bytes the receiver holds.
  measure(job, held) {
    const now = this.io.now();
    if (now - job.lastTime >= 500) {
      job.speed = (held - job.lastBytes) * 1000 / (now - job.lastTime);
      job.lastBytes = held;
      job.lastTime = now;
    }
  }

  async uploadJob(job) {
    if (job.kind === 'job') return sendJob(this, job, this.parallel);
    const { io, hasher } = this;
    this.setStatus(job, 'uploading');
    try {
      let { r, d } = await this.startUpload(job);
      if (!r.ok) return this.stopped(job);
      // A finish whose reply was lost had made the file: nothing more to send.
      if (d.status === 'done') return this.delivered(job, d.sha256);
      if (!(await this.prefixIsOurs(job, d))) {
        // The receiver holds the start of another file under this name: it begins again.
        job.restart = true;
        ({ r, d } = await this.startUpload(job));
        if (!r.ok) return this.stopped(job);
      }
      job.id = d.id;
      job.offset = d.received || 0;

      // The receiver gives up on its own after 120 s; the client's own limit
      // only ends the wait if that answer never comes.
      let status = d.status, waited = 0;
      while (status === 'pending') {
        if (job.cancelled) return this.setStatus(job, 'cancelled');
        this.setStatus(job, 'pending');
        await io.sleep(POLL_EVERY);
        waited += POLL_EVERY;
        const s = await (await io.fetch(job.base + '/api/upload/status?id=' + job.id)).json();
        status = s.status;
        if (s.received) job.offset = s.received;
        if (waited > APPROVAL_WAIT && status === 'pending') status = 'expired';
      }
      if (status === 'rejected' || status === 'expired') return this.setStatus(job, status);
      if (job.cancelled) return this.setStatus(job, 'cancelled');

      job.status = 'uploading';
      job.lastBytes = job.offset;
      job.lastTime = io.now();
      this.onChange(job);

      const sent = await sendChunks(io, hasher, job, {
        halted: () => (job.cancelled ? 'cancelled' : job.paused ? 'paused' : ''),
        track: abort => { job.abort = abort; },
        untrack: () => { job.abort = null; },
        moved: took => {
          if (took) this.measure(job, job.offset);
          this.onChange(job);
        },
      });
      if (sent.end === 'cancelled' || sent.end === 'paused') return this.setStatus(job, sent.end);
      if (sent.end === 'damaged') {
        job.note = { k: 'chunkFailed' };
        return this.setStatus(job, 'error');
      }
      if (sent.end === 'failed') return this.stopped(job, sent.err);

      if (job.cancelled) return this.setStatus(job, 'cancelled');
      const headers = { 'Idempotency-Key': '"' + job.key + '"' };
      if (hasher.hashing() && !job.fileDigest) {
        try {
          job.fileDigest = await hasher.digestOf('file', { op: 'whole', key: job.key, file: job.file });
        } catch (e) {
          return this.stopped(job);
        }
      }
      if (job.fileDigest && hasher.hashing()) headers['Repr-Digest'] = digestField(job.fileDigest);
      let f, fd;
      try {
        f = await this.post(job.base + '/api/upload/finish?id=' + job.id, undefined, headers);
        fd = await f.json();
      } catch (e) {
        // No answer: the file may well be there. The row waits for the receiver and asks again
        // with the same key, which a receiver that made the file answers with "done".
        if (e instanceof TypeError) job.note = { k: 'finishLost' };
        return this.stopped(job, e);
      }
      if (f.status === 400 && fd.error === 'file digest mismatch') {
        // What arrived is not this file (the receiver keeps it aside, unnamed): the row offers to
        // send the file again from its first byte.
        job.note = { k: 'fileDiffers' };
        job.restart = true;
        return this.setStatus(job, job.cancelled ? 'cancelled' : job.paused ? 'paused' : 'error');
      }
      if (!f.ok) return this.stopped(job);
      this.delivered(job, fd.sha256);
    } catch (e) {
      this.stopped(job, e);
    }
  }

  // Sends a text to base and follows it to its answer; onState gets 'waiting' while the user of
  // that PC decides, then one of 'delivered', 'rejected', 'expired' or 'error'.
  async sendText(base, text, onState) {
    const { senderName, senderId } = this.identity();
    try {
      const r = await this.post(base + '/api/text', { text, senderName, senderId });
      const d = await r.json();
      if (!r.ok) throw new Error('refused');
      if (d.status === 'approved') return onState('delivered');
      onState('waiting');
      for (let i = 0; i < TEXT_POLLS; i++) {
        await this.io.sleep(POLL_EVERY);
        const s = await (await this.io.fetch(base + '/api/text/status?id=' + d.id)).json();
        if (s.status === 'approved') return onState('delivered');
        if (s.status === 'rejected') return onState('rejected');
        if (s.status === 'expired') return onState('expired');
      }
      onState('expired');
    } catch (e) {
      onState('error');
    }
  }
}
