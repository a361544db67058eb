// Sending files from one copy's page to another copy that accepts without asking: the queue,
// the chunks on the wire and folder picks.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  startCopy, openBrowser, screenshot, tempFiles, sha256, listFiles, openPage, chooseByAddress, rowOf,
  jobStatuses, allDone, watchChunks, pickEach, jobFiles,
} from './support.mjs';

const CHUNK = 4 * 1024 * 1024;

let sender, receiver, browser, files;
before(async () => {
  sender = await startCopy({ name: 'Alpha' });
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

test('five files picked one after another: newest on top, each whole, in 4 MiB chunks', async () => {
  const page = await senderPage();
  const chunks = await watchChunks(page);
  const picked = [['one.txt', 1000], ['two.bin', CHUNK + 1], ['three.jpg', 70000], ['empty.txt', 0], ['five.txt', 5000]];
  const paths = picked.map(([name, size]) => files.file('five/' + name, size));

  await pickEach(page, '#fileInput', paths);
  assert.deepEqual(await page.locator('#queue .job .name').allTextContents(),
    ['five.txt', 'empty.txt', 'three.jpg', 'two.bin', 'one.txt']);
  await allDone(page);

  assert.deepEqual(listFiles(receiver.receiveDir), picked.map(([n]) => n).sort());
  picked.forEach(([name], i) => assert.equal(sha256(received(name)), sha256(paths[i]), name));

  const idOf = rel => page.evaluate(r => vq.sender.jobs.find(j => j.rel === r).id, rel);
  const two = await idOf('two.bin');
  assert.deepEqual(chunks.filter(c => c.id === two).map(({ offset, bytes }) => ({ offset, bytes })),
    [{ offset: 0, bytes: CHUNK }, { offset: CHUNK, bytes: 1 }]);
  const empty = await idOf('empty.txt');
  assert.equal(chunks.filter(c => c.id === empty).length, 0, 'an empty file sends no chunk');

  assert.equal(await rowOf(page, 'two.bin').locator('.meta').textContent(),
    '127.0.0.1:' + receiver.port + ' — delivered ✓');
  for (const name of ['empty.txt', 'two.bin']) {
    assert.equal(await rowOf(page, name).locator('.bar > i').evaluate(e => e.style.width), '100%');
    // Nothing left to do with it: no action, only the digest mark (a button that shows the rest).
    assert.equal(await rowOf(page, name).locator('.acts button').count(), 0);
    assert.equal(await rowOf(page, name).locator('button').count(), await rowOf(page, name).locator('.note button.sha').count());
  }
  await screenshot(page, 'send-queue-done');
  await page.close();
});

test('a picked folder arrives under its own name with its sub-folders', async () => {
  const page = await senderPage();
  const tree = { 'notes.txt': 300, 'photos/beach.jpg': 200000, 'photos/2024/deep.txt': 12 };
  const src = {};
  for (const [rel, size] of Object.entries(tree)) src[rel] = files.file('pick/Holiday/' + rel, size);

  await page.setInputFiles('#folderInput', join(files.dir, 'pick/Holiday'));
  await allDone(page);

  assert.deepEqual(await jobStatuses(page), { Holiday: 'done' }, 'one job, named after the folder');
  assert.deepEqual(await jobFiles(page), [['Holiday/notes.txt', 'Holiday/photos/2024/deep.txt', 'Holiday/photos/beach.jpg']]);
  assert.deepEqual(listFiles(received('Holiday')), Object.keys(tree).sort());
  for (const [rel, path] of Object.entries(src)) assert.equal(sha256(received('Holiday/' + rel)), sha256(path), rel);
  // The input is emptied after a choice, so the same folder can be chosen again.
  assert.equal(await page.evaluate(() => document.getElementById('folderInput').files.length), 0);
  await screenshot(page, 'folder-pick');
  await page.close();
});
