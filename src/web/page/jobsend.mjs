// Sending a job: one start that names every file, one approval waited for through the job's
// status, then its files, several at once: a file of at most PUT_MAX in one put that carries
// its bytes, their SHA-256, the file's SHA-256 and the job's key together; a bigger one in chunks
// as a single file goes, finished with the job's key. The start's reply says which files arrived
// already and how much of the others the receiver holds, so a job resumed (after a pause, a lost
// destination or a reload) sends only what is missing. Nothing here is kept per file beyond the
// job's compact table and the few files under way.
import { CHUNK, TRIES, POLL_EVERY, APPROVAL_WAIT, sendChunks } from './chunks.mjs';
import { digestField, hexOf } from './format.mjs';
import { WAITING, SENDING, DONE, ASK, RESTART, stateOf, setState, flagged, setFlag, setHeld, setDone, setWaiting }
  from './jobstate.mjs';

// Files of a job under way at once, each request in flight on a connection of its own. A browser
// keeps 6 connections to one host, and when the destination is the PC that served the page its
// polls (peers, offers, approvals) and a single file's row beside the job share what is left.
// Measured in Chromium here, 1,000 puts of 20 KB from a page of the receiving PC itself to this
// program (auto-accept, the files' starts made before, two rounds): 1 in flight 513-527 files/s,
// 2: 935-989, 3: 1,152-1,222, 4: 1,166-1,369, 5: 1,362-1,371, 6: 1,497-1,508; and with the next
// file read ahead, a visitor's page against nginx in the same run (1,000 and 5,000 files of
// 20 KB): 4 in flight 0.66 and 0.67 of nginx's pace, 5: 0.92 and 0.74. Five leave one connection
// for the polls, which wait at most a put's time for it.
export const PUT_PARALLEL = 5;
// Of those, big files sent in chunks at once, as single files are.
export const BIG_PARALLEL = 3;
// The largest file sent in one put: a phone's photos and songs (3 to 8 MB) go in one request,
// hashed once (the body's digest is the file's), not in two chunks, a finish and a second pass
// of the file worker. Measured in Chromium here, 200 files of 5 MB against nginx in the same run:
// 0.42 of its pace in chunks, 0.49 in puts. The worker holds a put's bytes while it travels, so
// five lanes hold at most 40 MiB (and AHEAD_BYTES more read ahead).
export const PUT_MAX = 2 * CHUNK;

const halted = job => (job.cancelled ? 'cancelled' : job.paused ? 'paused' : '');
const keyHeader = job => ({ 'Idempotency-Key': '"' + job.key + '"' });

// Aborts every request of the job under way (a pause, a cancel, or one file's failure that stops
// the job).
export function abortAll(job) {
  for (const a of job.aborts) a.abort();
  job.aborts.clear();
}

// s: the Sender (its io, hasher, identity, post, onChange, setStatus, stopped, measure).
export async function sendJob(s, job, parallel = PUT_PARALLEL) {
  s.setStatus(job, 'uploading');
  try {
    const r = await s.post(job.base + '/api/job/start', startBody(s, job), keyHeader(job));
    const d = await r.json();
    if (!r.ok) {
      job.note = r.status === 413 ? { k: 'tooManyFiles' } : r.status === 507 ? { k: 'noRoomThere' } : null;
      return s.stopped(job);
    }
    if (!takeStart(job, d)) return s.stopped(job);
    s.onChange(job);

    let status = d.status, waited = 0;
    while (status === 'pending') {
      if (job.cancelled) return s.setStatus(job, 'cancelled');
      s.setStatus(job, 'pending');
      await s.io.sleep(POLL_EVERY);
      waited += POLL_EVERY;
      const st = await (await s.io.fetch(job.base + '/api/job/status?id=' + job.id)).json();
      status = st.status;
      if (waited > APPROVAL_WAIT && status === 'pending') status = 'expired';
    }
    if (status === 'rejected' || status === 'expired') return s.setStatus(job, status);
    if (job.cancelled) return s.setStatus(job, 'cancelled');

    job.status = 'uploading';
    job.lastBytes = job.sent;
    job.lastTime = s.io.now();
    s.onChange(job);
    const run = { small: 0, big: 0, bigs: 0, stop: null };
    job.ahead = new Map();  // file -> its bytes and digest, read ahead of its put
    job.aheadBytes = 0;
    await Promise.all(Array.from({ length: parallel }, () => lane(s, job, run)));
    const stop = run.stop || (halted(job) ? { halt: halted(job) } : null);
    if (stop && stop.halt) return s.setStatus(job, stop.halt);
    if (stop && stop.note) {
      job.note = { k: stop.note };
      return s.setStatus(job, 'error');
    }
    if (stop || job.done < job.count) return s.stopped(job, stop && stop.err);
    job.note = null;
    s.setStatus(job, 'done');
  } catch (e) {
    s.stopped(job, e);
  }
}

function startBody(s, job) {
  const { senderName, senderId } = s.identity();
  const t = job.files;
  const files = new Array(t.count);
  for (let i = 0; i < t.count; i++) files[i] = { relPath: t.rels[i], size: t.sizes[i] };
  return { name: job.name, senderName, senderId, files };
}

// The start's reply: the job's id, and each file's upload id and where it stands. False for a
// reply that does not answer every file.
function takeStart(job, d) {
  const t = job.files;
  if (typeof d.id !== 'string' || !Array.isArray(d.files) || d.files.length !== t.count) return false;
  job.id = d.id;
  for (let i = 0; i < t.count; i++) {
    const f = d.files[i] || {};
    if (typeof f.id !== 'string') return false;
    t.ids[i] = f.id;
    if (f.status === 'done') {
      // Arrived earlier under this key: the receiver's SHA-256 is not checked against this page's
      // (that would read the file again); one verified by this page stays so.
      if (stateOf(job, i) !== DONE) setDone(job, i, false);
      continue;
    }
    const held = Math.min(t.sizes[i], Math.max(0, Number(f.received) || 0));
    setWaiting(job, i, held);
    // Bytes there: are they this file's? A per-file start gives their digest (and the digest of
    // what it holds); none there: the file goes at once.
    if (held > 0) setFlag(job, i, ASK, true);
  }
  return true;
}

// The next file for a lane: small files and big ones each in the job's order, whichever comes
// first, a big one only while fewer than BIG_PARALLEL are under way; -1 when nothing is left
// that this lane may take.
function nextFile(job, run) {
  const t = job.files;
  const waiting = i => stateOf(job, i) === WAITING;
  while (run.small < t.count && !(t.sizes[run.small] <= PUT_MAX && waiting(run.small))) run.small++;
  while (run.big < t.count && !(t.sizes[run.big] > PUT_MAX && waiting(run.big))) run.big++;
  const bigFree = run.big < t.count && run.bigs < BIG_PARALLEL;
  if (bigFree && (run.small >= t.count || run.big < run.small)) {
    run.bigs++;
    return run.big++;
  }
  return run.small < t.count ? run.small++ : -1;
}

// One lane: file after file until none is left or the job stops. The first stop wins, and the
// other files under way are aborted. While a file travels, the lane's next one is taken and,
// when it is small, read and hashed by a worker, so the wire does not wait for the worker.
async function lane(s, job, run) {
  let next = -1;
  for (;;) {
    if (run.stop || halted(job)) return;
    const i = next >= 0 ? next : nextFile(job, run);
    next = -1;
    if (i < 0) return;
    const big = job.files.sizes[i] > PUT_MAX;
    setState(job, i, SENDING);
    if (!big) {
      next = nextFile(job, run);
      if (next >= 0) readAhead(s, job, next);
    }
    let out;
    try {
      out = await sendFile(s, job, i);
    } catch (e) {
      out = { err: e };
    } finally {
      if (big) run.bigs--;
      dropAhead(job, i);
    }
    if (out.done) {
      setDone(job, i, out.verified);
      s.measure(job, job.sent);
      s.onChange(job);
      continue;
    }
    setState(job, i, WAITING);
    if (next >= 0) {
      dropAhead(job, next);
      if (job.files.sizes[next] > PUT_MAX) run.bigs--;
    }
    if (!run.stop) {
      run.stop = out.halt ? { halt: halted(job) || out.halt } : out;
      if (!out.halt) abortAll(job);
    }
    return;
  }
}

// The bytes and SHA-256 of a file that goes whole in one put from its start, asked of a worker
// before its turn; its put takes them from job.ahead. A file to be asked about first is read when
// its turn comes, and so is one that would take the bytes read ahead past AHEAD_BYTES. Measured in
// Chromium here, 200 files of 5 MB, two runs of each way taking turns: files of up to 1 MiB read
// ahead, 468 and 478 MB/s, later 608 and 579; photos read ahead too, 561 and 621, later 604 and 639.
const AHEAD_BYTES = 24 * 1024 * 1024;
function readAhead(s, job, i) {
  const t = job.files;
  if (!s.hasher.hashing() || t.sizes[i] > PUT_MAX || t.held[i] > 0 || flagged(job, i, ASK | RESTART)) return;
  if (job.aheadBytes + t.sizes[i] > AHEAD_BYTES) return;
  job.aheadBytes += t.sizes[i];
  job.ahead.set(i, s.hasher.chunkRead({ file: t.files[i] }, 0, t.sizes[i]));
}

// What was read ahead of file i, given up (its put took it, or the lane stopped).
function dropAhead(job, i) {
  if (job.ahead.delete(i)) job.aheadBytes -= job.files.sizes[i];
}

// Resolves { done, verified } or how the file stopped: { halt } (the user's pause or cancel),
// { note } (a chunk that kept arriving damaged, a file that arrived different) or { err } (a
// refusal, an unreadable file, or no answer: err is what the request threw).
async function sendFile(s, job, i) {
  const tb = job.files;
  // The file on its way; its digest state in the file worker is named after the job and the file.
  const t = { file: tb.files[i], base: job.base, id: tb.ids[i], offset: tb.held[i], key: job.key + '/' + i,
    following: null, worker: false };
  try {
    if (flagged(job, i, ASK) || flagged(job, i, RESTART)) {
      const asked = await askFile(s, job, i, t);
      if (asked) return asked;
    }
    return tb.sizes[i] <= PUT_MAX ? await putFile(s, job, i, t) : await chunkFile(s, job, i, t);
  } finally {
    if (t.worker) s.hasher.forget(t);
  }
}

function startFile(s, job, i, restart) {
  const { senderName, senderId } = s.identity();
  const tb = job.files;
  const body = { name: tb.files[i].name, relPath: tb.rels[i], size: tb.sizes[i], senderName, senderId };
  if (restart) body.restart = true;
  return s.post(job.base + '/api/upload/start', body, keyHeader(job)).then(async r => ({ r, d: await r.json() }));
}

// Where the receiver stands with file i, through its own start (which follows the job's approval):
// the bytes it holds are checked against this file's first bytes, as a single file's resume does,
// and emptied (restart) when they are another file's. Resolves null to go on from t.offset, or an
// end as sendFile gives one.
async function askFile(s, job, i, t) {
  const restart = flagged(job, i, RESTART);
  let { r, d } = await startFile(s, job, i, restart);
  if (!r.ok) return { err: null };
  if (d.status === 'done') return { done: true, verified: false };
  if (!restart && d.received > 0 && typeof d.receivedSha256 === 'string' && s.hasher.hashing()) {
    t.worker = true;
    const mine = await s.hasher.digestOf('file', { op: 'prefix', key: t.key, file: t.file, at: d.received });
    if (mine !== null && hexOf(mine) !== d.receivedSha256.toLowerCase()) {
      ({ r, d } = await startFile(s, job, i, true));
      if (!r.ok) return { err: null };
    }
  }
  setFlag(job, i, ASK | RESTART, false);
  t.id = job.files.ids[i] = d.id;
  t.offset = Math.min(t.file.size, Math.max(0, Number(d.received) || 0));
  setHeld(job, i, t.offset);
  return null;
}

// Sends a request of the job: its abort handle is the job's while it is under way.
async function request(s, job, url, opts) {
  const abort = new AbortController();
  job.aborts.add(abort);
  try {
    const r = await s.io.fetch(url, { ...opts, signal: abort.signal });
    return { r, d: await r.json() };
  } finally {
    job.aborts.delete(abort);
  }
}

const verifiedBy = (whole, d) => !!whole && typeof d.sha256 === 'string' && d.sha256.toLowerCase() === hexOf(whole);

// A file of at most PUT_MAX: the rest of it from where the receiver stands, and its finish, in one
// request.
async function putFile(s, job, i, t) {
  const { hasher } = s;
  // The size read when the job was made: a File's size asked again may ask the system again.
  const size = job.files.sizes[i];
  let damagedAt = -1, tries = 0, resyncs = 0, askedAgain = false, lostOnce = false;
  for (;;) {
    const halt = halted(job);
    if (halt) return { halt };
    const from = t.offset;
    const early = from === 0 ? job.ahead.get(i) : undefined;
    dropAhead(job, i);
    const part = await (early || hasher.chunkRead(t, from, size));  // null: this page sends without digests
    // The body is the whole file from offset 0, so its digest is the file's.
    let whole = part && from === 0 ? part.digest : null;
    if (part && from > 0) {
      t.worker = true;
      whole = await hasher.digestOf('file', { op: 'whole', key: t.key, file: t.file });
    }
    const headers = keyHeader(job);
    if (part) headers['Content-Digest'] = digestField(part.digest);
    if (whole) headers['Repr-Digest'] = digestField(whole);
    if (halted(job)) return { halt: halted(job) };  // paused or cancelled while it was hashed
    // A whole file goes as it is: measured in Chromium here, a slice of a picked file cost the
    // page's thread about 0.3 ms per file (9 % of its time for 2,000 files of 20 KB), the file
    // itself nothing.
    let r, d;
    try {
      ({ r, d } = await request(s, job, job.base + '/api/upload/put?id=' + t.id + '&offset=' + from,
        { method: 'POST', body: from === 0 ? t.file : t.file.slice(from, size), headers }));
    } catch (e) {
      if (halted(job)) return { halt: halted(job) };
      // No answer: the file may well be there. It is asked again at once with the same key: a
      // receiver that made it answers as its finish did, one that kept part of it says where it
      // stands. A second silence stops the job until the receiver answers again.
      if (e instanceof TypeError && !lostOnce) {
        lostOnce = true;
        continue;
      }
      return { err: e };
    }
    if (r.ok && d.status === 'done') return { done: true, verified: verifiedBy(whole, d) };
    if (r.ok && d.resync === true && typeof d.received === 'number') {
      // The receiver holds another count than this page thought: the rest goes from there.
      if (++resyncs > TRIES) return { err: null };
      t.offset = Math.min(size, Math.max(0, d.received));
      setHeld(job, i, t.offset);
      s.onChange(job);
      continue;
    }
    if (r.status === 400 && d.error === 'chunk digest mismatch' && typeof d.received === 'number') {
      // Damaged on the way: the receiver kept none of it; sent again, up to TRIES times in a row.
      if (d.received === damagedAt) tries++; else { damagedAt = d.received; tries = 1; }
      t.offset = d.received;
      setHeld(job, i, t.offset);
      if (tries >= TRIES) return { note: 'chunkFailed' };
      continue;
    }
    if (r.status === 400 && d.error === 'file digest mismatch') {
      // What the receiver made is not this file: "Send again" empties it and sends it whole.
      setFlag(job, i, RESTART, true);
      return { note: 'fileDiffers' };
    }
    if (r.status === 409 && !askedAgain) {
      // The body ended early and the bytes that came stay: the receiver says where it stands.
      askedAgain = true;
      const asked = await askFile(s, job, i, t);
      if (asked) return asked;
      continue;
    }
    return { err: null };
  }
}

// A big file: chunks as a single file's, then its finish with the job's key.
async function chunkFile(s, job, i, t) {
  const { hasher } = s;
  t.worker = true;
  const sent = await sendChunks(s.io, hasher, t, {
    halted: () => halted(job),
    track: a => job.aborts.add(a),
    untrack: a => job.aborts.delete(a),
    moved: took => {
      setHeld(job, i, t.offset);
      if (took) s.measure(job, job.sent);
      s.onChange(job);
    },
  });
  if (sent.end === 'cancelled' || sent.end === 'paused') return { halt: sent.end };
  if (sent.end === 'damaged') return { note: 'chunkFailed' };
  if (sent.end === 'failed') return { err: sent.err };
  let lostOnce = false;
  for (;;) {
    const whole = hasher.hashing() ? await hasher.digestOf('file', { op: 'whole', key: t.key, file: t.file }) : null;
    const headers = keyHeader(job);
    if (whole) headers['Repr-Digest'] = digestField(whole);
    let f, fd;
    try {
      f = await s.post(job.base + '/api/upload/finish?id=' + t.id, undefined, headers);
      fd = await f.json();
    } catch (e) {
      // As a put's: asked again once with the same key, which a receiver that made the file
      // answers with "done".
      if (e instanceof TypeError && !lostOnce && !halted(job)) {
        lostOnce = true;
        continue;
      }
      return halted(job) ? { halt: halted(job) } : { err: e };
    }
    if (f.status === 400 && fd.error === 'file digest mismatch') {
      setFlag(job, i, RESTART, true);
      return { note: 'fileDiffers' };
    }
    if (!f.ok) return { err: null };
    return { done: true, verified: verifiedBy(whole, fd) };
  }
}
