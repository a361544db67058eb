// Back after a network blip: a destination stopped and started again mid-file (same port, same
// receive folder and settings) gets the rest of the file without anyone touching the page,
// from where the receiver says the file stands; and "Resume all" takes back every paused row.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, truncateSync } from 'node:fs';
import { join } from 'node:path';
import {
  startCopy, sendingScene, screenshot, sha256, openPage, chooseByAddress, rowOf, allDone, watchChunks, pickEach,
} from './support.mjs';

const CHUNK = 4 * 1024 * 1024;
// What the restarted receiver still holds: less than the sender last heard, as after a power cut
// that lost the end of the partial file.
const HELD_AFTER_RESTART = 1024 * 1024;

let scene, sender, browser, files;
before(async () => {
  scene = await sendingScene({ name: 'November' }, { name: 'Oscar', autoAccept: true });
  ({ sender, browser, files } = scene);
});
after(async () => { await scene?.end(); });

// Holds the chunk requests route decides on until release() is called; held() resolves at the first.
async function holdChunks(page, decide) {
  let release, gotOne;
  const released = new Promise(r => { release = r; });
  const first = new Promise(r => { gotOne = r; });
  await page.route('**/api/upload/chunk*', async route => {
    if (!decide(new URL(route.request().url()))) return route.fallback();
    gotOne();
    await released;
    return route.fallback().catch(() => {});
  });
  return { held: () => first, release: () => release() };
}

test('a destination stopped and restarted mid-file resumes by itself to the right SHA-256', async () => {
  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, scene.receiver);
  const chunks = await watchChunks(page);
  const hold = await holdChunks(page, u => Number(u.searchParams.get('offset')) === CHUNK);
  const src = files.file('film.mkv', 3 * CHUNK + 12345);
  await page.setInputFiles('#fileInput', src);

  // The second chunk is on its way when the receiver stops.
  await hold.held();
  const { port, home, receiveDir } = scene.receiver;
  await scene.receiver.stop({ keepHome: true });
  const part = readdirSync(receiveDir).find(n => n.startsWith('film.mkv.') && n.endsWith('.part'));
  assert.ok(part, 'a partial file stays');
  truncateSync(join(receiveDir, part), HELD_AFTER_RESTART);
  hold.release();
  await page.waitForFunction(() => vq.sender.jobs[0].status === 'error' && vq.sender.jobs[0].lost === true);
  assert.deepEqual(await rowOf(page, 'film.mkv').locator('button').allTextContents(), ['Resume']);
  assert.equal(await page.locator('#resumeAll').isVisible(), true);
  await screenshot(page, 'send-queue-lost');

  // Nobody clicks anything: once the receiver answers again, the row goes on.
  const before = chunks.length;
  scene.receiver = await startCopy({ name: 'Oscar', autoAccept: true, port, home, dir: receiveDir });
  await page.waitForFunction(() => vq.sender.jobs[0].status !== 'error', null, { timeout: 30000 });
  await allDone(page, 60000);
  assert.equal(sha256(join(receiveDir, 'film.mkv')), sha256(src));
  const resumed = chunks.slice(before);
  assert.equal(resumed[0].offset, HELD_AFTER_RESTART, 'sending went on from the receiver\'s count');
  assert.equal(await page.locator('#resumeAll').isVisible(), false);
  await page.close();
});

test('"Resume all" resumes every paused row and nothing else', async () => {
  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, scene.receiver);
  const hold = await holdChunks(page, () => true);
  const names = ['one.bin', 'two.bin'];
  await pickEach(page, '#fileInput', names.map(n => files.file('all/' + n, CHUNK + 10)));
  await hold.held();
  await page.waitForFunction(() => vq.sender.jobs.filter(j => j.status === 'uploading' && j.abort).length === 2);
  assert.equal(await page.locator('#resumeAll').isVisible(), false);
  for (const n of names) await rowOf(page, n).locator('button', { hasText: 'Pause' }).click();
  await page.waitForFunction(() => vq.sender.jobs.every(j => j.status === 'paused'));
  assert.equal(await page.locator('#resumeAll').textContent(), 'Resume all');
  await screenshot(page, 'send-queue-resume-all');
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  hold.release();
  await page.click('#resumeAll');
  await allDone(page);
  for (const n of names) assert.equal(sha256(join(scene.receiver.receiveDir, n)), sha256(join(files.dir, 'all', n)));
  assert.equal(await page.locator('#resumeAll').isVisible(), false);
  await page.close();
});
