// A folder as one job, from a sender's page to a PC that asks its user: approved once on that
// PC's page, every file arriving whole; the files' lists on demand on both pages, drawn only
// where they are seen; the page's element count staying small for a folder of thousands of
// files; and a reload of the sending page half-way, the folder picked again: nothing lost,
// nothing doubled.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  startCopy, openBrowser, screenshot, tempFiles, sha256, listFiles, until, openPage, chooseByAddress, allDone,
} from './support.mjs';

const CHUNK = 4 * 1024 * 1024;

let sender, receiver, browser, files, local, jobs;
before(async () => {
  sender = await startCopy({ name: 'Alpha' });
  receiver = await startCopy({ name: 'Office' });
  browser = await openBrowser();
  files = tempFiles();
  // Whether this program takes jobs at all: a program without the job routes answers 404.
  jobs = (await fetch(receiver.url + '/api/job/status?id=0')).headers.get('content-type')?.includes('json');
  local = await openPage(browser.context, receiver.url);
});
after(async () => {
  await browser?.close();
  await sender?.stop();
  await receiver?.stop();
  files?.remove();
});
const NO_JOBS = 'this build of the program has no job routes';

// A folder of n small files in sub-folders, and the big ones given; their paths below the pick.
function makeFolder(top, n, big = []) {
  const rels = [];
  for (let i = 0; i < n; i++) {
    const rel = top + '/d' + (i % 7) + '/f' + String(i).padStart(4, '0') + '.txt';
    files.file('pick/' + rel, 200 + (i * 37) % 3000);
    rels.push(rel);
  }
  for (const [name, size] of big) {
    files.file('pick/' + top + '/' + name, size);
    rels.push(top + '/' + name);
  }
  return rels.sort();
}

async function senderPage() {
  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, receiver);
  return page;
}

const nodes = page => page.evaluate(() => document.getElementsByTagName('*').length);
const jobCard = () => local.locator('#pendingList .pending.job');

function assertArrived(rels) {
  const got = listFiles(receiver.receiveDir).filter(r => r.startsWith(rels[0].split('/')[0] + '/'));
  assert.deepEqual(got, rels, 'every file, each once, under its own name');
  for (const rel of rels) assert.equal(sha256(join(receiver.receiveDir, rel)), sha256(join(files.dir, 'pick', rel)), rel);
}

test('a folder of 500 small files and 2 big ones: one card, approved once, every file whole', async (t) => {
  if (!jobs) return t.skip(NO_JOBS);
  const rels = makeFolder('Trip 2024', 500, [['film.mkv', 2 * CHUNK + 77], ['clip.mov', 2 * CHUNK + 1]]);
  const page = await senderPage();
  const requests = [];
  page.on('request', r => { if (/\/api\/(job|upload)\//.test(r.url())) requests.push(new URL(r.url()).pathname); });
  await page.setInputFiles('#folderInput', join(files.dir, 'pick', 'Trip 2024'));
  await page.waitForFunction(() => vq.sender.jobs[0]?.status === 'pending');
  assert.equal(await page.locator('#queue .job .name').textContent(), 'Trip 2024');
  assert.equal(await page.locator('#queue .job .meta').textContent(),
    '127.0.0.1:' + receiver.port + ' — waiting for approval on that PC…');

  // One card for the whole folder, its files on demand.
  await until(async () => await jobCard().count() === 1, 'the job\'s card');
  assert.equal(await local.locator('#pendingList .pending').count(), 1, 'one card, not one per file');
  assert.match(await jobCard().locator('.meta').textContent(),
    /^Alpha \(127\.0\.0\.1\) wants to send the folder Trip 2024: 502 files, 1[0-9]\.\d MB$/);
  await jobCard().locator('button[data-act="files"]').click();
  const rows = jobCard().locator('.vrow');
  await until(async () => (await rows.first().locator('.vname').textContent()) === rels[0], 'the first page of the files');
  const drawn = await rows.count();
  assert.ok(drawn > 5 && drawn < 40, 'only the rows in view are drawn: ' + drawn);
  await jobCard().locator('.vlist').evaluate(el => { el.scrollTop = el.scrollHeight; });
  await until(async () => (await rows.last().locator('.vname').textContent()) === rels.at(-1), 'the last file, scrolled to');
  await screenshot(local, 'local-pending-job');

  await jobCard().locator('button[data-act="approve"]').click();
  await allDone(page, 120000);
  assertArrived(rels);
  assert.match(await page.locator('#queue .job .meta').textContent(),
    new RegExp('^127\\.0\\.0\\.1:' + receiver.port + ' — delivered ✓ · 502 files · 1[0-9]\\.\\d MB$'));
  assert.equal(requests.filter(p => p === '/api/job/start').length, 1, 'one start');
  assert.equal(requests.filter(p => p === '/api/upload/put').length, 500, 'one put per small file');
  assert.equal(requests.filter(p => p === '/api/upload/status').length, 0, 'the page waited on the job, not on each file');
  assert.equal(requests.filter(p => p === '/api/upload/start').length, 0);

  // The sender's row lists its files on demand too, each delivered.
  await page.locator('#queue .job button[data-act="files"]').click();
  const mine = page.locator('#queue .job .vrow');
  await until(async () => await mine.count() > 5, 'the sender\'s list');
  assert.deepEqual(await mine.first().locator('.vstate').textContent(), '✓');
  assert.ok(await mine.count() < 40);
  await screenshot(page, 'send-queue-job');
  await page.close();
});

test('a folder of 2,400 files keeps the page\'s elements few on both pages while it goes', async (t) => {
  if (!jobs) return t.skip(NO_JOBS);
  const rels = makeFolder('Many', 2400);
  const page = await senderPage();
  const before = await nodes(page);
  const localBefore = await nodes(local);
  await page.setInputFiles('#folderInput', join(files.dir, 'pick', 'Many'));
  await until(async () => await jobCard().count() === 1, 'the job\'s card');
  await jobCard().locator('button[data-act="files"]').click();
  await until(async () => await jobCard().locator('.vrow .vsize').count() > 0, 'the card\'s list');
  const localNodes = await nodes(local);
  // The approval box alone: the rest of the PC's page (the history of 50 entries) grows with
  // what arrived before.
  const boxNodes = await local.evaluate(() => document.getElementById('pendingBox').getElementsByTagName('*').length);
  await jobCard().locator('button[data-act="trust"]').click();
  await page.locator('#queue .job button[data-act="files"]').click();
  const seen = [];
  while (!(await page.evaluate(() => vq.sender.jobs[0].status === 'done'))) {
    seen.push(await nodes(page));
    await page.waitForTimeout(100);
  }
  seen.push(await nodes(page));
  assertArrived(rels);
  // A row and its list's window (some twenty rows of five elements) whatever the folder's size;
  // a row per file would be 2,400 rows.
  const most = Math.max(...seen);
  t.diagnostic('elements: sending page ' + before + ' before, at most ' + most + ' while sending; the PC\'s page ' +
    localBefore + ' before, ' + localNodes + ' with the card\'s list open, ' + boxNodes + ' of them in the approval box');
  assert.ok(most - before < 250, 'the page before: ' + before + ' elements; sending, at most ' + most);
  assert.ok(boxNodes < 200, 'the approval box with the list of 2,400 files open: ' + boxNodes + ' elements');
  await page.close();
});

// The JS heap after a collection, and the bytes of array buffers beside it: a page that kept
// something per file it sent (a request, a digest's state, a file's bytes) grows with each.
async function heapOf(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const u = await cdp.send('Runtime.getHeapUsage');
  return u.usedSize + (u.backingStorageSize || 0);
}

test('a folder of 5,000 files: the sending page\'s memory does not grow with the files sent', async (t) => {
  if (!jobs) return t.skip(NO_JOBS);
  const rels = makeFolder('Five', 5000);
  const page = await senderPage();
  const cdp = await page.context().newCDPSession(page);
  await page.setInputFiles('#folderInput', join(files.dir, 'pick', 'Five'));
  // Its card is approved with trust, unless an earlier test trusted this browser already.
  await until(async () => await jobCard().count() === 1 || await page.evaluate(() => (vq.sender.jobs[0]?.done || 0) > 0),
    'the job\'s card or its first files', 60000);
  if (await jobCard().count() === 1) await jobCard().locator('button[data-act="trust"]').click();
  // What the job holds for its files is made by now (its table, the picked files, the workers);
  // what sending the other nine tenths adds and keeps is what is measured.
  await page.waitForFunction(() => vq.sender.jobs[0].done >= 500, null, { timeout: 120000 });
  const doneThen = await page.evaluate(() => vq.sender.jobs[0].done);
  const atStart = await heapOf(cdp);
  await page.waitForFunction(() => vq.sender.jobs[0].status === 'done', null, { timeout: 120000 });
  const atEnd = await heapOf(cdp);
  assertArrived(rels);
  const perFile = (atEnd - atStart) / (rels.length - doneThen);
  t.diagnostic('sending page heap: ' + (atStart / 2 ** 20).toFixed(1) + ' MiB with ' + doneThen + ' files sent, ' +
    (atEnd / 2 ** 20).toFixed(1) + ' MiB once its 5,000 files arrived (' + perFile.toFixed(0) + ' bytes a file)');
  // A file's name and bytes are 200 to 3,200 bytes: a page that kept either would pass this by far.
  assert.ok(perFile < 150, 'the page grew by ' + perFile.toFixed(0) + ' bytes for each file it sent');
  await cdp.detach();
  await page.close();
});

test('the sending page reloaded half-way and the folder picked again: nothing lost, nothing doubled', async (t) => {
  if (!jobs) return t.skip(NO_JOBS);
  const rels = makeFolder('Again', 300);
  const page = await senderPage();
  // The receiver trusts this browser since the test before: no approval. Puts after the 120th
  // are held, so the page is reloaded with part of the folder there.
  let puts = 0;
  await page.route('**/api/upload/put*', route => (++puts > 120 ? undefined : route.continue()));
  await page.setInputFiles('#folderInput', join(files.dir, 'pick', 'Again'));
  await until(() => puts > 120 && listFiles(receiver.receiveDir).filter(r => r.startsWith('Again/')).length >= 100,
    'part of the folder there');
  const key = await page.evaluate(() => vq.sender.jobs[0].key);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('vq-jobs')).map(j => [j.key, j.name])),
    [[key, 'Again']], 'the unfinished job is remembered');
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await page.reload();
  await page.waitForFunction(() => typeof vq !== 'undefined' && vq.state.infoKnown);
  await chooseByAddress(page, receiver);
  const sent = [];
  page.on('request', r => { if (r.url().includes('/api/upload/put')) sent.push(r.url()); });
  await page.setInputFiles('#folderInput', join(files.dir, 'pick', 'Again'));
  await allDone(page, 120000);
  assert.equal(await page.evaluate(() => vq.sender.jobs[0].key), key, 'the same folder is the same job');
  assertArrived(rels);
  assert.ok(sent.length <= 300 - 100, 'only what had not arrived was sent again: ' + sent.length + ' puts');
  assert.equal(await page.evaluate(() => localStorage.getItem('vq-jobs')), '[]', 'a finished job is forgotten');
  await page.close();
});
