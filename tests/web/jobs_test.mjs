// The sending client with jobs, against a fake receiver of jobs: one start for a folder, puts for
// small files with their bound in flight, chunks for big ones, resume from the start's reply,
// resyncs, damaged and lost puts, pause, resume and cancel of a job, its approval waited for
// through its status, refusals, and the browser's storage that makes a folder picked again after
// a reload the same job.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes, webcrypto } from 'node:crypto';
import { settle, workerMaker } from './worker_support.mjs';
import { jobReceiver, BASE } from './job_receiver.mjs';

globalThis.crypto ??= webcrypto;
const { Sender, CHUNK } = await import('../../src/web/page/sender.mjs');
const { PUT_PARALLEL, BIG_PARALLEL, PUT_MAX } = await import('../../src/web/page/jobsend.mjs');
const { Hasher } = await import('../../src/web/page/hashing.mjs');
const { STORE_KEY, signatureOf, remember } = await import('../../src/web/page/jobstore.mjs');
const { jobRowParts } = await import('../../src/web/page/queue.mjs');
const { text } = await import('../../src/web/page/strings.mjs');
const { esc } = await import('../../src/web/page/format.mjs');

const DEST = { name: 'OFFICE', base: BASE };
const SENDER_ID = 'dev-jobs';
const en = k => text('en', k);
const sha = b => createHash('sha256').update(b).digest('hex');
const b64 = b => createHash('sha256').update(b).digest('base64');
const ROUNDS = 400000;

// A file of real bytes picked from a folder (its path below the pick, its time of last change).
// Sent whole, it is its own body: start, end and data say what it holds, as a slice's do.
function pickedFile(rel, bytes, modified = 1700000000000) {
  return {
    name: rel.slice(rel.lastIndexOf('/') + 1), size: bytes.length, webkitRelativePath: rel, lastModified: modified,
    start: 0, end: bytes.length, data: bytes,
    slice(start, end) {
      end = Math.min(end, bytes.length);
      return { start, end, data: bytes.subarray(start, end) };
    }
  };
}
const folder = tree => Object.entries(tree).map(([rel, bytes]) => pickedFile(rel, bytes));

// A browser's storage of one origin, kept across "reloads" (new Senders given the same one).
function storage() {
  const m = new Map();
  return { get: k => (m.has(k) ? m.get(k) : null), set: (k, v) => m.set(k, v), map: m };
}

// A sending client whose requests go to the fake receiver; waits pass at once. digests: with the
// page's hash workers (real SHA-256 in a worker's context), else without, as a browser that has none.
function client(rx, { store = storage(), digests = true } = {}) {
  const hasher = new Hasher(digests ? workerMaker().make : () => { throw new ReferenceError('Worker is not defined'); });
  const sender = new Sender({
    io: { fetch: rx.server, sleep: () => new Promise(r => setImmediate(r)), now: () => performance.now(), isHidden: () => false },
    hasher,
    identity: () => ({ senderName: 'Rina', senderId: SENDER_ID }),
    storage: store,
  });
  return { sender, store };
}
const ended = job => !['waiting', 'uploading', 'pending'].includes(job.status);
const stored = store => JSON.parse(store.get(STORE_KEY) || '[]');
const key = job => '"' + job.key + '"';
const offsets = (rx, path, rel) => rx.of(path).filter(r => rx.uploads.get(r.query.get('id')).rel === rel)
  .map(r => Number(r.query.get('offset')));

// A folder of small files (one empty, one of exactly CHUNK bytes), a photo of exactly PUT_MAX
// bytes (more than a chunk, still one put) and two big ones.
function trip(smalls = 40) {
  const tree = {};
  for (let i = 0; i < smalls; i++) tree['Trip/day ' + (i % 3) + '/p' + String(i).padStart(3, '0') + '.jpg'] = randomBytes(i * 97);
  tree['Trip/edge.bin'] = randomBytes(CHUNK);
  tree['Trip/photo.heic'] = randomBytes(PUT_MAX);
  tree['Trip/big/film.mkv'] = randomBytes(2 * CHUNK + 5);
  tree['Trip/big/clip.mov'] = randomBytes(PUT_MAX + 100);
  return tree;
}

test('a folder is one start naming every file; small files go in one put each, big ones in chunks; all arrive whole', async () => {
  const tree = trip();
  // Answers take a while, as a network's do, so that the puts overlap.
  const rx = jobReceiver({ turns: 30 });
  const { sender, store } = client(rx);
  const [job] = sender.add(folder(tree), null, DEST, { folder: true });
  assert.equal(sender.jobs.length, 1, 'one row');
  assert.equal(job.name, 'Trip');
  assert.deepEqual(stored(store).map(j => [j.key, j.base, j.destName, j.name]), [[job.key, BASE, 'OFFICE', 'Trip']]);
  await settle(() => ended(job), ROUNDS);
  assert.equal(job.status, 'done');

  const rels = Object.keys(tree).sort();
  const [start, ...more] = rx.of('/api/job/start');
  assert.equal(more.length, 0, 'one start');
  assert.deepEqual(start.json, { name: 'Trip', senderName: 'Rina', senderId: SENDER_ID,
    files: rels.map(r => ({ relPath: r, size: tree[r].length })) });
  assert.equal(start.headers['Idempotency-Key'], key(job));
  assert.equal(start.headers['Content-Type'], 'application/json');
  assert.deepEqual(rx.of('/api/upload/start').concat(rx.of('/api/upload/status'), rx.of('/api/job/status')), [],
    'nothing to ask: no file was there and the job needed no approval');

  const small = rels.filter(r => tree[r].length <= PUT_MAX);
  const big = rels.filter(r => tree[r].length > PUT_MAX);
  const puts = rx.of('/api/upload/put');
  assert.deepEqual(puts.map(p => rx.uploads.get(p.query.get('id')).rel).sort(), small, 'one put per small file');
  for (const p of puts) {
    const bytes = tree[rx.uploads.get(p.query.get('id')).rel];
    assert.equal(p.query.get('offset'), '0');
    assert.equal(p.bytes, bytes.length);
    assert.equal(p.headers['Content-Digest'], 'sha-256=:' + b64(bytes) + ':');
    assert.equal(p.headers['Repr-Digest'], p.headers['Content-Digest'], 'the body is the whole file');
    assert.equal(p.headers['Idempotency-Key'], key(job));
  }
  for (const r of big) {
    assert.deepEqual(offsets(rx, '/api/upload/chunk', r), Array.from({ length: Math.ceil(tree[r].length / CHUNK) }, (_, i) => i * CHUNK));
    const [finish] = rx.of('/api/upload/finish').filter(f => rx.uploads.get(f.query.get('id')).rel === r);
    assert.equal(finish.headers['Idempotency-Key'], key(job));
    assert.equal(finish.headers['Repr-Digest'], 'sha-256=:' + b64(tree[r]) + ':');
  }
  assert.equal(rx.inFlight.maxPuts, PUT_PARALLEL, 'puts in flight reach their bound, never more');
  assert.ok(rx.inFlight.maxBigs <= BIG_PARALLEL);
  assert.deepEqual([...rx.made].sort(), rels, 'every file made once');
  for (const r of rels) assert.ok(rx.bytesOf(r).equals(tree[r]), r);
  assert.deepEqual([job.done, job.count, job.sent, job.total, job.verified],
    [rels.length, rels.length, job.total, Object.values(tree).reduce((n, b) => n + b.length, 0), rels.length]);
  assert.deepEqual(stored(store), [], 'a finished job is forgotten');
  assert.deepEqual([job.ahead.size, job.aheadBytes], [0, 0], 'what was read ahead went with its put');
  assert.equal(jobRowParts(job, en).line, '<bdi>OFFICE</bdi> — delivered ✓ · 44 files · ' + esc(jobRowParts(job, en).size));
});

test('the bound of puts in flight is the one set', async () => {
  for (const parallel of [1, 3, 6]) {
    const tree = {};
    for (let i = 0; i < 30; i++) tree['F/' + i + '.txt'] = randomBytes(50);
    const rx = jobReceiver();
    const { sender } = client(rx, { digests: false });
    sender.parallel = parallel;
    const [job] = sender.add(folder(tree), null, DEST, { folder: true });
    await settle(() => ended(job), ROUNDS);
    assert.equal(job.status, 'done');
    assert.equal(rx.inFlight.maxPuts, parallel, 'bound ' + parallel);
    assert.equal(rx.made.length, 30);
    assert.equal('Content-Digest' in rx.of('/api/upload/put')[0].headers, false, 'no digests without the workers');
  }
});

// The receiver holds, under the job's key: a.txt done; b.bin's first 1000 bytes; c.bin 500 bytes
// of another file; the first chunk of big.bin; nothing of d.txt.
test('a job started again goes on from the start\'s reply: done files skipped, partial ones after the prefix check', async () => {
  const tree = { 'Trip/a.txt': randomBytes(800), 'Trip/b.bin': randomBytes(3000), 'Trip/c.bin': randomBytes(2000),
    'Trip/big.bin': randomBytes(PUT_MAX + 3000), 'Trip/d.txt': randomBytes(10) };
  const files = folder(tree);
  const rels = Object.keys(tree).sort();
  const store = storage();
  const jobKey = 'c0'.repeat(16);
  const sig = signatureOf(rels.map(r => ({ rel: r, size: tree[r].length, modified: 1700000000000 })));
  remember(store, { key: jobKey, base: BASE, destName: 'OFFICE', name: 'Trip', sig }, Date.now());
  const rx = jobReceiver();
  rx.arrived(SENDER_ID, jobKey, 'Trip/a.txt', 800, tree['Trip/a.txt']);
  rx.hold(SENDER_ID, 'Trip/b.bin', 3000, tree['Trip/b.bin'].subarray(0, 1000));
  rx.hold(SENDER_ID, 'Trip/c.bin', 2000, randomBytes(500));
  rx.hold(SENDER_ID, 'Trip/big.bin', PUT_MAX + 3000, tree['Trip/big.bin'].subarray(0, CHUNK));
  const { sender } = client(rx, { store });
  const [job] = sender.add(files, null, DEST, { folder: true });
  assert.equal(job.key, jobKey, 'the same folder for the same PC is the remembered job');
  await settle(() => ended(job), ROUNDS);
  assert.equal(job.status, 'done');

  const starts = rel => rx.of('/api/upload/start').filter(r => r.json.relPath === rel).map(r => !!r.json.restart);
  const cases = [
    // [file, per-file starts (restart or not), put offsets, chunk offsets]
    ['Trip/a.txt', [], [], []],
    ['Trip/b.bin', [false], [1000], []],
    ['Trip/c.bin', [false, true], [0], []],
    ['Trip/big.bin', [false], [], [CHUNK, 2 * CHUNK]],
    ['Trip/d.txt', [], [0], []],
  ];
  for (const [rel, st, puts, chunks] of cases) {
    assert.deepEqual(starts(rel), st, rel + ' starts');
    assert.deepEqual(offsets(rx, '/api/upload/put', rel), puts, rel + ' puts');
    assert.deepEqual(offsets(rx, '/api/upload/chunk', rel), chunks, rel + ' chunks');
  }
  for (const r of rx.of('/api/upload/start')) assert.equal(r.headers['Idempotency-Key'], '"' + jobKey + '"');
  const bPut = rx.of('/api/upload/put').find(p => offsets(rx, '/api/upload/put', 'Trip/b.bin').length && rx.uploads.get(p.query.get('id')).rel === 'Trip/b.bin');
  assert.equal(bPut.bytes, 2000, 'the rest of b.bin');
  assert.equal(bPut.headers['Content-Digest'], 'sha-256=:' + b64(tree['Trip/b.bin'].subarray(1000)) + ':');
  assert.equal(bPut.headers['Repr-Digest'], 'sha-256=:' + b64(tree['Trip/b.bin']) + ':');
  assert.deepEqual([...rx.made].sort(), rels.filter(r => r !== 'Trip/a.txt'));
  for (const r of rels.filter(r => r !== 'Trip/a.txt')) assert.ok(rx.bytesOf(r).equals(tree[r]), r);
  assert.deepEqual([job.done, job.verified], [5, 4], 'a.txt arrived earlier: its digest was not checked by this page');
});

test('a put answered "resync", damaged on the way or left without a reply: the file arrives once', async () => {
  const bytes = randomBytes(1500);
  const cases = [
    // [what happens to x.bin's puts, job status, offsets of x.bin's puts, files made of x.bin, note]
    ['resync', (n, put) => (n === 1 ? 'resync' : undefined), 'done', [0, 700], 1, null],
    ['damaged once', n => (n === 1 ? 'damage' : undefined), 'done', [0, 0], 1, null],
    ['damaged twice', n => (n <= 2 ? 'damage' : undefined), 'done', [0, 0, 0], 1, null],
    ['damaged three times', () => 'damage', 'error', [0, 0, 0], 0, 'chunkFailed'],
    ['reply lost once', n => (n === 1 ? 'lose' : undefined), 'done', [0, 0], 1, null],
  ];
  for (const [why, onX, status, puts, made, note] of cases) {
    const tree = { 'D/w.txt': randomBytes(40), 'D/x.bin': bytes, 'D/y.txt': randomBytes(60) };
    const rx = jobReceiver({ onPut: (rel, n, put) => (rel === 'D/x.bin' ? onX(n, put) : undefined),
      resyncTo: () => bytes.subarray(0, 700) });
    const { sender } = client(rx);
    const [job] = sender.add(folder(tree), null, DEST, { folder: true });
    await settle(() => ended(job), ROUNDS);
    assert.equal(job.status, status, why);
    assert.deepEqual(offsets(rx, '/api/upload/put', 'D/x.bin'), puts, why);
    assert.equal(rx.made.filter(r => r === 'D/x.bin').length, made, why);
    for (const p of rx.of('/api/upload/put')) assert.equal(p.headers['Idempotency-Key'], key(job), why + ': the same key');
    if (made) assert.ok(rx.bytesOf('D/x.bin').equals(bytes), why);
    assert.equal(job.note ? job.note.k : null, note, why);
    if (note) {
      const row = jobRowParts(job, en);
      assert.equal(row.line, esc(en(note)), why);
      assert.deepEqual([...row.acts.matchAll(/data-act="([a-z]+)"/g)].map(m => m[1]), ['resume', 'files'], why);
      assert.equal(job.lost, false, why + ': not a lost destination');
    }
  }
});

test('a put without a reply, and the receiver gone: the job waits for it; the start then says the file arrived', async () => {
  const tree = { 'L/a.txt': randomBytes(300), 'L/b.txt': randomBytes(400) };
  // a.txt is made, then its reply is lost and the receiver stops answering.
  const plan = { onPut: rel => (rel === 'L/a.txt' ? (plan.down = true, 'lose') : undefined) };
  const rx = jobReceiver(plan);
  const { sender } = client(rx);
  sender.parallel = 1;
  const [job] = sender.add(folder(tree), null, DEST, { folder: true });
  await settle(() => ended(job), ROUNDS);
  assert.deepEqual([job.status, job.lost], ['error', true]);
  const putsWhileDown = rx.of('/api/upload/put').length;
  assert.equal(putsWhileDown, 2, 'asked once more at once, then it waits');
  await sender.retryLost();  // still down: nothing
  assert.equal(job.status, 'error');
  plan.down = false;
  await sender.retryLost();
  await settle(() => ended(job), ROUNDS);
  assert.equal(job.status, 'done');
  assert.deepEqual(rx.of('/api/job/start').map(s => s.headers['Idempotency-Key']), [key(job), key(job)]);
  assert.deepEqual(offsets(rx, '/api/upload/put', 'L/a.txt'), [0, 0],
    'the put and the one asked again while the receiver was gone; none once the start said it arrived');
  assert.deepEqual([...rx.made].sort(), ['L/a.txt', 'L/b.txt'], 'nothing doubled');
  assert.deepEqual([job.done, job.sent], [2, 700]);
});

test('a big file\'s chunk damaged on the way is sent again; its finish without a reply is asked again with the same key', async () => {
  const bytes = randomBytes(2 * CHUNK + 9);
  let finishes = 0;
  const rx = jobReceiver({ onChunk: (rel, offset, n) => (offset === CHUNK && n === 1 ? 'damage' : undefined),
    onFinish: () => (++finishes === 1 ? 'lose' : undefined) });
  const { sender } = client(rx);
  const [job] = sender.add(folder({ 'B/big.bin': bytes, 'B/small.txt': randomBytes(9) }), null, DEST, { folder: true });
  await settle(() => ended(job), ROUNDS);
  assert.equal(job.status, 'done');
  assert.deepEqual(offsets(rx, '/api/upload/chunk', 'B/big.bin'), [0, CHUNK, CHUNK, 2 * CHUNK]);
  const fins = rx.of('/api/upload/finish');
  assert.equal(fins.length, 2);
  assert.deepEqual(fins.map(f => f.headers['Idempotency-Key']), [key(job), key(job)]);
  assert.equal(rx.made.filter(r => r === 'B/big.bin').length, 1, 'made once');
  assert.ok(rx.bytesOf('B/big.bin').equals(bytes));
  assert.equal(job.verified, 2, 'the answer to the finish asked again carries the same SHA-256');
});

test('pause, resume and cancel act on the whole job', async () => {
  const tree = {};
  for (let i = 0; i < 12; i++) tree['P/' + i + '.txt'] = randomBytes(100 + i);
  let holding = true;
  const rx = jobReceiver({ onPut: () => (holding ? 'hold' : undefined) });
  const { sender, store } = client(rx);
  const [job] = sender.add(folder(tree), null, DEST, { folder: true });
  await settle(() => rx.held.length === PUT_PARALLEL, ROUNDS);
  sender.pause(job);
  await settle(() => ended(job), ROUNDS);
  assert.equal(job.status, 'paused');
  assert.equal(job.aborts.size, 0, 'every put under way was aborted');
  assert.deepEqual([job.ahead.size, job.aheadBytes], [0, 0], 'nothing read ahead is kept by a paused job');
  assert.equal(rx.made.length, 0);
  assert.equal(jobRowParts(job, en).line, 'Paused 0% — can resume · 0 of 12 files');
  assert.equal(stored(store).length, 1, 'a paused job is remembered');
  holding = false;
  sender.resume(job);
  await settle(() => ended(job), ROUNDS);
  assert.equal(job.status, 'done');
  assert.equal(rx.of('/api/job/start').length, 2, 'a resume asks where the job stands');
  assert.equal(rx.made.length, 12);

  holding = true;
  const [other] = sender.add(folder({ 'Q/a.txt': randomBytes(5), 'Q/b.txt': randomBytes(6) }), null, DEST, { folder: true });
  await settle(() => rx.held.length > PUT_PARALLEL, ROUNDS);
  sender.cancel(other);
  assert.equal(other.status, 'cancelled');
  await settle(() => rx.jobs.get(other.id).status === 'cancelled', ROUNDS);
  assert.equal(rx.of('/api/job/cancel').length, 1);
  assert.equal(rx.of('/api/job/cancel')[0].query.get('id'), other.id);
  assert.equal(rx.jobs.get(other.id).status, 'cancelled');
  const row = jobRowParts(other, en);
  assert.deepEqual([row.line, row.pct], ['Cancelled', 0]);
  assert.deepEqual(stored(store), [], 'a cancelled job is forgotten');
});

test('a job waits for its approval through the job\'s status and ends the way the receiver decides', async () => {
  const cases = [
    // [status at each poll, final status, polls, puts]
    [n => (n < 3 ? 'pending' : 'approved'), 'done', 3, 2],
    [n => (n < 2 ? 'pending' : 'rejected'), 'rejected', 2, 0],
    [() => 'expired', 'expired', 1, 0],
    [() => 'pending', 'expired', 87, 0],  // the page's own limit: after 130 s of waiting
  ];
  for (const [status, want, polls, puts] of cases) {
    const rx = jobReceiver({ approval: 'pending', status });
    const { sender } = client(rx, { digests: false });
    const [job] = sender.add(folder({ 'A/1.txt': randomBytes(3), 'A/2.txt': randomBytes(4) }), null, DEST, { folder: true });
    await settle(() => job.status === 'pending', ROUNDS);
    assert.equal(jobRowParts(job, en).line, '<bdi>OFFICE</bdi> — waiting for approval on that PC…');
    await settle(() => ended(job), ROUNDS);
    assert.equal(job.status, want);
    assert.equal(rx.of('/api/job/status').length, polls, want);
    assert.ok(rx.of('/api/job/status').every(r => r.query.get('id') === job.id));
    assert.equal(rx.of('/api/upload/status').length, 0, 'no file\'s own status is asked');
    assert.equal(rx.of('/api/upload/put').length, puts, want);
    if (want !== 'done') {
      assert.deepEqual([...jobRowParts(job, en).acts.matchAll(/data-act="([a-z]+)"/g)].map(m => m[1]), ['resume', 'files']);
    }
  }
  // Cancelled while it waits: the receiver is told, nothing is sent. Paused while it waits: the
  // row shows the wait, then stops once approved, before any file goes.
  for (const act of ['cancel', 'pause']) {
    let polls = 0;
    const rx = jobReceiver({ approval: 'pending', status: () => (++polls < 3 ? 'pending' : 'approved') });
    const { sender } = client(rx, { digests: false });
    const [job] = sender.add(folder({ 'W/1.txt': randomBytes(3), 'W/2.txt': randomBytes(4) }), null, DEST, { folder: true });
    await settle(() => job.status === 'pending', ROUNDS);
    sender[act](job);
    await settle(() => ended(job) && job.status !== 'pending', ROUNDS);
    assert.equal(job.status, act === 'cancel' ? 'cancelled' : 'paused', act);
    assert.equal(rx.of('/api/upload/put').length, 0, act);
    assert.equal(rx.of('/api/job/cancel').length, act === 'cancel' ? 1 : 0, act);
  }
  // Resume of a rejected job asks the receiving user again.
  let polls = 0;
  const rx = jobReceiver({ approval: 'pending', status: () => (++polls < 2 ? 'pending' : polls === 2 ? 'rejected' : 'approved') });
  const { sender } = client(rx, { digests: false });
  const [job] = sender.add(folder({ 'R/1.txt': randomBytes(3), 'R/2.txt': randomBytes(3) }), null, DEST, { folder: true });
  await settle(() => ended(job), ROUNDS);
  assert.equal(job.status, 'rejected');
  sender.resume(job);
  await settle(() => ended(job), ROUNDS);
  assert.equal(job.status, 'done');
  assert.equal(rx.of('/api/job/start').length, 2);
});

test('a start refused ends the job in error, saying why where the page can tell', async () => {
  const cases = [
    // [refusal, note, line]
    [413, 'tooManyFiles', esc(STR_EN('tooManyFiles'))],
    [507, 'noRoomThere', esc(STR_EN('noRoomThere'))],
    [429, null, esc(STR_EN('error'))],
  ];
  for (const [code, note, line] of cases) {
    const rx = jobReceiver({ startStatus: code });
    const { sender } = client(rx, { digests: false });
    const [job] = sender.add(folder({ 'S/1.txt': randomBytes(3), 'S/2.txt': randomBytes(3) }), null, DEST, { folder: true });
    await settle(() => ended(job), ROUNDS);
    assert.deepEqual([job.status, job.note ? job.note.k : null, job.lost], ['error', note, false], String(code));
    assert.equal(jobRowParts(job, en).line, line, String(code));
    assert.equal(rx.of('/api/upload/put').length, 0);
  }
});
function STR_EN(k) { return en(k); }

test('which picks are jobs: a folder or two files and more; a single file keeps its own row and protocol', async () => {
  const cases = [
    // [files, rels, opts, rows, kind, name]
    [[pickedFile('one.txt', randomBytes(5))], null, {}, 1, undefined, undefined],
    [[pickedFile('a.txt', randomBytes(5)), pickedFile('b.txt', randomBytes(6))], null, {}, 1, 'job', ''],
    [[pickedFile('Solo/only.txt', randomBytes(5))], null, { folder: true }, 1, 'job', 'Solo'],
    [[pickedFile('x.txt', randomBytes(5)), pickedFile('y.txt', randomBytes(5))], ['Album/x.txt', 'Album/sub/y.txt'], { folder: true }, 1, 'job', 'Album'],
    [[pickedFile('x.txt', randomBytes(5)), pickedFile('y.txt', randomBytes(5))], ['Album/x.txt', 'y.txt'], {}, 1, 'job', ''],
  ];
  for (const [files, rels, opts, rows, kind, name] of cases) {
    const rx = jobReceiver();
    const { sender } = client(rx, { digests: false });
    const added = sender.add(files, rels, DEST, opts);
    assert.equal(added.length, rows);
    assert.equal(added[0].kind, kind);
    await settle(() => ended(added[0]), ROUNDS);
    if (kind === 'job') {
      assert.equal(added[0].name, name);
      assert.equal(rx.of('/api/job/start').length, 1);
      assert.equal(rx.of('/api/upload/start').length, 0);
      assert.equal(jobRowParts(added[0], en).name, name ? '<bdi>' + name + '</bdi>' : files.length + ' files');
    } else {
      assert.equal(rx.of('/api/job/start').length, 0, 'a single file is not a job');
    }
  }
});

test('a folder picked again after a reload is the same job: what arrived is not sent again; a finished one goes again', async () => {
  const tree = {};
  for (let i = 0; i < 10; i++) tree['Re/' + i + '.txt'] = randomBytes(200 + i);
  const store = storage();
  // The first page sends four files, then is reloaded while the others are under way.
  let holding = n => n > 4;
  let count = 0;
  const rx = jobReceiver({ onPut: () => (holding(++count) ? 'hold' : undefined) });
  const first = client(rx, { store });
  first.sender.parallel = 1;
  const [job1] = first.sender.add(folder(tree), null, DEST, { folder: true });
  await settle(() => rx.held.length === 1, ROUNDS);
  assert.equal(rx.made.length, 4);
  const remembered = stored(store);
  assert.deepEqual(remembered.map(j => [j.key, j.base, j.destName, j.name]), [[job1.key, BASE, 'OFFICE', 'Re']]);
  assert.match(remembered[0].sig, /^10:[0-9a-f]{16}$/);

  // A new page (the same storage), the same folder picked again: new File objects of the same
  // paths, sizes and times.
  holding = () => false;
  const second = client(rx, { store });
  const [job2] = second.sender.add(folder(tree), null, DEST, { folder: true });
  assert.equal(job2.key, job1.key);
  await settle(() => ended(job2), ROUNDS);
  assert.equal(job2.status, 'done');
  assert.deepEqual([...rx.made].sort(), Object.keys(tree).sort(), 'nothing lost, nothing doubled');
  assert.deepEqual(stored(store), []);

  // Finished and forgotten: picked again, it is a job of its own and goes again, as a file does.
  const [job3] = second.sender.add(folder(tree), null, DEST, { folder: true });
  assert.notEqual(job3.key, job1.key);
  await settle(() => ended(job3), ROUNDS);
  assert.equal(rx.made.length, 20);

  // Another folder, a file changed since, or another PC: another job.
  const changed = folder(tree);
  changed[3] = pickedFile(changed[3].webkitRelativePath, randomBytes(203), 1800000000000);
  holding = () => true;
  const third = client(rx, { store });
  const [a] = third.sender.add(folder(tree), null, DEST, { folder: true });
  const [b] = third.sender.add(changed, null, DEST, { folder: true });
  const [c] = third.sender.add(folder(tree), null, { name: 'DESK', base: 'http://desk.test:8765' }, { folder: true });
  const [d] = third.sender.add(folder(tree), null, DEST, { folder: true });
  assert.equal(new Set([a.key, b.key, c.key, d.key]).size, 4, 'the same folder twice on one page is two jobs');
  assert.equal(stored(store).length, 4);
});
