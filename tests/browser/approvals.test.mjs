// A receiver that asks its user: the sender's page waits while the receiver's own page (opened
// on that PC, so local) lists the files and texts, and its user accepts, trusts or rejects them.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import {
  startCopy, openBrowser, screenshot, tempFiles, sha256, listFiles, until, openPage, chooseByAddress,
  rowOf, cardNamed, escapeRe, jobStatuses, allDone, watchChunks, pickEach,
} from './support.mjs';

const CHUNK = 4 * 1024 * 1024;
const SENDER = 'Echo <img src=x onerror="window.__pwned=1">';

let sender, receiver, browser, files, local;
before(async () => {
  sender = await startCopy({ name: SENDER });
  receiver = await startCopy({ name: 'Foxtrot' });
  browser = await openBrowser();
  files = tempFiles();
  local = await openPage(browser.context, receiver.url);
});
after(async () => {
  await browser?.close();
  await sender?.stop();
  await receiver?.stop();
  files?.remove();
});

// A sender's page with an identity the receiver has never seen (so never trusted), with the
// receiver chosen as destination. The start replies it gets are kept by file.
async function newSender() {
  const page = await openPage(browser.context, sender.url);
  await page.evaluate(() => localStorage.removeItem('vq-sender-id'));
  await page.reload();
  await page.waitForFunction(() => document.readyState === 'complete' && vq.state.lang === 'en');
  await chooseByAddress(page, receiver);
  const starts = {};
  page.on('response', async r => {
    if (!r.url().endsWith('/api/upload/start')) return;
    const rel = JSON.parse(r.request().postData()).relPath;
    const status = (await r.json().catch(() => ({}))).status;
    (starts[rel] ||= []).push(status);
  });
  return { page, starts };
}

function received(rel) {
  return join(receiver.receiveDir, rel);
}

function partials(name) {
  return listFiles(receiver.receiveDir).filter(f => f.startsWith(name + '.') && f.endsWith('.part'))
    .map(f => statSync(received(f)).size);
}

// The receiver's approval card of a file, or of a text by its words.
function card(name) {
  return cardNamed(local, '#pendingList .pending', name);
}
function textCard(words) {
  return local.locator('#pendingList .pending').filter({ has: local.locator('.msg', { hasText: words }) });
}
async function pendingNames() {
  return (await local.locator('#pendingList .pending .name').allTextContents()).sort();
}
async function waitPending(names) {
  const want = [...names].sort();
  await until(async () => JSON.stringify(await pendingNames()) === JSON.stringify(want),
    'pending list ' + want.join(', '));
}
async function waitStatus(page, rel, status) {
  await page.waitForFunction(([r, s]) => vq.sender.jobs.some(j => j.rel === r && j.status === s), [rel, status]);
}

test('five files wait for the receiver: reject, resume asks again, accept, accept and trust lets the rest through', async () => {
  const { page, starts } = await newSender();
  const picked = [['report.pdf', 3000], ['setup.exe', 2000], ['photo.jpg', 150000], ['notes.txt', 500], ['song.mp3', CHUNK + 1]];
  const src = Object.fromEntries(picked.map(([name, size]) => [name, files.file('five/' + name, size)]));
  await pickEach(page, '#fileInput', Object.values(src));

  // Three ask at once; the other two wait for a place.
  await waitPending(['report.pdf', 'setup.exe', 'photo.jpg']);
  assert.deepEqual(await jobStatuses(page),
    { 'report.pdf': 'pending', 'setup.exe': 'pending', 'photo.jpg': 'pending', 'notes.txt': 'waiting', 'song.mp3': 'waiting' });
  assert.equal(await rowOf(page, 'photo.jpg').locator('.meta').textContent(),
    '127.0.0.1:' + receiver.port + ' — waiting for approval on that PC…');
  assert.equal(await card('setup.exe').locator('.meta').textContent(), SENDER + ' (127.0.0.1) wants to send · 2.0 KB');
  assert.equal(await card('setup.exe').locator('.warn').textContent(),
    'Warning: this is a program file — running it could harm this PC. Reject if unsure.');
  assert.equal(await card('report.pdf').locator('.warn').count(), 0);
  assert.deepEqual(await card('report.pdf').locator('button').allTextContents(),
    ['Accept', 'Accept + trust this device', 'Reject']);
  await screenshot(local, 'local-pending');
  await screenshot(page, 'send-queue-pending');

  // Rejected: the row offers Resume, the freed place goes to the fourth file.
  await card('setup.exe').locator('button', { hasText: 'Reject' }).click();
  await waitStatus(page, 'setup.exe', 'rejected');
  assert.equal(await rowOf(page, 'setup.exe').locator('.meta').textContent(), 'Rejected by that PC ✗');
  assert.deepEqual(await rowOf(page, 'setup.exe').locator('button').allTextContents(), ['Resume']);
  await waitPending(['report.pdf', 'photo.jpg', 'notes.txt']);
  await rowOf(page, 'setup.exe').locator('button', { hasText: 'Resume' }).click();
  assert.equal((await jobStatuses(page))['setup.exe'], 'waiting');

  // Accepted: it arrives, and the resumed file takes the place and asks again.
  await card('report.pdf').locator('button', { hasText: /^Accept$/ }).click();
  await waitStatus(page, 'report.pdf', 'done');
  await waitPending(['photo.jpg', 'notes.txt', 'setup.exe']);
  await until(() => starts['setup.exe']?.length === 2, 'the second start');
  assert.deepEqual(starts['setup.exe'], ['pending', 'pending']);

  // Accepted and trusted: what this browser waits with from that address goes through too, and
  // what it starts from now on needs no approval.
  await card('photo.jpg').locator('button', { hasText: 'Accept + trust this device' }).click();
  await waitStatus(page, 'song.mp3', 'done');
  assert.deepEqual(starts['song.mp3'], ['approved']);
  await allDone(page);
  await waitPending([]);
  assert.deepEqual(starts['notes.txt'], ['pending'], 'let through by the trust, not started again');
  assert.equal(await local.locator('#pendingBox').isVisible(), false);

  for (const [name, path] of Object.entries(src)) assert.equal(sha256(received(name)), sha256(path), name);
  // The receiver's history lists them (it refreshes every 8 s).
  const history = local.locator('#historyList .name');
  await until(async () => (await history.allTextContents()).filter(n => src[n]).length === 5,
    'five files in the history', 12000);
  await page.close();
});

test('pause keeps the partial file, resume needs no new approval, cancel removes it', async () => {
  const { page, starts } = await newSender();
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
  const chunks = await watchChunks(page);

  await page.setInputFiles('#fileInput', movie);
  await waitPending(['movie.bin']);
  await card('movie.bin').locator('button', { hasText: /^Accept$/ }).click();
  const row = rowOf(page, 'movie.bin');
  await until(() => held, 'the third chunk');
  await until(() => partials('movie.bin')[0] === 2 * CHUNK, 'two chunks in the partial file');
  assert.match(await row.locator('.meta').textContent(),
    / — sending 67% · 8\.0 MB \/ 12\.0 MB · [\d.]+ [KMG]?B\/s · about \d+ (sec|min) left$/);
  await screenshot(page, 'send-queue-progress');

  await row.locator('button', { hasText: 'Pause' }).click();
  await waitStatus(page, 'movie.bin', 'paused');
  await held.abort().catch(() => {});
  assert.equal(await row.locator('.meta').textContent(), 'Paused 67% — can resume');
  assert.deepEqual(await row.locator('button').allTextContents(), ['Resume', 'Cancel']);
  await page.waitForTimeout(300);
  assert.deepEqual(partials('movie.bin'), [2 * CHUNK], 'the receiver keeps what it has');

  holdAt = null;
  await row.locator('button', { hasText: 'Resume' }).click();
  await allDone(page);
  assert.deepEqual(starts['movie.bin'], ['pending', 'approved'], 'resuming asks nobody again');
  assert.equal(sha256(received('movie.bin')), sha256(movie));
  assert.deepEqual(chunks.map(c => [c.offset, c.bytes]),
    [[0, CHUNK], [CHUNK, CHUNK], [2 * CHUNK, CHUNK], [2 * CHUNK, CHUNK], [3 * CHUNK, 4321]],
    'after the pause the upload goes on from the bytes the receiver holds');
  assert.deepEqual(partials('movie.bin'), []);

  // Cancel in the middle: the receiver is asked to drop the partial file.
  holdAt = CHUNK;
  held = null;
  const cancels = [];
  page.on('request', r => { if (r.url().includes('/api/upload/cancel')) cancels.push(r.url()); });
  await page.setInputFiles('#fileInput', doomed);
  await waitPending(['doomed.bin']);
  await card('doomed.bin').locator('button', { hasText: /^Accept$/ }).click();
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

test('texts: delivered at once under auto-accept, approved after a wait, or rejected and kept', async () => {
  const { page } = await newSender();
  const status = () => page.textContent('#textStatus');

  // Auto-accept switched on from the receiver's own settings.
  await local.check('#setAuto');
  await local.click('#saveSettings');
  await local.waitForFunction(() => document.getElementById('settingsStatus').textContent === 'Saved ✓');
  await page.fill('#textInput', '  Meet at five  ');
  await page.click('#sendText');
  await until(async () => await status() === 'Delivered ✓', 'delivery');
  assert.equal(await page.inputValue('#textInput'), '');
  await local.uncheck('#setAuto');
  await local.click('#saveSettings');
  await until(async () => (await (await fetch(receiver.url + '/api/settings')).json()).autoAccept === false, 'auto-accept off');

  // Asks first; the text keeps its line breaks, and its markup stays text.
  const words = 'Line one\n<img src=x onerror="window.__pwned=3"> line two';
  await page.fill('#textInput', words);
  await page.click('#sendText');
  await until(async () => await status() === 'Waiting for approval…', 'the wait');
  const asking = textCard('line two');
  await asking.waitFor();
  assert.equal(await asking.locator('.name').textContent(), 'Text / link');
  assert.equal(await asking.locator('.msg').textContent(), words);
  assert.equal(await asking.locator('.msg').evaluate(e => e.innerText), words);
  assert.equal(await asking.locator('.meta').textContent(), SENDER + ' (127.0.0.1) wants to send');
  await asking.locator('button', { hasText: /^Accept$/ }).click();
  await until(async () => await status() === 'Delivered ✓', 'delivery after approval');
  assert.equal(await page.inputValue('#textInput'), '');

  // Rejected: the sender keeps the text in the box to send again.
  await page.fill('#textInput', 'Not this one');
  await page.click('#sendText');
  await textCard('Not this one').waitFor();
  await textCard('Not this one').locator('button', { hasText: 'Reject' }).click();
  await until(async () => await status() === 'Rejected ✗', 'the rejection');
  assert.equal(await page.inputValue('#textInput'), 'Not this one');

  // The receiver shows the delivered texts, newest first, and its history has them too (its
  // timer would redraw them within 8 s; the test asks at once).
  await local.evaluate(() => Promise.all([vq.loadTexts(), vq.loadHistory()]));
  assert.equal(await local.locator('#textsBox').isVisible(), true);
  assert.deepEqual(await local.locator('#textsList .msg').allTextContents(), [words, 'Meet at five']);
  assert.deepEqual(await local.locator('#textsList .meta .grow').allTextContents(), [1, 2].map(() => 'From: ' + SENDER));
  const historyTexts = await local.locator('#historyList .msg').allTextContents();
  assert.deepEqual(historyTexts.slice(0, 2), [words, 'Meet at five']);
  assert.ok(!historyTexts.includes('Not this one'));
  await screenshot(local, 'local-texts');
  await page.close();
});

test('names and texts holding markup show as text on both pages and run nothing', async () => {
  const { page } = await newSender();
  const name = '<img src=x onerror=window.__pwned=2>.txt';
  await page.setInputFiles('#fileInput', files.file('hostile/' + name, 64));
  assert.equal(await rowOf(page, name).locator('.name').textContent(), name);

  // The receiver keeps the name in a safe form and shows it, and the sender's name, as text.
  const safe = '_img src=x onerror=window.__pwned=2_.txt';
  await waitPending([safe]);
  assert.equal(await card(safe).locator('.meta').textContent(), SENDER + ' (127.0.0.1) wants to send · 64 B');
  await card(safe).locator('button', { hasText: /^Accept$/ }).click();
  await allDone(page);
  const entry = local.locator('#historyList .row').filter({ hasText: safe });
  await entry.waitFor({ timeout: 12000 });
  assert.match(await entry.locator('.meta').textContent(), new RegExp('^64 B · From: ' + escapeRe(SENDER) + ' · '));

  for (const p of [page, local]) {
    assert.equal(await p.locator('#queue img, #pendingList img, #textsList img, #historyList img, #addrText img').count(), 0);
    assert.equal(await p.evaluate(() => window.__pwned), undefined);
  }
  await screenshot(page, 'hostile-names');
  await page.close();
});
