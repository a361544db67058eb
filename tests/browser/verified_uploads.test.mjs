// Every file verified end to end, and made once: the page's digests and keys against a real
// receiver. Every chunk carries the SHA-256 of its body, finish the file's, start and finish the
// job's key; what goes wrong on the way (a changed chunk, a receiver holding another file's start,
// a file that arrived different, a lost answer to finish) ends in a whole file, made once.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import {
  sendingScene, screenshot, sha256, listFiles, openPage, chooseByAddress, rowOf, allDone, lanAddress,
  watchUploads, reprDigest,
} from './support.mjs';

const CHUNK = 4 * 1024 * 1024;
const LAN = '10.251.65.1';
const KEY = /^"[0-9a-f]{32}"$/;

let scene, sender, receiver, browser, files, lan;
before(async () => {
  scene = await sendingScene({ name: 'Alpha' }, { name: 'Office', autoAccept: true });
  ({ sender, receiver, browser, files } = scene);
});
after(async () => {
  await scene?.end();
  lan?.remove?.();
});

// A page of the sender with the receiver chosen, and every upload request it makes.
async function senderPage() {
  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, receiver);
  const seen = await watchUploads(page);
  return { page, seen };
}

const requests = (seen, what) => seen.filter(r => r.path.endsWith('/' + what));
const jobOf = (page, rel) => page.evaluate(r => {
  const j = vq.sender.jobs.filter(x => x.rel === r).at(-1);
  return { status: j.status, note: j.note && j.note.k, key: j.key, id: j.id, verified: j.verified };
}, rel);

// A screenshot in English, then one in Bengali once the page shows `bengali`, then back.
async function screenshotBoth(page, name, bengali) {
  await screenshot(page, name);
  await page.click('#langBtn');
  await page.waitForFunction(text => document.body.innerText.includes(text), bengali);
  await screenshot(page, name + '-bn');
  await page.click('#langBtn');
  await page.waitForFunction(() => vq.state.lang === 'en');
}

// Chunk requests for which decide(offset) is true wait until released; held() resolves at the first.
// With drop, a held chunk never reaches the receiver: one that the page gave up meanwhile (a
// pause aborts it) could otherwise still arrive while the test goes on, and hold the upload.
async function holdChunks(page, decide, { drop = false } = {}) {
  let release, gotOne;
  const released = new Promise(r => { release = r; });
  const first = new Promise(r => { gotOne = r; });
  const handler = async route => {
    if (!decide(Number(new URL(route.request().url()).searchParams.get('offset')))) return route.fallback();
    gotOne();
    await released;
    return (drop ? route.abort() : route.fallback()).catch(() => {});
  };
  await page.route('**/api/upload/chunk*', handler);
  return {
    held: () => first,
    release: async () => { release(); await page.unroute('**/api/upload/chunk*', handler); },
  };
}

function partialFiles() {
  return readdirSync(receiver.receiveDir).filter(n => n.endsWith('.part'));
}

test('a 30 MiB file from a visitor page: every chunk\'s digest right, the SHA-256 the source\'s, verified in the row and the history', async (t) => {
  lan = lanAddress(LAN);
  if (!lan.remove) return t.skip('cannot add a LAN address here: ' + lan.why);
  // The phone opened Office's own address: Office is its destination, the page a visitor's.
  const origin = 'http://' + LAN + ':' + receiver.port;
  const page = await openPage(browser.context, origin);
  assert.equal(await page.evaluate(() => vq.state.isLocal), false);
  await page.waitForFunction(o => vq.state.dest && vq.state.dest.base === o, origin);
  const seen = await watchUploads(page);
  const src = files.file('film.mp4', 30 * 1024 * 1024);
  await page.setInputFiles('#fileInput', src);
  await allDone(page);

  const want = sha256(src);
  assert.equal(sha256(join(receiver.receiveDir, 'film.mp4')), want);
  const chunks = requests(seen, 'chunk');
  assert.deepEqual(chunks.map(c => c.offset), [0, 1, 2, 3, 4, 5, 6, 7].map(i => i * CHUNK));
  for (const c of chunks) assert.equal(c.headers['content-digest'], 'sha-256=:' + c.sha256 + ':', 'chunk at ' + c.offset);
  const [start] = requests(seen, 'start');
  const [finish] = requests(seen, 'finish');
  assert.match(start.headers['idempotency-key'], KEY);
  assert.equal(finish.headers['idempotency-key'], start.headers['idempotency-key']);
  assert.equal(finish.headers['repr-digest'], reprDigest(src));

  const row = rowOf(page, 'film.mp4');
  assert.equal(await row.locator('.meta').textContent(), 'Office — delivered ✓');
  assert.equal(await row.locator('.note').innerText(), 'Verified ' + want.slice(0, 8));
  assert.equal(await row.locator('.sha').getAttribute('title'), 'SHA-256 ' + want);
  // A tap shows the whole digest, another hides it again.
  await row.locator('.sha').click();
  assert.equal(await row.locator('.note').innerText(), 'Verified ' + want);
  await screenshot(page, 'verified-row-open');
  await row.locator('.sha').click();
  assert.equal(await row.locator('.note').innerText(), 'Verified ' + want.slice(0, 8));
  await screenshotBoth(page, 'verified-row', 'যাচাই করা হয়েছে');

  // The receiving PC's own page: the history says the same, with the same digest.
  const local = await openPage(browser.context, receiver.url);
  await local.waitForFunction(() => document.querySelector('#historyList .sha'));
  const entry = local.locator('#historyList .row').first();
  assert.equal(await entry.locator('.name').textContent(), 'film.mp4');
  assert.equal(await entry.locator('.note').innerText(), 'Verified ' + want.slice(0, 8));
  assert.equal(await entry.locator('.sha').getAttribute('title'), 'SHA-256 ' + want);
  await screenshotBoth(local, 'verified-history', 'যাচাই করা হয়েছে');
  await local.close();
  await page.close();
});

test('a chunk changed on its way is sent again and the file arrives whole; changed three times, the row stops and says so', async () => {
  const { page, seen } = await senderPage();
  // The second chunk's body has one byte changed on its way to the receiver, `damage` times.
  let damage = 1;
  await page.route('**/api/upload/chunk*', route => {
    const req = route.request();
    if (Number(new URL(req.url()).searchParams.get('offset')) !== CHUNK || damage === 0) return route.fallback();
    damage--;
    const body = Buffer.from(req.postDataBuffer());
    body[1000] ^= 0x55;
    return route.fallback({ postData: body });
  });
  const src = files.file('inflight.bin', 3 * CHUNK + 777);
  await page.setInputFiles('#fileInput', src);
  await allDone(page);
  assert.equal(sha256(join(receiver.receiveDir, 'inflight.bin')), sha256(src));
  const second = requests(seen, 'chunk').filter(c => c.offset === CHUNK);
  assert.equal(second.length, 2, 'the changed chunk went again, once');
  assert.notEqual(second[0].headers['content-digest'], 'sha-256=:' + second[0].sha256 + ':', 'the first try arrived changed');
  assert.equal(second[1].headers['content-digest'], 'sha-256=:' + second[1].sha256 + ':');
  assert.equal(second[0].headers['content-digest'], second[1].headers['content-digest']);
  assert.equal((await jobOf(page, 'inflight.bin')).verified, sha256(src));

  // Changed on every try: after three the row stops with a message and Resume, and the receiver
  // holds only the chunks that arrived whole.
  damage = 3;
  const broken = files.file('broken.bin', 2 * CHUNK + 5);
  await page.setInputFiles('#fileInput', broken);
  await page.waitForFunction(() => vq.sender.jobs.at(-1).status === 'error');
  assert.equal((await jobOf(page, 'broken.bin')).note, 'chunkFailed');
  const row = rowOf(page, 'broken.bin');
  assert.equal(await row.locator('.meta').textContent(), 'A part of the file kept arriving damaged — check the network, then resume ✗');
  assert.deepEqual(await row.locator('button').allTextContents(), ['Resume']);
  const part = partialFiles().find(n => n.startsWith('broken.bin.'));
  assert.equal(statSync(join(receiver.receiveDir, part)).size, CHUNK);
  assert.equal(requests(seen, 'chunk').filter(c => c.offset === CHUNK).length, 2 + 3);
  await screenshotBoth(page, 'verified-chunk-damaged', 'নষ্ট');
  await row.locator('button', { hasText: 'Resume' }).click();
  await allDone(page);
  assert.equal(sha256(join(receiver.receiveDir, 'broken.bin')), sha256(broken));
  await page.close();
});

test('a file picked again goes on when the receiver holds its first bytes, and starts over when they are another file\'s', async () => {
  const cases = [
    // [file, changed on disk before it is picked again, note while sending, first offset sent again]
    ['same.bin', false, 'Resuming from 33%', CHUNK],
    ['edited.bin', true, 'Different file, starting over', 0],
  ];
  for (const [name, edited, note, resumeAt] of cases) {
    const { page, seen } = await senderPage();
    const path = files.file('again/' + name, 3 * CHUNK);
    // The first pick stops after its first chunk: the receiver keeps 4 MiB.
    const hold = await holdChunks(page, off => off === CHUNK, { drop: true });
    await page.setInputFiles('#fileInput', path);
    await hold.held();
    await rowOf(page, name).locator('button', { hasText: 'Pause' }).click();
    await page.waitForFunction(() => vq.sender.jobs[0].status === 'paused');
    await hold.release();
    const part = partialFiles().find(n => n.startsWith(name + '.'));
    assert.equal(statSync(join(receiver.receiveDir, part)).size, CHUNK, name);
    if (edited) writeFileSync(path, randomBytes(3 * CHUNK));  // same name and size, other bytes

    // Picked again (the tab was lost, say): a new job, the same upload on the receiver.
    const before = seen.length;
    const again = await holdChunks(page, off => off === resumeAt);
    await page.setInputFiles('#fileInput', path);
    await again.held();
    const row = page.locator('#queue .job').first();
    assert.equal(await row.locator('.note').textContent(), note);
    await screenshotBoth(page, 'verified-' + (edited ? 'starting-over' : 'resuming'), edited ? 'অন্য ফাইল' : 'মিলেছে');
    await again.release();
    await page.waitForFunction(() => vq.sender.jobs[1].status === 'done', null, { timeout: 60000 });

    const later = seen.slice(before);
    const starts = requests(later, 'start');
    assert.equal(starts.length, edited ? 2 : 1, name);
    assert.equal(starts[0].json.restart, undefined);
    if (edited) {
      assert.equal(starts[1].json.restart, true);
      assert.equal(starts[1].headers['idempotency-key'], starts[0].headers['idempotency-key']);
    }
    assert.equal(requests(later, 'chunk')[0].offset, resumeAt, name);
    assert.equal(sha256(join(receiver.receiveDir, name)), sha256(path), name);
    assert.equal((await jobOf(page, name)).verified, sha256(path));
    await page.close();
  }
});

test('a file that arrived different says so and offers "Send again", which sends it from its first byte', async () => {
  const { page, seen } = await senderPage();
  // The first finish carries the digest of another file, as a page whose reads went wrong would.
  let lie = true;
  await page.route('**/api/upload/finish*', route => {
    if (!lie) return route.fallback();
    lie = false;
    const headers = { ...route.request().headers(), 'repr-digest': 'sha-256=:' + Buffer.alloc(32, 7).toString('base64') + ':' };
    return route.fallback({ headers });
  });
  const src = files.file('differs.bin', CHUNK + 4321);
  await page.setInputFiles('#fileInput', src);
  await page.waitForFunction(() => vq.sender.jobs[0].status === 'error');
  const row = rowOf(page, 'differs.bin');
  assert.equal(await row.locator('.meta').textContent(), 'The file that arrived differs from this one ✗');
  assert.deepEqual(await row.locator('button').allTextContents(), ['Send again']);
  assert.ok(!listFiles(receiver.receiveDir).includes('differs.bin'), 'nothing is named');
  await screenshotBoth(page, 'verified-file-differs', 'মেলেনি');

  await row.locator('button', { hasText: 'Send again' }).click();
  await allDone(page);
  assert.equal(sha256(join(receiver.receiveDir, 'differs.bin')), sha256(src));
  const starts = requests(seen, 'start');
  assert.equal(starts.length, 2);
  assert.equal(starts[1].json.restart, true);
  assert.equal(starts[1].headers['idempotency-key'], starts[0].headers['idempotency-key']);
  assert.deepEqual(requests(seen, 'chunk').map(c => c.offset), [0, CHUNK, 0, CHUNK]);
  assert.equal((await jobOf(page, 'differs.bin')).verified, sha256(src));
  await page.close();
});

test('a finish whose answer is lost ends "done" with one file; a second send on purpose still makes "name (1)"', async () => {
  const { page, seen } = await senderPage();
  // The receiver does the finish, the page gets no answer. While the row is looked at, the
  // receiver's "/api/info" goes unanswered too, so the page's retry waits.
  let lose = true, infoDown = true, lost = 0;
  await page.route('**/api/upload/finish*', async route => {
    if (!lose) return route.fallback();
    lose = false;
    lost++;
    await route.fetch();
    return route.abort('connectionreset');
  });
  await page.route('http://127.0.0.1:' + receiver.port + '/api/info', route => (infoDown ? route.abort() : route.fallback()));
  const src = files.file('once.bin', CHUNK + 99);
  await page.setInputFiles('#fileInput', src);
  await page.waitForFunction(() => vq.sender.jobs[0].note && vq.sender.jobs[0].note.k === 'finishLost');
  assert.equal(lost, 1);
  assert.deepEqual(listFiles(receiver.receiveDir).filter(n => n.startsWith('once')), ['once.bin'], 'the file is there');
  const row = rowOf(page, 'once.bin');
  assert.equal(await row.locator('.meta').textContent(), '127.0.0.1:' + receiver.port + ' — checking that it arrived…');
  await screenshotBoth(page, 'verified-finish-lost', 'পৌঁছেছে কিনা');

  // The row is a lost one ("error" to the page's queue): it goes on by itself once the receiver
  // answers, without a click.
  infoDown = false;
  await page.waitForFunction(() => vq.sender.jobs[0].status === 'done', null, { timeout: 30000 });
  assert.deepEqual(listFiles(receiver.receiveDir).filter(n => n.startsWith('once')), ['once.bin'], 'made once');
  const starts = requests(seen, 'start');
  assert.equal(starts.length, 2);
  assert.equal(starts[1].headers['idempotency-key'], starts[0].headers['idempotency-key']);
  assert.equal(requests(seen, 'chunk').length, 2, 'nothing sent again');
  assert.equal(requests(seen, 'finish').length, 0, 'the start with the key was answered "done"');
  assert.equal((await jobOf(page, 'once.bin')).verified, sha256(src));
  assert.equal(await row.locator('.meta').textContent(), '127.0.0.1:' + receiver.port + ' — delivered ✓');

  // Picked again on purpose: a new job with a new key, and a second copy as always.
  await page.setInputFiles('#fileInput', src);
  await allDone(page);
  assert.deepEqual(listFiles(receiver.receiveDir).filter(n => n.startsWith('once')), ['once (1).bin', 'once.bin']);
  const keys = await page.evaluate(() => vq.sender.jobs.map(j => j.key));
  assert.notEqual(keys[0], keys[1]);
  await page.close();
});
