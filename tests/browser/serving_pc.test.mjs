// The PC that served the page is a destination: a phone that opened OFFICE's address sends to
// OFFICE without typing it again. The page on the PC itself does not list itself, and when no
// PC is listed it says why that usually is.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startCopy, openBrowser, screenshot, tempFiles, sha256, openPage, allDone, lanAddress } from './support.mjs';

const LAN = '10.251.62.1';

let copy, browser, files, lan;
before(async () => {
  copy = await startCopy({ name: 'Office', autoAccept: true });
  browser = await openBrowser();
  files = tempFiles();
});
after(async () => {
  await browser?.close();
  await copy?.stop();
  lan?.remove?.();
  files?.remove();
});

test('a visitor page with no other copy lists the serving PC first, chosen, and sends to it', async (t) => {
  lan = lanAddress(LAN);
  if (!lan.remove) return t.skip('cannot add a LAN address here: ' + lan.why);
  const origin = 'http://' + LAN + ':' + copy.port;
  const page = await openPage(browser.context, origin);
  assert.equal(await page.evaluate(() => vq.state.isLocal), false);
  const card = page.locator('#peers .peer').first();
  await page.waitForFunction(o => vq.state.dest && vq.state.dest.base === o, origin);
  assert.equal(await page.locator('#peers .peer').count(), 1);
  assert.equal(await card.locator('.nm').textContent(), 'Officethis PC');
  assert.equal(await card.locator('.mark').textContent(), 'this PC');
  assert.equal(await card.locator('.ip').textContent(), LAN + ':' + copy.port + ' · v3.0.1');
  assert.match(await card.getAttribute('class'), /\bsel\b/);
  assert.deepEqual(await page.evaluate(() => vq.state.dest), { name: 'Office', base: origin });
  assert.equal(await page.locator('#peers .why').count(), 0);
  await screenshot(page, 'visitor-serving-pc');

  // No address typed: the file goes to the PC whose page this is.
  const src = files.file('from-phone.jpg', 300000);
  await page.setInputFiles('#fileInput', src);
  await allDone(page);
  assert.equal(sha256(join(copy.receiveDir, 'from-phone.jpg')), sha256(src));
  assert.equal(await page.locator('#queue .job .meta').textContent(), 'Office — delivered ✓');

  await page.click('#langBtn');
  await page.waitForFunction(() => document.querySelector('#peers .mark')?.textContent === 'এই পিসি');
  await screenshot(page, 'visitor-serving-pc-bn');
  await page.close();
});

test('the page on the PC itself lists no card of its own and says why no PC is found', async () => {
  const page = await openPage(browser.context, copy.url);
  await page.waitForFunction(() => vq.state.infoKnown && vq.state.isLocal);
  await page.waitForFunction(() => document.querySelector('#peers .why'));
  assert.equal(await page.locator('#peers .peer').count(), 0);
  assert.equal(await page.evaluate(() => vq.state.dest), null);
  assert.equal(await page.locator('#peers .empty').textContent(),
    'No other PC found. Make sure Velquora is running on the PC you want to send to.');
  const causes = await page.locator('#peers .why li').allTextContents();
  assert.deepEqual(causes, [
    'Velquora is not running on that PC.',
    'A firewall on that PC blocks TCP port 8765 or UDP port 8766.',
    'The devices are on a guest Wi-Fi, or the router keeps devices apart (access-point isolation).',
    'The devices are on different networks (another Wi-Fi, or mobile data).',
    'If you know the PC\'s address (its Velquora page shows it), type it in the field below.',
  ]);
  await screenshot(page, 'no-pc-found-en');
  await page.click('#langBtn');
  await page.waitForFunction(() => document.querySelector('#peers .why li')?.textContent === 'ওই পিসিতে Velquora চালু নেই।');
  assert.equal(await page.locator('#peers .why li').count(), 5);
  assert.match(await page.locator('#peers .why').textContent(), /TCP পোর্ট 8765 বা UDP পোর্ট 8766/);
  await screenshot(page, 'no-pc-found-bn');
  await page.close();
});
