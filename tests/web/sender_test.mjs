// The sending client against fake receivers: the requests it makes for files and texts, the
// order and number of uploads, approvals waited for, resyncs, rows that lost their destination,
// and the digests and job keys that make every file arrive whole and once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes, webcrypto } from 'node:crypto';
import { byteFile, settle, workerMaker } from './worker_support.mjs';

// Debian 12's Node (18) has no global crypto; the page's browsers do.
globalThis.crypto ??= webcrypto;
const { Sender, CHUNK, stalled } = await import('../../src/web/page/sender.mjs');
const { Hasher } = await import('../../src/web/page/hashing.mjs');
const { rowParts } = await import('../../src/web/page/queue.mjs');
const { text } = await import('../../src/web/page/strings.mjs');
const { esc } = await import('../../src/web/page/format.mjs');

const BASE = 'http://office.test:8765';
const DEST = { name: 'OFFICE', base: BASE };
const SENDER_ID = 'dev-test';
const en = k => text('en', k);
const never = () => new Promise(() => {});
const sha = bytes => createHash('sha256').update(bytes).digest('hex');

function reply(status, body) {
  return Promise.resolve({ ok: status >= 200 && status < 300, status, json: async () => body });
}

// A file of the given size whose slices remember where they were cut.
function fakeFile(name, size, rel = '') {
  return {
    name, size, webkitRelativePath: rel,
    slice(start, end) { return { start, end: Math.min(end, size) }; }
  };
}

// A sending client whose requests go to server(url, opts) and are logged; waits pass at once.
// worker: a maker of the page's hash workers, or none (a browser without them: no digests).
function client(server, { worker = null } = {}) {
  const requests = [];
  const fetch = (url, opts = {}) => {
    const body = opts.body;
    requests.push({
      url, method: opts.method || 'GET', headers: opts.headers || {},
      json: typeof body === 'string' ? JSON.parse(body) : undefined,
      bytes: body && typeof body === 'object' ? body.end - body.start : undefined,
      contentType: opts.headers ? opts.headers['Content-Type'] : undefined
    });
    return server(url, opts);
  };
  const hasher = new Hasher(worker || (() => { throw new ReferenceError('Worker is not defined'); }));
  const sender = new Sender({
    io: { fetch, sleep: () => new Promise(r => setImmediate(r)), now: () => performance.now(), isHidden: () => false },
    hasher,
    identity: () => ({ senderName: 'Browser', senderId: SENDER_ID }),
  });
  return { sender, hasher, requests };
}

const paths = reqs => reqs.map(r => r.url.replace(/^http:\/\/[^/]+/, ''));
const finished = job => !['waiting', 'uploading', 'pending'].includes(job.status);

// A receiver that answers the upload protocol; `opts` changes single answers.
function receiver(opts = {}) {
  let held = 0;
  let polls = 0;
  return (url, o) => {
    const p = url.slice(BASE.length);
    if (p === '/api/upload/start') {
      if (opts.startStatus) return reply(opts.startStatus, { error: 'no' });
      return reply(200, { id: 'abcd', received: held, status: opts.pending ? 'pending' : 'approved', approvalTimeoutSec: 120 });
    }
    if (p.startsWith('/api/upload/status')) {
      polls++;
      const s = typeof opts.pending === 'function' ? opts.pending(polls) : 'approved';
      return reply(200, { id: 'abcd', received: opts.pollReceived || 0, status: s, size: 0, name: '' });
    }
    if (p.startsWith('/api/upload/chunk')) {
      const off = Number(new URL(url).searchParams.get('offset'));
      if (opts.resyncAt !== undefined && off === 0 && held === 0) {
        held = opts.resyncAt;
        return reply(200, { received: held, resync: true });
      }
      held = off + (o.body.end - o.body.start);
      return reply(200, { received: held });
    }
    if (p.startsWith('/api/upload/finish')) return reply(200, { ok: true, status: 'done', name: 'x' });
    if (p.startsWith('/api/upload/cancel')) return reply(200, { ok: true, status: 'cancelled' });
    return reply(404, { error: 'unknown' });
  };
}

async function sendOne(file, opts, server = receiver(opts)) {
  const c = client(server);
  const [job] = c.sender.add([file], null, DEST);
  await settle(() => finished(job));
  return { ...c, job, reqs: c.requests };
}

test('a file one byte over a chunk goes as a full chunk then one byte', async () => {
  const size = 4 * 1024 * 1024 + 1;
  const { job, reqs } = await sendOne(fakeFile('big.bin', size));
  assert.equal(job.status, 'done');
  assert.deepEqual(paths(reqs), [
    '/api/upload/start', '/api/upload/chunk?id=abcd&offset=0',
    '/api/upload/chunk?id=abcd&offset=4194304', '/api/upload/finish?id=abcd'
  ]);
  assert.deepEqual(reqs.filter(r => r.url.includes('chunk')).map(r => r.bytes), [4194304, 1]);
  assert.deepEqual(reqs[0].json, { name: 'big.bin', relPath: 'big.bin', size, senderName: 'Browser', senderId: SENDER_ID });
  assert.equal(reqs[0].contentType, 'application/json');
  assert.equal(reqs[1].contentType, undefined, 'a chunk carries no content type');
  assert.equal(job.offset, size);
});

test('a folder pick sends the path below the picked folder; an empty file sends no chunk', async () => {
  const { job, reqs } = await sendOne(fakeFile('a.txt', 0, 'Photos/2024/a.txt'));
  assert.equal(job.status, 'done');
  assert.equal(reqs[0].json.relPath, 'Photos/2024/a.txt');
  assert.equal(reqs[0].json.name, 'a.txt');
  assert.deepEqual(paths(reqs), ['/api/upload/start', '/api/upload/finish?id=abcd']);
  // A dropped folder's paths come with the files.
  const c = client(() => never());
  const [dropped] = c.sender.add([fakeFile('b.txt', 1)], ['Trip/b.txt'], DEST);
  assert.equal(dropped.rel, 'Trip/b.txt');
});

test('after a resync the next chunk starts at the receiver\'s count', async () => {
  const { job, reqs } = await sendOne(fakeFile('r.bin', 3000), { resyncAt: 1000 });
  assert.equal(job.status, 'done');
  assert.deepEqual(paths(reqs).filter(p => p.includes('chunk')), [
    '/api/upload/chunk?id=abcd&offset=0', '/api/upload/chunk?id=abcd&offset=1000'
  ]);
  assert.equal(reqs.find(r => r.url.endsWith('offset=1000')).bytes, 2000);
});

test('approval wait ends the way the receiver decides', async () => {
  const cases = [
    // [answer on each status poll, final job status, chunk requests expected]
    [n => (n < 3 ? 'pending' : 'approved'), 'done', 1],
    [n => (n < 2 ? 'pending' : 'rejected'), 'rejected', 0],
    [() => 'expired', 'expired', 0],
    [() => undefined, 'error', 1]  // receiver forgot the upload: the chunk is refused
  ];
  for (const [answer, want, chunks] of cases) {
    const fake = receiver({ pending: answer });
    const server = (url, o) => {
      if (url.includes('/chunk') && answer(99) === undefined) return reply(404, { error: 'unknown upload' });
      return fake(url, o);
    };
    const { job, reqs } = await sendOne(fakeFile('p.bin', 10), {}, server);
    assert.equal(job.status, want);
    assert.equal(reqs.filter(r => r.url.includes('/chunk')).length, chunks, want);
  }
});

test('the count in an approved status poll is where sending resumes', async () => {
  const { job, reqs } = await sendOne(fakeFile('half.bin', 10), { pending: n => (n < 2 ? 'pending' : 'approved'), pollReceived: 4 });
  assert.equal(job.status, 'done');
  assert.deepEqual(paths(reqs).filter(p => p.includes('chunk')), ['/api/upload/chunk?id=abcd&offset=4']);
  assert.equal(reqs.find(r => r.url.includes('chunk')).bytes, 6);
});

test('an approval that never comes ends as expired after the 87th poll, with nothing sent', async () => {
  const { job, reqs } = await sendOne(fakeFile('slow.bin', 10), { pending: () => 'pending' });
  assert.equal(job.status, 'expired');
  assert.equal(reqs.filter(r => r.url.includes('/upload/status')).length, 87);
  assert.equal(reqs.filter(r => !r.url.includes('/upload/status') && !r.url.endsWith('/start')).length, 0);
});

test('a refused start ends in error and offers Resume', async () => {
  for (const code of [400, 507]) {
    const { job } = await sendOne(fakeFile('full.bin', 10), { startStatus: code });
    assert.equal(job.status, 'error', String(code));
    assert.equal(stalled(job), true, 'Resume all takes it back');
    const { acts } = rowParts(job, en);
    assert.match(acts, /data-act="resume"/);
    assert.doesNotMatch(acts, /data-act="(pause|cancel)"/);
  }
});

test('at most three rows send at once, oldest first', async () => {
  const starts = [];
  const held = [];
  const { sender } = client((url, o) => {
    if (url.endsWith('/api/upload/start')) {
      starts.push(JSON.parse(o.body).name);
      return new Promise(resolve => held.push(() => resolve({ ok: false, status: 500, json: async () => ({ error: 'x' }) })));
    }
    return never();
  });
  // Five files picked one after another: five rows (a pick of several is one job).
  for (const n of [1, 2, 3, 4, 5]) sender.add([fakeFile('f' + n, 10)], null, DEST);
  await settle(() => starts.length === 3);
  await new Promise(r => setImmediate(r));
  assert.deepEqual(starts, ['f1', 'f2', 'f3']);
  assert.equal(sender.running, 3);
  held.shift()();  // the first ends (in error): the fourth starts at once
  await settle(() => starts.length === 4);
  assert.deepEqual(starts, ['f1', 'f2', 'f3', 'f4']);
  assert.equal(sender.jobs[0].status, 'error');
  assert.deepEqual(sender.jobs.map(j => j.rel), ['f1', 'f2', 'f3', 'f4', 'f5'], 'oldest first');
});

test('pause, resume and cancel: a cancel tells the receiver and drops the row\'s bytes', async () => {
  let release;
  const fake = receiver();
  const { sender, requests } = client((url, o) => {
    // The first chunk waits until the test lets it go (or the page aborts it).
    if (url.includes('/chunk') && !release) {
      return new Promise((ok, fail) => {
        release = () => ok(fake(url, o));
        o.signal.addEventListener('abort', () => fail(new DOMException('aborted', 'AbortError')));
      });
    }
    return fake(url, o);
  });
  const [job] = sender.add([fakeFile('p.bin', 10)], null, DEST);
  await settle(() => release !== undefined);
  sender.pause(job);
  await settle(() => job.status === 'paused');
  sender.resume(job);
  await settle(() => job.status === 'done');
  assert.equal(paths(requests).filter(p => p.startsWith('/api/upload/start')).length, 2, 'a resume asks where the file stands');

  const [other] = sender.add([fakeFile('q.bin', 10)], null, DEST);
  await settle(() => other.id !== null);
  sender.cancel(other);
  assert.equal(other.status, 'cancelled');
  assert.equal(other.offset, 0);
  await settle(() => paths(requests).includes('/api/upload/cancel?id=abcd'));
});

test('text sending: delivered, rejected, expired and the 85-poll limit', async () => {
  const cases = [
    // [status poll answer, answer to the send, states passed through, polls]
    [() => 'approved', 'approved', ['delivered'], 0],
    [() => 'approved', 'pending', ['waiting', 'delivered'], 1],
    [() => 'rejected', 'pending', ['waiting', 'rejected'], 1],
    [() => 'expired', 'pending', ['waiting', 'expired'], 1],
    [() => 'pending', 'pending', ['waiting', 'expired'], 85]
  ];
  for (const [answer, first, states, polls] of cases) {
    const { sender, requests } = client(url => {
      if (url.endsWith('/api/text')) return reply(200, { id: 't1', status: first });
      if (url.includes('/api/text/status?id=t1')) return reply(200, { id: 't1', status: answer() });
      return reply(404, { error: 'x' });
    });
    const seen = [];
    await sender.sendText(BASE, 'hello\nworld', s => seen.push(s));
    assert.deepEqual(seen, states);
    assert.equal(requests.filter(r => r.url.includes('/text/status')).length, polls);
    assert.deepEqual(requests[0].json, { text: 'hello\nworld', senderName: 'Browser', senderId: SENDER_ID });
  }
  // A refusal (a text too long) and no answer at all are both an error.
  for (const server of [() => reply(413, { error: 'text too long (max 20000 characters)' }),
    () => Promise.reject(new TypeError('Failed to fetch'))]) {
    const seen = [];
    await client(server).sender.sendText(BASE, 'x', s => seen.push(s));
    assert.deepEqual(seen, ['error']);
  }
});

test('a row that lost its destination resumes once it answers, from the receiver\'s count; a refusal waits for a click', async () => {
  for (const failure of ['lost', 'refused']) {
    let up = true;
    let starts = 0;
    const noAnswer = () => Promise.reject(new TypeError('Failed to fetch'));
    const { sender, requests } = client((url, o) => {
      const p = url.slice(BASE.length);
      if (!up) return noAnswer();
      if (p === '/api/info') return reply(200, { app: 'velquora' });
      if (p === '/api/upload/start') {
        starts++;
        // After the blip the receiver holds 3 of the 10 bytes.
        return reply(200, { id: 'abcd', received: starts === 1 ? 0 : 3, status: 'approved' });
      }
      if (p.startsWith('/api/upload/chunk')) {
        if (starts === 1) {
          if (failure === 'refused') return reply(500, { error: 'write failed' });
          up = false;
          return noAnswer();
        }
        const off = Number(new URL(url).searchParams.get('offset'));
        return reply(200, { received: off + (o.body.end - o.body.start) });
      }
      if (p.startsWith('/api/upload/finish')) return reply(200, { ok: true });
      return reply(404, {});
    });
    const [job] = sender.add([fakeFile('x.bin', 10)], null, DEST);
    await settle(() => job.status === 'error');
    assert.equal(job.lost, failure === 'lost', failure);
    assert.equal(sender.jobs.some(stalled), true, 'Resume all is offered');
    await sender.retryLost();  // still down, or a refusal: nothing happens
    assert.equal(job.status, 'error');
    up = true;
    await sender.retryLost();
    if (failure === 'refused') {
      assert.equal(job.status, 'error', 'a refusal is not retried by itself');
      assert.equal(starts, 1);
      continue;
    }
    await settle(() => job.status === 'done');
    assert.equal(starts, 2);
    assert.deepEqual(paths(requests).filter(p => p.includes('/chunk')),
      ['/api/upload/chunk?id=abcd&offset=0', '/api/upload/chunk?id=abcd&offset=3']);
    assert.equal(sender.jobs.some(stalled), false);
  }
});

test('rows stopped while the page was hidden go on when it is seen again', async () => {
  let hidden = true, starts = 0;
  const fake = receiver();
  const c = client((url, o) => {
    if (url.endsWith('/api/upload/start') && ++starts === 1) return Promise.reject(new TypeError('Failed to fetch'));
    return fake(url, o);
  });
  c.sender.io.isHidden = () => hidden;
  const [job] = c.sender.add([fakeFile('h.bin', 10)], null, DEST);
  await settle(() => job.status === 'error');
  assert.equal(job.hiddenStop, true);
  hidden = false;
  c.sender.resumeHidden();
  await settle(() => job.status === 'done');
});
// A receiver that speaks the digests and keys: it keeps the bytes of one upload, checks each
// chunk's Content-Digest and finish's Repr-Digest, and remembers the key of its finish.
// `plan` changes single answers: damage(offset, try) alters a chunk on its way; held is what it
// holds at the first start; lostFinish drops the first finish's answer after doing it; ...
function verifyingReceiver(plan = {}) {
  let held = plan.held || Buffer.alloc(0);
  let done = null;  // { key, sha256 } once a finish succeeded
  const tries = new Map();
  const log = [];
  const digestOf = header => {
    const m = /^sha-256=:([A-Za-z0-9+/=]+):$/.exec(header || '');
    return m ? Buffer.from(m[1], 'base64').toString('hex') : null;
  };
  const server = (url, o = {}) => {
    const p = url.slice(BASE.length);
    const headers = o.headers || {};
    log.push({ path: p.replace(/\?.*/, ''), headers, json: typeof o.body === 'string' ? JSON.parse(o.body) : undefined });
    if (p === '/api/upload/start') {
      const body = JSON.parse(o.body);
      if (done && headers['Idempotency-Key'] === '"' + done.key + '"') {
        return reply(200, { id: 'abcd', name: 'x', received: body.size, sha256: done.sha256, status: 'done' });
      }
      if (body.restart) held = Buffer.alloc(0);
      const r = { id: 'abcd', received: held.length, status: 'approved', approvalTimeoutSec: 120 };
      if (held.length && !plan.noPrefixDigest) r.receivedSha256 = sha(held);
      return reply(200, r);
    }
    if (p.startsWith('/api/upload/chunk')) {
      const off = Number(new URL(url).searchParams.get('offset'));
      if (plan.onChunk) plan.onChunk(plan.sender.jobs[0]);
      if (off !== held.length) return reply(200, { received: held.length, resync: true });
      const n = (tries.get(off) || 0) + 1;
      tries.set(off, n);
      const data = Buffer.from(o.body.data);
      if (plan.damage && plan.damage(off, n)) data[0] ^= 1;
      const want = digestOf(headers['Content-Digest']);
      if (want !== null && want !== sha(data)) return reply(400, { error: 'chunk digest mismatch', received: off });
      held = Buffer.concat([held, data]);
      return reply(200, { received: held.length });
    }
    if (p.startsWith('/api/upload/finish')) {
      const want = digestOf(headers['Repr-Digest']);
      const mine = plan.otherFile ? sha(Buffer.concat([held, Buffer.from('!')])) : sha(held);
      if (want !== null && want !== mine) {
        plan.otherFile = false;  // what arrives after "send again" is the file
        return reply(400, { error: 'file digest mismatch' });
      }
      done = { key: (headers['Idempotency-Key'] || '').replace(/"/g, ''), sha256: plan.otherSha || mine };
      if (plan.lostFinish) { plan.lostFinish = false; return Promise.reject(new TypeError('Failed to fetch')); }
      return reply(200, { name: 'x', ok: true, sha256: done.sha256, status: 'done' });
    }
    if (p === '/api/info') return reply(200, { app: 'velquora' });
    return reply(404, { error: 'unknown' });
  };
  return { server, log, held: () => held };
}


async function sendVerified(bytes, plan = {}, { worker = true } = {}) {
  const rx = verifyingReceiver(plan);
  const workers = workerMaker();
  const c = client(rx.server, { worker: worker ? workers.make : null });
  plan.sender = c.sender;
  const [job] = c.sender.add([byteFile('v.bin', bytes)], null, DEST);
  await settle(() => finished(job), 100000);
  return { ...c, job, rx, workers };
}
const of = (log, path) => log.filter(r => r.path === path);
const keyHeader = /^"[0-9a-f]{32}"$/;
const chunkOffsets = requests => requests.filter(r => r.url.includes('/chunk')).map(r => Number(new URL(r.url).searchParams.get('offset')));

test('every chunk carries its SHA-256, finish the file\'s, start and finish the job\'s key; the row says verified', async () => {
  const bytes = randomBytes(2 * CHUNK + 1000);
  const { job, rx } = await sendVerified(bytes);
  assert.equal(job.status, 'done');
  const chunks = of(rx.log, '/api/upload/chunk');
  assert.equal(chunks.length, 3);
  chunks.forEach((c, i) => {
    const part = bytes.subarray(i * CHUNK, Math.min(bytes.length, (i + 1) * CHUNK));
    assert.equal(c.headers['Content-Digest'], 'sha-256=:' + createHash('sha256').update(part).digest('base64') + ':');
  });
  const [start] = of(rx.log, '/api/upload/start');
  const [finish] = of(rx.log, '/api/upload/finish');
  assert.match(start.headers['Idempotency-Key'], keyHeader);
  assert.equal(finish.headers['Idempotency-Key'], start.headers['Idempotency-Key']);
  assert.equal(finish.headers['Repr-Digest'], 'sha-256=:' + createHash('sha256').update(bytes).digest('base64') + ':');
  assert.equal(start.json.restart, undefined);
  assert.equal(job.verified, sha(bytes));
  const row = rowParts(job, en);
  assert.match(row.below, new RegExp('^<button type="button" class="sha"[^>]* title="SHA-256 ' + sha(bytes) + '">Verified <b>' + sha(bytes).slice(0, 8) + '</b>'));
  assert.equal(row.line, '<bdi>OFFICE</bdi> — delivered ✓');
});

test('a delivered row says verified only when the receiver\'s SHA-256 is the page\'s own', async () => {
  const bytes = randomBytes(1000);
  const cases = [
    // [plan, worker, verified, digest headers sent]
    [{}, true, true, true],
    [{ otherSha: 'f'.repeat(64) }, true, false, true],
    [{}, false, false, false]  // no worker in this browser: no digests, the keys all the same
  ];
  for (const [plan, worker, verified, digests] of cases) {
    const { job, rx } = await sendVerified(bytes, plan, { worker });
    assert.equal(job.status, 'done');
    assert.equal(job.verified === sha(bytes), verified);
    assert.equal(rowParts(job, en).below === '', !verified);
    assert.equal('Content-Digest' in of(rx.log, '/api/upload/chunk')[0].headers, digests);
    assert.equal('Repr-Digest' in of(rx.log, '/api/upload/finish')[0].headers, digests);
    assert.match(of(rx.log, '/api/upload/finish')[0].headers['Idempotency-Key'], keyHeader);
  }
});

test('a chunk damaged on the way is sent again; three damaged tries in a row stop the row with a message', async () => {
  const bytes = randomBytes(CHUNK + 500);
  const cases = [
    // [tries damaged at the second chunk, final status, sends of the second chunk]
    [1, 'done', 2],
    [2, 'done', 3],
    [3, 'error', 3]
  ];
  for (const [damaged, want, sends] of cases) {
    const { job, rx } = await sendVerified(bytes, { damage: (off, n) => off === CHUNK && n <= damaged });
    assert.equal(job.status, want, 'damaged ' + damaged);
    assert.equal(of(rx.log, '/api/upload/chunk').filter((c, i) => i > 0).length, sends);
    if (want === 'done') {
      assert.ok(rx.held().equals(bytes));
      assert.equal(job.verified, sha(bytes));
      continue;
    }
    assert.equal(job.offset, CHUNK, 'the row stands where the receiver does');
    const row = rowParts(job, en);
    assert.equal(row.line, esc(en('chunkFailed')));
    assert.match(row.acts, /data-act="resume"/);
    assert.equal(job.lost, false, 'a damaged chunk is not a lost destination: no retry by itself');
  }
});

test('a start that finds bytes there checks they are this file\'s: resume, or start over with restart', async () => {
  const bytes = randomBytes(2 * CHUNK + 3000);
  const other = Buffer.from(bytes.subarray(0, 1500));
  other[700] ^= 0xff;
  const cases = [
    // [held at the start, receiver gives its digest, starts, first chunk's offset, note while sending]
    [bytes.subarray(0, CHUNK), true, 1, CHUNK, 'Resuming from 50%'],
    [bytes.subarray(0, 1500), true, 1, 1500, 'Resuming from 0%'],
    [other, true, 2, 0, 'Different file, starting over'],
    [other, false, 1, 1500, '']  // no digest given: the page goes on, and the file digest decides at finish
  ];
  for (const [held, given, starts, first, note] of cases) {
    const notes = new Set();
    const plan = { held: Buffer.from(held), noPrefixDigest: !given, onChunk: job => notes.add(rowParts(job, en).below) };
    const { job, rx, requests } = await sendVerified(bytes, plan);
    const seen = of(rx.log, '/api/upload/start');
    assert.equal(seen.length, starts, note);
    assert.equal(seen[0].json.restart, undefined);
    if (starts === 2) {
      assert.equal(seen[1].json.restart, true);
      assert.equal(seen[1].headers['Idempotency-Key'], seen[0].headers['Idempotency-Key'], 'the same job, the same key');
    }
    assert.equal(chunkOffsets(requests)[0], first, note);
    assert.deepEqual([...notes], [note], note);
    if (given) {
      assert.equal(job.status, 'done');
      assert.equal(job.verified, sha(bytes));
      assert.ok(rx.held().equals(bytes));
    } else {
      // What the receiver made is not this file: the finish says so, and nothing is named.
      assert.equal(job.status, 'error');
      const row = rowParts(job, en);
      assert.equal(row.line, esc(en('fileDiffers')));
      assert.match(row.acts, /data-act="again">Send again</);
    }
  }
});

test('a file that arrived different offers "Send again", which starts from zero with the same key', async () => {
  const bytes = randomBytes(CHUNK + 10);
  const { sender, job, rx, requests } = await sendVerified(bytes, { otherFile: true });
  assert.equal(job.status, 'error');
  assert.equal(rowParts(job, en).line, esc(en('fileDiffers')));
  assert.equal(rowParts(job, en).acts, '<button type="button" class="small" data-act="again">Send again</button>');
  sender.resume(job);  // what the row's button does
  await settle(() => job.status === 'done', 100000);
  const starts = of(rx.log, '/api/upload/start');
  assert.equal(starts.length, 2);
  assert.equal(starts[1].json.restart, true);
  assert.equal(starts[1].headers['Idempotency-Key'], starts[0].headers['Idempotency-Key']);
  assert.deepEqual(chunkOffsets(requests), [0, CHUNK, 0, CHUNK], 'the whole file went again');
  assert.equal(job.verified, sha(bytes));
});

test('a finish whose answer was lost is asked again with the same key: "done", never an error, nothing sent twice', async () => {
  const bytes = randomBytes(3000);
  const { sender, job, rx } = await sendVerified(bytes, { lostFinish: true });
  // The row waits for the receiver; it does not say the file failed.
  assert.equal(job.status, 'error');
  assert.equal(job.lost, true);
  assert.equal(rowParts(job, en).line, '<bdi>OFFICE</bdi>' + en('finishLost'));
  await sender.retryLost();
  await settle(() => job.status === 'done', 100000);
  const starts = of(rx.log, '/api/upload/start');
  assert.equal(starts.length, 2);
  assert.equal(starts[1].headers['Idempotency-Key'], starts[0].headers['Idempotency-Key']);
  assert.equal(of(rx.log, '/api/upload/chunk').length, 1, 'no byte sent again');
  assert.equal(of(rx.log, '/api/upload/finish').length, 1, 'the receiver answered the start as the finish');
  assert.equal(job.verified, sha(bytes));
  assert.equal(rowParts(job, en).line, '<bdi>OFFICE</bdi> — delivered ✓');
});

// The page's workers with a log of what passes: which worker read which chunk, each advance of a
// file's digest asked for, and (with holdAdvances) the file worker's answers held until let go.
function loggingWorkers(events, { holdAdvances = false } = {}) {
  const maker = workerMaker();
  const held = [];
  let made = 0;
  const make = () => {
    const w = maker.make();
    const me = made++;
    const asked = new Map();
    const answer = w.inner.postMessage;
    w.inner.postMessage = a => {
      const q = asked.get(a.n);
      if (a.bytes) events.push({ read: q.from, by: me });
      if (holdAdvances && q.op === 'advance') held.push(() => answer(a)); else answer(a);
    };
    const post = w.postMessage;
    w.postMessage = (q, handed) => {
      asked.set(q.n, q);
      if (q.op === 'advance') events.push('advance ' + q.from);
      post(q, handed);
    };
    return w;
  };
  return { make, made: () => made, releaseAdvances: () => { while (held.length) held.shift()(); } };
}

const reads = events => events.filter(e => typeof e === 'object').map(e => e.read);

test('the next chunks are read and hashed side by side while the chunk before them is on the wire', async () => {
  const bytes = randomBytes(4 * CHUNK);
  const events = [];
  let release;
  const rx = verifyingReceiver();
  const workers = loggingWorkers(events);
  const { sender } = client((url, o) => {
    if (!url.includes('/chunk')) return rx.server(url, o);
    const off = Number(new URL(url).searchParams.get('offset'));
    events.push('send ' + off);
    // The first chunk's answer waits until this test lets it go.
    if (off > 0) return rx.server(url, o);
    return new Promise(ok => { release = () => { events.push('answer to send 0'); ok(rx.server(url, o)); }; });
  }, { worker: workers.make });
  const [job] = sender.add([byteFile('p.bin', bytes)], null, DEST);
  // The first chunk's answer is held until the two chunks after it have been read and hashed.
  await settle(() => release !== undefined && reads(events).length === 3, 100000);
  // While the first chunk travels, the next two are read and hashed, each by a worker of its
  // own; nothing else happens (the fourth waits until the first is answered).
  assert.equal(events[0].read, 0);
  assert.equal(events[1], 'send 0');
  assert.deepEqual(reads(events.slice(2)).sort((a, b) => a - b), [CHUNK, 2 * CHUNK]);
  assert.notEqual(events[2].by, events[3].by, 'two chunk workers');
  assert.equal(events.length, 4);
  release();
  await settle(() => job.status === 'done', 100000);
  // Once the receiver took the first chunk, its bytes go to the file's digest, and the second
  // chunk, ready, goes at once.
  assert.deepEqual(events.slice(4, 7), ['answer to send 0', 'advance 0', 'send ' + CHUNK]);
  assert.deepEqual(reads(events).sort((a, b) => a - b), [0, CHUNK, 2 * CHUNK, 3 * CHUNK], 'each chunk read once');
  assert.equal(job.verified, sha(bytes));
  assert.equal(workers.made(), 3, 'two workers for the chunks, one for the file\'s digest');
});

// A browser that hashes the file slower than it sends: the row waits for the file's digest once
// two chunks are handed to it and not yet in it, rather than heap up the whole file there.
test('the file\'s digest falling behind holds the sending, a few chunks ahead of it', async () => {
  const bytes = randomBytes(6 * CHUNK + 17);
  const events = [];
  const rx = verifyingReceiver();
  const workers = loggingWorkers(events, { holdAdvances: true });
  const { sender } = client((url, o) => {
    if (url.includes('/chunk')) events.push('send ' + new URL(url).searchParams.get('offset'));
    return rx.server(url, o);
  }, { worker: workers.make });
  const [job] = sender.add([byteFile('slow.bin', bytes)], null, DEST);
  await settle(() => events.includes('advance ' + 2 * CHUNK), 100000);
  for (let i = 0; i < 200; i++) await new Promise(r => setImmediate(r));
  const sent = events.filter(e => typeof e === 'string' && e.startsWith('send '));
  assert.deepEqual(sent, ['send 0', 'send ' + CHUNK, 'send ' + 2 * CHUNK], 'three chunks, then it waits');
  assert.equal(job.status, 'uploading');
  // The digest catching up lets the rest go; the file arrives whole and verified.
  for (let i = 0; job.status !== 'done' && i < 100000; i++) {
    workers.releaseAdvances();
    await new Promise(r => setImmediate(r));
  }
  assert.equal(job.status, 'done');
  assert.equal(job.verified, sha(bytes));
});
