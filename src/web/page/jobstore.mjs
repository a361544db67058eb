// The jobs this browser has not finished, kept in its storage ("vq-jobs"), so that the same folder
// picked again after a reload, for the same PC, is the same job: its key makes the receiver
// answer the files that arrived "done" and go on with the partial ones. A job that finished or
// was cancelled is forgotten, so the same folder picked later is sent again. The storage is
// handed in: { get(key) → text or null, set(key, text) }.

export const STORE_KEY = 'vq-jobs';
// Jobs remembered at most, the oldest forgotten first; and how long one is kept. The receiver
// keeps a finished file's receipt for 30 days, so an older key can no longer be answered "done".
export const KEEP_JOBS = 50;
export const KEEP_MS = 30 * 24 * 3600 * 1000;

// What makes a pick the same as an earlier one: every file's path, size and time of last change,
// in the job's order, folded into 64 bits (two 32-bit FNV-1a passes), and the count beside it.
export function signatureOf(entries) {
  let a = 0x811c9dc5, b = 0x01000193 ^ 0x5bd1e995;
  const fold = s => {
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      a = Math.imul(a ^ c, 0x01000193);
      b = Math.imul(b ^ c, 0x00100199) ^ (b >>> 15);
    }
  };
  for (const e of entries) fold(e.rel + '\u0000' + e.size + '\u0000' + (e.modified || 0) + '\u0001');
  const hex = n => (n >>> 0).toString(16).padStart(8, '0');
  return entries.length + ':' + hex(a) + hex(b);
}

function load(storage) {
  try {
    const list = JSON.parse(storage.get(STORE_KEY) || '[]');
    return Array.isArray(list) ? list.filter(j => j && typeof j.key === 'string' && typeof j.sig === 'string') : [];
  } catch (e) {
    return [];
  }
}

function save(storage, list) {
  storage.set(STORE_KEY, JSON.stringify(list.slice(-KEEP_JOBS)));
}

// The key of the unfinished job of this pick (same destination, name and signature), or null.
// inUse(key): a job of this page holds that key now (the same folder picked twice on one page is
// two jobs, never one key sent twice at once).
export function recall(storage, { base, name, sig }, now, inUse = () => false) {
  const found = load(storage).find(j => j.base === base && j.name === name && j.sig === sig &&
    now - (j.at || 0) < KEEP_MS && !inUse(j.key));
  return found ? found.key : null;
}

// Remembers an unfinished job: { key, base, destName, name, sig }; at is when.
export function remember(storage, job, now) {
  const list = load(storage).filter(j => j.key !== job.key && now - (j.at || 0) < KEEP_MS);
  list.push({ key: job.key, base: job.base, destName: job.destName, name: job.name, sig: job.sig, at: now });
  save(storage, list);
}

export function forget(storage, key) {
  const list = load(storage);
  const kept = list.filter(j => j.key !== key);
  if (kept.length !== list.length) save(storage, kept);
}
