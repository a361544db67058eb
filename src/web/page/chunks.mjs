// What sending a single file's row and sending a job share: a file's bytes sent in chunks, each
// with its SHA-256, from where the receiver stands to the file's end, and how long an approval is
// waited for. The chunk loop knows no row: it is told how to see a pause or a cancel, where to
// keep the request's abort handle, and whom to tell that the receiver's count moved.
import { digestField } from './format.mjs';

export const CHUNK = 4 * 1024 * 1024;  // most bytes one chunk request carries
export const TRIES = 3;  // sends of one chunk that keeps arriving damaged before the row stops
// How often a waiting upload, job or text asks for its answer. The receiver gives up on an item
// waiting for approval after 120 s; the page's own limit only ends a wait whose answer never
// comes.
export const POLL_EVERY = 1500;
export const APPROVAL_WAIT = 130000;

// t: the file on its way: { file, base, id, offset (the receiver's count, moved here), key (its
// whole-file digest's name in the file worker), following (kept by the hasher) }.
// ctl: { halted() → 'cancelled' | 'paused' | '' (the user's word), track(abort), untrack(abort),
//        moved(took) (t.offset changed: took, a chunk was taken; else one went back after damage) }.
// Resolves how it ended: { end: 'sent' } once the receiver holds every byte; { end: 'cancelled' }
// or { end: 'paused' }; { end: 'damaged' } after TRIES damaged sends in a row (t.offset stands
// where the receiver does); { end: 'failed', err } for a refusal, an unreadable file or no answer
// (err: what the request threw, if it threw).
export async function sendChunks(io, hasher, t, ctl) {
  const size = t.file.size;
  // With digests, the chunk workers read and hash the next chunks ahead of the wire and hand
  // their bytes on to the file worker once the receiver took them. The request carries a
  // slice of the file, read as it is sent: measured in Chromium here, a chunk sent from the
  // worker's bytes (an ArrayBuffer, or a Blob made of it) cost 3 to 4 times the processor time
  // of a file slice and ran at a fifth of its speed. A file changed on disk after it was picked
  // cannot be read any more, so the slice sent is the bytes that were hashed.
  let ahead = [];                 // the next chunks in order, asked for while this one travels
  let damagedAt = -1, tries = 0;  // where chunks arrived damaged, and how often in a row
  while (t.offset < size) {
    let halt = ctl.halted();
    if (halt) return { end: halt };
    const from = t.offset;
    const end = Math.min(size, from + CHUNK);
    // What was asked ahead serves while it starts here (a resync moves the offset elsewhere).
    if (ahead.length && ahead[0].from !== from) ahead = [];
    const asked = ahead.length ? ahead.shift().chunk : hasher.chunkRead(t, from, end);
    let chunk;
    try {
      chunk = await asked;
    } catch (e) {
      return { end: 'failed' };  // the file could not be read
    }
    halt = ctl.halted();
    if (halt) return { end: halt };
    // CHUNK_WORKERS chunks asked for ahead of this one, each read and hashed by a worker.
    let next = ahead.length ? ahead[ahead.length - 1].end : end;
    while (chunk && ahead.length < hasher.chunkWorkers && next < size) {
      const last = Math.min(size, next + CHUNK);
      ahead.push({ from: next, end: last, chunk: hasher.chunkRead(t, next, last) });
      next = last;
    }
    const abort = new AbortController();
    ctl.track(abort);
    let cr, cd;
    try {
      cr = await io.fetch(t.base + '/api/upload/chunk?id=' + t.id + '&offset=' + from, {
        method: 'POST', body: t.file.slice(from, end), signal: abort.signal,
        headers: chunk ? { 'Content-Digest': digestField(chunk.digest) } : undefined
      });
      cd = await cr.json();
    } catch (e) {
      return { end: 'failed', err: e };
    } finally {
      ctl.untrack(abort);
    }
    // Damaged on the way: the receiver kept none of it and says where its file ends; that
    // chunk goes again (with the digest already made), up to TRIES times in a row.
    if (cr.status === 400 && typeof cd.received === 'number') {
      if (cd.received === damagedAt) tries++; else { damagedAt = cd.received; tries = 1; }
      t.offset = cd.received;
      if (tries >= TRIES) return { end: 'damaged' };
      if (chunk) ahead.unshift({ from, end, chunk: Promise.resolve(chunk) });
      ctl.moved(false);
      continue;
    }
    if (!cr.ok || typeof cd.received !== 'number') return { end: 'failed' };
    if (chunk) await hasher.followChunks(t, from, chunk.bytes);
    // The receiver's own count: after a resync it says where the next chunk starts.
    t.offset = cd.received;
    ctl.moved(true);
  }
  return { end: 'sent' };
}
