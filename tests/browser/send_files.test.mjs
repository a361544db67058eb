// Sending files from one copy's page to another copy that accepts without asking: the queue,
// its three places, the chunks on the wire, folder picks, pause, resume and cancel, and file
// names holding markup.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import {
  startCopy, openBrowser, screenshot, tempFiles, sha256, listFiles, until, openPage, chooseByAddress,
  rowOf, jobStatuses, allDone, watchChunks,
} from './support.mjs';

const CHUNK = 4 * 1024 * 1024;
const HOSTILE_PC = 'Alpha <img src=x onerror="window.__pwned=1">';

let sender, receiver, browser, files;
before(async () => {
  sender = await startCopy({ name: HOSTILE_PC });
  receiver = await startCopy({ name: 'Bravo', autoAccept: true });
  browser = await openBrowser();
  files = tempFiles();
});
after(async () => {
  await browser?.close();
  await sender?.stop();
  await receiver?.stop();
  files?.remove();
});

// A page of the sender with the receiver chosen as destination.
async function senderPage() {
  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, receiver);
  return page;
}

function received(rel) {
  return join(receiver.receiveDir, rel);
}

// The receiver's partial files of a name, with their sizes.
function partials(name) {
  return listFiles(receiver.receiveDir).filter(f => f.startsWith(name + '.') && f.endsWith('.part'))
    .map(f => statSync(received(f)).size);
}

test('five files picked at once: newest on top, three at a time, every byte arrives', async () => {
  const page = await senderPage();
  const chunks = watchChunks(page);
  const picked = [['one.txt', 1000], ['two.bin', CHUNK + 1], ['three.jpg', 70000], ['empty.txt', 0], ['five.txt', 5000]];
  const paths = picked.map(([name, size]) => files.file('five/' + name, size));

  // Start requests are held back, so the places in use can be counted.
  const held = [];
  let holding = true;
  await page.route('**/api/upload/start', route => {
    if (holding) held.push(route); else route.continue();
  });
  const heldNames = () => held.map(r => JSON.parse(r.request().postData()).relPath);

  await page.setInputFiles('#fileInput', paths);
  assert.deepEqual(await page.locator('#queue .job .name').allTextContents(),
    ['five.txt', 'empty.txt', 'three.jpg', 'two.bin', 'one.txt']);
  await until(() => held.length === 3, 'three start requests');
  await page.waitForTimeout(300);
  assert.deepEqual(heldNames(), ['one.txt', 'two.bin', 'three.jpg']);
  assert.deepEqual(await jobStatuses(page),
    { 'one.txt': 'uploading', 'two.bin': 'uploading', 'three.jpg': 'uploading', 'empty.txt': 'waiting', 'five.txt': 'waiting' });
  assert.equal(await rowOf(page, 'five.txt').locator('.meta').textContent(),
    '127.0.0.1:' + receiver.port + ' — waiting to send…');

  // The first to end frees its place for the fourth at once, while the other two still wait.
  await held[0].continue();
  await until(() => held.length === 4, 'the fourth start request');
  assert.deepEqual(heldNames(), ['one.txt', 'two.bin', 'three.jpg', 'empty.txt']);
  assert.equal((await jobStatuses(page))['one.txt'], 'done');
  assert.equal((await jobStatuses(page))['five.txt'], 'waiting');

  holding = false;
  for (const r of held.slice(1)) await r.continue();
  await allDone(page);

  assert.deepEqual(listFiles(receiver.receiveDir).filter(f => picked.some(([n]) => n === f)).sort(),
    picked.map(([n]) => n).sort());
  picked.forEach(([name], i) => assert.equal(sha256(received(name)), sha256(paths[i]), name));

  const idOf = rel => page.evaluate(r => jobs.find(j => j.rel === r).id, rel);
  const two = await idOf('two.bin');
  assert.deepEqual(chunks.filter(c => c.id === two).map(({ offset, bytes }) => ({ offset, bytes })),
    [{ offset: 0, bytes: CHUNK }, { offset: CHUNK, bytes: 1 }]);
  const empty = await idOf('empty.txt');
  assert.equal(chunks.filter(c => c.id === empty).length, 0, 'an empty file sends no chunk');

  assert.equal(await rowOf(page, 'two.bin').locator('.meta').textContent(),
    '127.0.0.1:' + receiver.port + ' — delivered ✓');
  for (const name of ['empty.txt', 'two.bin']) {
    assert.equal(await rowOf(page, name).locator('.bar > i').evaluate(e => e.style.width), '100%');
    assert.equal(await rowOf(page, name).locator('button').count(), 0);
  }
  await page.close();
});

test('a picked folder arrives under its own name with its sub-folders', async () => {
  const page = await senderPage();
  const tree = { 'notes.txt': 300, 'photos/beach.jpg': 200000, 'photos/2024/deep.txt': 12 };
  const src = {};
  for (const [rel, size] of Object.entries(tree)) src[rel] = files.file('pick/Holiday/' + rel, size);

  await page.setInputFiles('#folderInput', join(files.dir, 'pick/Holiday'));
  await allDone(page);

  assert.deepEqual(Object.keys(await jobStatuses(page)).sort(),
    ['Holiday/notes.txt', 'Holiday/photos/2024/deep.txt', 'Holiday/photos/beach.jpg']);
  assert.deepEqual(listFiles(received('Holiday')), Object.keys(tree).sort());
  for (const [rel, path] of Object.entries(src)) assert.equal(sha256(received('Holiday/' + rel)), sha256(path), rel);
  // The input is emptied after a choice, so the same folder can be chosen again.
  assert.equal(await page.evaluate(() => document.getElementById('folderInput').files.length), 0);
  await page.close();
});

test('pause keeps the partial file, resume goes on from it, cancel removes it', async () => {
  const page = await senderPage();
  const chunks = watchChunks(page);
  const movie = files.file('movie.bin', 3 * CHUNK + 4321);
  const doomed = files.file('doomed.bin', 2 * CHUNK + 10);

  // Chunks go slowly enough for a speed to be measured; the one at holdAt is held back.
  let holdAt = 2 * CHUNK;
  let held = null;
  await page.route('**/api/upload/chunk*', async route => {
    const offset = Number(new URL(route.request().url()).searchParams.get('offset'));
    if (offset === holdAt) { held = route; return; }
    if (holdAt !== null) await new Promise(r => setTimeout(r, 300));
    await route.continue().catch(() => {});
  });

  await page.setInputFiles('#fileInput', movie);
  const row = rowOf(page, 'movie.bin');
  await until(() => held, 'the third chunk');
  await until(() => partials('movie.bin')[0] === 2 * CHUNK, 'two chunks in the partial file');
  const meta = await row.locator('.meta').textContent();
  assert.match(meta, / — sending 67% · 8\.0 MB \/ 12\.0 MB · [\d.]+ MB\/s · about \d+ sec left$/);
  await screenshot(page, 'send-queue-progress');

  await row.locator('button', { hasText: 'Pause' }).click();
  await page.waitForFunction(() => jobs[0].status === 'paused');
  await held.abort().catch(() => {});
  assert.equal(await row.locator('.meta').textContent(), 'Paused 67% — can resume');
  assert.deepEqual(await row.locator('button').allTextContents(), ['Resume', 'Cancel']);
  await page.waitForTimeout(300);
  assert.deepEqual(partials('movie.bin'), [2 * CHUNK], 'the receiver keeps what it has');

  holdAt = null;
  await row.locator('button', { hasText: 'Resume' }).click();
  await allDone(page);
  assert.equal(sha256(received('movie.bin')), sha256(movie));
  assert.deepEqual(chunks.map(c => c.offset), [0, CHUNK, 2 * CHUNK, 2 * CHUNK, 3 * CHUNK],
    'after the pause the upload goes on from the bytes the receiver holds');
  assert.deepEqual(partials('movie.bin'), []);

  // Cancel in the middle: the receiver is asked to drop the partial file.
  holdAt = CHUNK;
  held = null;
  const cancels = [];
  page.on('request', r => { if (r.url().includes('/api/upload/cancel')) cancels.push(r.url()); });
  await page.setInputFiles('#fileInput', doomed);
  const doomedRow = rowOf(page, 'doomed.bin');
  await until(() => held, 'the second chunk');
  await until(() => partials('doomed.bin')[0] === CHUNK, 'one chunk in the partial file');
  await doomedRow.locator('button', { hasText: 'Cancel' }).click();
  await held.abort().catch(() => {});
  await until(() => partials('doomed.bin').length === 0, 'the partial file to go');
  assert.equal(cancels.length, 1);
  assert.equal(await doomedRow.locator('.meta').textContent(), 'Cancelled');
  assert.equal(await doomedRow.locator('.bar > i').evaluate(e => e.style.width), '0%');
  assert.equal(await doomedRow.locator('button').count(), 0);
  assert.ok(!listFiles(receiver.receiveDir).some(f => f.startsWith('doomed')));
  await page.close();
});

test('a file name holding markup shows as text on both pages and runs nothing', async () => {
  const name = '<img src=x onerror=window.__pwned=2>.txt';
  const page = await senderPage();
  await page.setInputFiles('#fileInput', files.file('hostile/' + name, 64));
  await allDone(page);
  assert.equal(await rowOf(page, name).locator('.name').textContent(), name);
  assert.equal(await page.locator('#queue img').count(), 0);

  // The receiver keeps the name in a safe form; its history shows it, and the sender's name
  // with its markup, as text.
  const local = await openPage(browser.context, receiver.url);
  const entry = local.locator('#historyList .row').filter({ hasText: 'onerror=window.__pwned=2' });
  await entry.waitFor();
  assert.equal(await entry.locator('.name').textContent(), '_img src=x onerror=window.__pwned=2_.txt');
  assert.match(await entry.locator('.meta').textContent(), /^64 B · From: Alpha <img src=x onerror="window.__pwned=1"> · /);
  assert.equal(await local.locator('#historyList img').count(), 0);
  await page.waitForTimeout(300);
  for (const p of [page, local]) assert.equal(await p.evaluate(() => window.__pwned), undefined);
  await page.close();
  await local.close();
});
