// Files this PC offers: the list with thumbnails, downloads from it, and withdrawing the offers.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { startCopy, openBrowser, screenshot, tempFiles, sha256, openPage, makePNG } from './support.mjs';

// A drawing whose script, run as this PC's page, would rename the PC and switch auto-accept on.
const EVIL_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48">
<rect width="64" height="48" fill="#0ea5e9"/>
<script>fetch('/api/settings', {method: 'POST', headers: {'Content-Type': 'application/json'},
  body: JSON.stringify({name: 'PWNED', autoAccept: true})});</script></svg>`;

let copy, browser, files, photo, report, drawing;
before(async () => {
  files = tempFiles();
  photo = files.file('photo.png', makePNG(320, 200, [14, 165, 233]));
  report = files.file('report.txt', 150000);
  drawing = files.file('drawing.svg', EVIL_SVG);
  copy = await startCopy({ name: 'Charlie', offers: [photo, report, drawing] });
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await copy?.stop();
  files?.remove();
});

// Before the test that withdraws the offers.
test('an offered drawing opened by its address on this PC is saved, never run as the page', async () => {
  const page = await openPage(browser.context, copy.url);
  const before = await (await fetch(copy.url + '/api/settings')).json();
  for (const path of ['/offer-thumb/2', '/offer/2']) {
    const tab = await browser.context.newPage();
    const [download] = await Promise.all([tab.waitForEvent('download'),
      tab.goto(copy.url + path).catch(e => e)]);
    assert.equal(download.suggestedFilename(), 'drawing.svg', path);
    await tab.close();
  }
  const afterwards = await (await fetch(copy.url + '/api/settings')).json();
  assert.equal(afterwards.name, before.name);
  assert.equal(afterwards.autoAccept, before.autoAccept);
  await page.close();
});

test('offers show with a thumbnail, download whole, and the local page clears them', async () => {
  const page = await openPage(browser.context, copy.url);
  const rows = page.locator('#offers .row');
  await page.locator('#clearOffers').waitFor();
  assert.equal(await page.textContent('#offers h2'), 'Charlie — download from here');
  assert.deepEqual(await rows.locator('.name').allTextContents(), ['photo.png', 'report.txt', 'drawing.svg']);
  const photoSize = statSync(photo).size;
  assert.ok(photoSize < 1024);
  assert.deepEqual((await rows.locator('.meta').allTextContents()).slice(0, 2), [photoSize + ' B', '146 KB']);

  // Only the image has a thumbnail, and the browser could decode it.
  assert.equal(await rows.nth(1).locator('img').count(), 0);
  const thumb = rows.nth(0).locator('img.thumb');
  assert.equal(await thumb.getAttribute('src'), '/offer-thumb/0');
  await page.waitForFunction(() => document.querySelector('#offers img.thumb').complete);
  assert.deepEqual(await thumb.evaluate(i => [i.naturalWidth, i.naturalHeight]), [320, 200]);
  await screenshot(page, 'offers');

  for (const [i, path, name] of [[0, photo, 'photo.png'], [1, report, 'report.txt']]) {
    const [download] = await Promise.all([page.waitForEvent('download'), rows.nth(i).locator('a.dl').click()]);
    assert.equal(download.suggestedFilename(), name);
    const saved = files.dir + '/downloaded-' + name;
    await download.saveAs(saved);
    assert.equal(sha256(saved), sha256(path), name);
  }

  // The drawing shows as a thumbnail: as an image its script never runs.
  const drawn = rows.nth(2).locator('img.thumb');
  await page.waitForFunction(() => document.querySelectorAll('#offers img.thumb')[1]?.complete);
  assert.deepEqual(await drawn.evaluate(i => [i.naturalWidth, i.naturalHeight]), [64, 48]);

  await page.click('#clearOffers');
  await page.waitForFunction(() => document.getElementById('offers').innerHTML === '');
  const left = await (await fetch(copy.url + '/api/offers')).json();
  assert.deepEqual(left.offers, []);
  await page.close();
});
