// A fake receiver of jobs, as the receiving PC answers them: the job's start, status and cancel,
// the per-file routes for a job's files (start, put, chunk, finish), receipts kept per job key
// and upload id, and the bytes of every file. Its answers come on a later turn, as a network's
// do, and it counts what is under way at once. plan changes single answers:
//   approval: 'approved' (default) or 'pending'; status(n): the job's status at the n-th poll
//   turns: turns of the event loop a put's answer takes (1 unless given); down: no answer at all
//   startStatus: a status code that refuses the job's start
//   onPut(rel, n, put): a hook per put (n: the puts of that file so far); it may return
//     'damage' (a byte flipped on the way), 'lose' (done, then the reply lost), 'drop' (no answer,
//     nothing done), 'resync' (the receiver holds other bytes), 'hold' (wait for put.release())
//   onChunk(rel, offset, n): 'damage' likewise; onFinish(rel): 'lose' (done, then the reply lost)
import { createHash } from 'node:crypto';

export const BASE = 'http://office.test:8765';
const sha = b => createHash('sha256').update(b).digest('hex');
const id16 = text => sha(Buffer.from(text)).slice(0, 16);

function reply(status, body) {
  return { ok: status >= 200 && status < 300, status, json: async () => body };
}
const lost = () => Promise.reject(new TypeError('Failed to fetch'));

export function jobReceiver(plan = {}) {
  const uploads = new Map();   // upload id -> { rel, size, held: Buffer, job }
  const jobs = new Map();      // job id -> { key, status, ids, polls }
  const receipts = new Map();  // key + ' ' + upload id -> { name, sha256 }
  const made = [];             // receive paths of files finished, once each time one is made
  const log = [];              // { path, query, headers, json, bytes }
  const puts = new Map();      // rel -> puts so far
  const chunks = new Map();    // rel + offset -> sends so far
  const inFlight = { puts: 0, maxPuts: 0, bigs: new Set(), maxBigs: 0 };
  const held = [];             // requests waiting for release()

  const digestOf = header => {
    const m = /^sha-256=:([A-Za-z0-9+/=]+):$/.exec(header || '');
    return m ? Buffer.from(m[1], 'base64').toString('hex') : null;
  };
  const keyOf = headers => {
    const m = /^"([0-9a-f]{32})"$/.exec((headers || {})['Idempotency-Key'] || '');
    return m ? m[1] : null;
  };
  const senderKey = body => 'id:' + body.senderId;

  function finish(u, key, id) {
    const digest = sha(u.held);
    const name = u.rel;
    receipts.set(key + ' ' + id, { name, sha256: digest });
    made.push(u.rel);
    u.final = u.held;
    u.held = Buffer.alloc(0);
    u.done = true;
    return { name, ok: true, received: u.size, sha256: digest, status: 'done' };
  }

  function jobStatus(j) {
    if (j.status === 'approved' && j.ids.every(id => uploads.get(id).done)) j.status = 'done';
    return j.status;
  }

  const routes = {
    '/api/job/start': (q, o, key) => {
      if (!key) return reply(400, { error: 'bad Idempotency-Key' });
      if (plan.startStatus) return reply(plan.startStatus, { error: 'refused' });
      const body = JSON.parse(o.body);
      if (!body.files.length) return reply(400, { error: 'empty job' });
      const jid = id16(senderKey(body) + '|job|' + key);
      let j = jobs.get(jid);
      if (!j || ['rejected', 'expired', 'cancelled', 'done'].includes(j.status)) {
        j = { key, status: plan.approval || 'approved', ids: [], polls: 0 };
        jobs.set(jid, j);
      }
      j.ids = body.files.map(f => {
        const id = id16(senderKey(body) + '|' + f.relPath + '|' + f.size);
        if (!uploads.has(id)) uploads.set(id, { rel: f.relPath, size: f.size, held: Buffer.alloc(0), done: false });
        const u = uploads.get(id);
        u.job = jid;
        if (receipts.has(key + ' ' + id)) u.done = true; else if (u.done) u.done = false;
        return id;
      });
      const files = j.ids.map(id => {
        const r = receipts.get(key + ' ' + id);
        if (r) return { id, name: r.name, received: uploads.get(id).size, sha256: r.sha256, status: 'done' };
        return { id, received: uploads.get(id).held.length };
      });
      return reply(200, { approvalTimeoutSec: 120, id: jid, status: jobStatus(j), files });
    },
    '/api/job/status': q => {
      const j = jobs.get(q.get('id'));
      if (!j) return reply(404, { error: 'unknown job' });
      j.polls++;
      if (j.status === 'pending' && plan.status) j.status = plan.status(j.polls) || j.status;
      return reply(200, { done: j.ids.filter(id => uploads.get(id).done).length, files: j.ids.length, id: q.get('id'),
        status: jobStatus(j) });
    },
    '/api/job/cancel': q => {
      const j = jobs.get(q.get('id'));
      if (!j) return reply(404, { error: 'unknown job' });
      j.status = 'cancelled';
      for (const id of j.ids) if (!uploads.get(id).done) uploads.get(id).held = Buffer.alloc(0);
      return reply(200, { ok: true, status: 'cancelled' });
    },
    '/api/upload/start': (q, o, key) => {
      const body = JSON.parse(o.body);
      const id = id16(senderKey(body) + '|' + body.relPath + '|' + body.size);
      const u = uploads.get(id);
      const r = key && receipts.get(key + ' ' + id);
      if (r) return reply(200, { approvalTimeoutSec: 120, id, name: r.name, received: body.size, sha256: r.sha256, status: 'done' });
      if (body.restart) u.held = Buffer.alloc(0);
      const out = { approvalTimeoutSec: 120, id, received: u.held.length, status: jobs.get(u.job).status };
      if (u.held.length) out.receivedSha256 = sha(u.held);
      return reply(200, out);
    },
    '/api/upload/put': async (q, o, key) => {
      const id = q.get('id'), offset = Number(q.get('offset'));
      const u = uploads.get(id);
      if (!u) return reply(404, { error: 'unknown upload, call start again' });
      const r = key && receipts.get(key + ' ' + id);
      if (r) return reply(200, { name: r.name, ok: true, received: u.size, sha256: r.sha256, status: 'done' });
      if (jobs.get(u.job).status !== 'approved') return reply(403, { error: 'not approved' });
      const n = (puts.get(u.rel) || 0) + 1;
      puts.set(u.rel, n);
      const put = { offset };
      const act = plan.onPut ? plan.onPut(u.rel, n, put) : undefined;
      if (act === 'drop') return lost();
      if (act === 'hold') {
        await new Promise((ok, fail) => {
          put.release = ok;
          held.push(put);
          if (o.signal) o.signal.addEventListener('abort', () => fail(new DOMException('aborted', 'AbortError')));
        });
      }
      if (act === 'resync') {
        u.held = Buffer.from(plan.resyncTo(u.rel));
        return reply(200, { received: u.held.length, resync: true });
      }
      if (offset !== u.held.length) return reply(200, { received: u.held.length, resync: true });
      const data = Buffer.from(o.body.data);
      if (act === 'damage') data[0] ^= 1;
      const want = digestOf(o.headers['Content-Digest']);
      if (want !== null && want !== sha(data)) return reply(400, { error: 'chunk digest mismatch', received: offset });
      u.held = Buffer.concat([u.held, data]);
      if (u.held.length < u.size) return reply(409, { error: 'incomplete: ' + u.held.length + ' of ' + u.size + ' bytes' });
      const whole = digestOf(o.headers['Repr-Digest']);
      if (whole !== null && whole !== sha(u.held)) return reply(400, { error: 'file digest mismatch' });
      const done = finish(u, key, id);
      return act === 'lose' ? lost() : reply(200, done);
    },
    '/api/upload/chunk': async (q, o) => {
      const id = q.get('id'), offset = Number(q.get('offset'));
      const u = uploads.get(id);
      if (!u) return reply(404, { error: 'unknown upload, call start again' });
      if (jobs.get(u.job).status !== 'approved') return reply(403, { error: 'not approved' });
      if (offset !== u.held.length) return reply(200, { received: u.held.length, resync: true });
      const n = (chunks.get(u.rel + offset) || 0) + 1;
      chunks.set(u.rel + offset, n);
      const act = plan.onChunk ? plan.onChunk(u.rel, offset, n) : undefined;
      const data = Buffer.from(o.body.data);
      if (act === 'damage') data[0] ^= 1;
      const want = digestOf(o.headers && o.headers['Content-Digest']);
      if (want !== null && want !== sha(data)) return reply(400, { error: 'chunk digest mismatch', received: offset });
      u.held = Buffer.concat([u.held, data]);
      return reply(200, { received: u.held.length });
    },
    '/api/upload/finish': (q, o, key) => {
      const id = q.get('id');
      const u = uploads.get(id);
      const r = key && receipts.get(key + ' ' + id);
      if (r) return reply(200, { name: r.name, ok: true, sha256: r.sha256, status: 'done' });
      if (u.held.length !== u.size) return reply(409, { error: 'incomplete' });
      const whole = digestOf(o.headers['Repr-Digest']);
      if (whole !== null && whole !== sha(u.held)) return reply(400, { error: 'file digest mismatch' });
      const done = finish(u, key, id);
      return plan.onFinish && plan.onFinish(u.rel) === 'lose' ? lost() : reply(200, done);
    },
    '/api/info': () => reply(200, { app: 'velquora' }),
  };

  const server = async (url, o = {}) => {
    const u = new URL(url);
    const route = routes[u.pathname];
    const headers = o.headers || {};
    const isPut = u.pathname === '/api/upload/put';
    const bigId = u.pathname === '/api/upload/chunk' ? u.searchParams.get('id') : null;
    log.push({
      path: u.pathname, query: u.searchParams, headers,
      json: typeof o.body === 'string' ? JSON.parse(o.body) : undefined,
      bytes: o.body && typeof o.body === 'object' ? o.body.end - o.body.start : undefined,
    });
    if (plan.down) return lost();  // asked, never answered
    if (isPut) inFlight.maxPuts = Math.max(inFlight.maxPuts, ++inFlight.puts);
    if (bigId) {
      inFlight.bigs.add(bigId);
      inFlight.maxBigs = Math.max(inFlight.maxBigs, inFlight.bigs.size);
    }
    try {
      // The answer comes on a later turn (plan.turns of them for a put).
      for (let n = isPut ? plan.turns || 1 : 1; n > 0; n--) await new Promise(r => setImmediate(r));
      if (o.signal && o.signal.aborted) throw new DOMException('aborted', 'AbortError');
      if (!route) return reply(404, { error: 'unknown' });
      return await route(u.searchParams, o, keyOf(headers));
    } finally {
      if (isPut) inFlight.puts--;
      // A big file counts as under way from its first chunk to its finish.
      if (u.pathname === '/api/upload/finish') inFlight.bigs.delete(u.searchParams.get('id'));
    }
  };
  return {
    server, log, made, uploads, jobs, receipts, inFlight, held,
    // The bytes of the file made at receive path rel (the last one made), or undefined.
    bytesOf: rel => { const u = [...uploads.values()].find(x => x.rel === rel); return u && u.final; },
    of: path => log.filter(r => r.path === path),
    // The receiver keeps part of rel (as a cut put or an earlier run leaves it): bytes given.
    hold(senderId, rel, size, bytes) {
      const id = id16('id:' + senderId + '|' + rel + '|' + size);
      uploads.set(id, { rel, size, held: Buffer.from(bytes), done: false });
    },
    // A file that arrived under key earlier.
    arrived(senderId, key, rel, size, bytes) {
      const id = id16('id:' + senderId + '|' + rel + '|' + size);
      uploads.set(id, { rel, size, held: Buffer.alloc(0), done: true });
      receipts.set(key + ' ' + id, { name: rel, sha256: sha(bytes) });
    },
  };
}
