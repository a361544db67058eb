// A job: what one pick moves between this browser and one PC (a folder, a drop of several items,
// a multiple pick), as one row and one approval. Its state is plain data that says nothing of
// which way the bytes go, so the row can draw a job this page receives as well as one it sends:
// its name, the device at the other end, its files, how many of them are done, the bytes the
// receiving side holds, and its status.
//
// The files are kept as compact entries, a few parallel arrays rather than an object each: a
// folder of 5,000 files is 5,000 names, sizes and ids, with a byte of state each, and nothing
// per file that grows with what happens to it.

// A file's state; the flags beside it say what its next send must do first.
export const WAITING = 0;
export const SENDING = 1;
export const DONE = 2;
const STATE = 3;
export const ASK = 4;      // ask the receiver where it stands (a per-file start) before sending
export const RESTART = 8;  // what the receiver holds is not this file: empty it first
export const VERIFIED = 16;  // done, and the receiver's SHA-256 of it is this page's own

// entries: [{ rel, size, file }] in the job's order (file: the browser's File, when sending).
export function fileTable(entries) {
  const count = entries.length;
  const table = {
    count,
    rels: new Array(count),
    sizes: new Float64Array(count),
    held: new Float64Array(count),  // bytes the receiving side holds, as far as this page knows
    state: new Uint8Array(count),
    ids: new Array(count).fill(''),  // the receiver's upload id of each file
    files: entries.length && entries[0].file ? new Array(count) : null,
  };
  entries.forEach((e, i) => {
    table.rels[i] = e.rel;
    table.sizes[i] = e.size;
    if (table.files) table.files[i] = e.file;
  });
  return table;
}

// The name a job of these paths is shown under: the folder they all lie in ("Trip 2024" for
// "Trip 2024/a.jpg", "Trip 2024/day 1/b.jpg"), or '' for loose files (shown as "N files").
export function jobName(rels) {
  if (!rels.length) return '';
  const cut = rels[0].indexOf('/');
  if (cut <= 0) return '';
  const top = rels[0].slice(0, cut + 1);
  return rels.every(r => r.startsWith(top)) ? top.slice(0, -1) : '';
}

// A job's record. peer: { name, base } of the device at the other end; direction: 'send' (this
// page sends) or 'receive'.
export function newJob({ name, table, peer, key, direction = 'send' }) {
  let total = 0;
  for (let i = 0; i < table.count; i++) total += table.sizes[i];
  return {
    kind: 'job',
    direction,
    name,
    files: table,
    count: table.count,
    total,
    done: 0,  // files done
    verified: 0,  // files done whose SHA-256 the receiver matched with this page's
    sent: 0,  // bytes the receiving side holds, of every file
    destName: peer.name,
    base: peer.base,
    id: null,  // the job id the receiver gave
    key,       // Idempotency-Key of the job: every start, put and finish of it carries it
    status: 'waiting',
    paused: false,
    cancelled: false,
    lost: false,
    hiddenStop: false,
    note: null,
    aborts: new Set(),  // the requests under way, which a pause or a cancel aborts
    lastBytes: 0,
    lastTime: 0,
    speed: 0,
    el: null,
  };
}

export function stateOf(job, i) {
  return job.files.state[i] & STATE;
}

export function setState(job, i, state) {
  const s = job.files.state;
  s[i] = (s[i] & ~STATE) | state;
}

export function flagged(job, i, flag) {
  return (job.files.state[i] & flag) !== 0;
}

export function setFlag(job, i, flag, on) {
  const s = job.files.state;
  s[i] = on ? s[i] | flag : s[i] & ~flag;
}

// The receiving side holds bytes of file i: the job's count follows.
export function setHeld(job, i, bytes) {
  const held = job.files.held;
  job.sent += bytes - held[i];
  held[i] = bytes;
}

// File i is done; verified: its SHA-256 at the receiver is this page's own.
export function setDone(job, i, verified = false) {
  if (stateOf(job, i) === DONE) return;
  setHeld(job, i, job.files.sizes[i]);
  setState(job, i, DONE);
  setFlag(job, i, ASK | RESTART, false);
  setFlag(job, i, VERIFIED, verified);
  job.done++;
  if (verified) job.verified++;
}

// File i is not done after all (the receiver says so): it waits again, holding `held` bytes.
export function setWaiting(job, i, held) {
  if (stateOf(job, i) === DONE) {
    job.done--;
    if (flagged(job, i, VERIFIED)) job.verified--;
    setFlag(job, i, VERIFIED, false);
  }
  setState(job, i, WAITING);
  setHeld(job, i, held);
}

// The bar: bytes held of all the job's bytes; a job of empty files is whole once they are done.
export function jobPct(job) {
  if (job.total === 0) return job.count ? Math.round(job.done / job.count * 100) : 100;
  return Math.min(100, Math.round(job.sent / job.total * 100));
}

// One file as a list shows it.
export function fileView(job, i) {
  const t = job.files;
  return { rel: t.rels[i], size: t.sizes[i], held: t.held[i], state: stateOf(job, i) };
}
