// The QR code of this PC's address on the local page: a real decoder (zbarimg) reads the
// screenshot of the code, small and enlarged, and must find the address a phone should open.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startCopy, openBrowser, screenshot, openPage, lanAddress, shotsDir } from './support.mjs';

const LAN = '10.251.63.1';

let copy, browser, lan;
before(async () => {
  copy = await startCopy({ name: 'Golf' });
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await copy?.stop();
  lan?.remove?.();
});

const hasZbar = spawnSync('zbarimg', ['--version'], { stdio: 'ignore' }).status === 0;

// What zbarimg reads in a screenshot of the element, or '' when it finds no code.
async function decode(locator, name) {
  mkdirSync(shotsDir, { recursive: true });
  const path = join(shotsDir, name + '.png');
  await locator.screenshot({ path });
  const r = spawnSync('zbarimg', ['--quiet', '--raw', path], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : '';
}

test('with no LAN address there is no code, and its route answers 404', async (t) => {
  const info = await (await fetch(copy.url + '/api/info')).json();
  if (info.ips !== null) return t.skip('this network namespace has LAN addresses: ' + info.ips.join(' '));
  const r = await fetch(copy.url + '/qr.svg');
  assert.equal(r.status, 404);
  assert.equal(await r.text(), '404 page not found\n');
  const page = await openPage(browser.context, copy.url);
  await page.waitForFunction(() => document.getElementById('addrText').textContent.includes('Golf'));
  assert.equal(await page.locator('#qrImg').isVisible(), false);
  await page.close();
});

test('the code beside the address decodes to the first LAN address; a click enlarges it', {
  skip: hasZbar ? false : 'zbarimg is missing: scripts/setup.sh test installs zbar-tools',
}, async (t) => {
  lan = lanAddress(LAN);
  if (!lan.remove) return t.skip('cannot add a LAN address here: ' + lan.why);
  const url = 'http://' + LAN + ':' + copy.port;
  const r = await fetch(copy.url + '/qr.svg');
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'image/svg+xml');

  const page = await openPage(browser.context, copy.url);
  const qr = page.locator('#qrImg');
  await qr.waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.getElementById('qrImg').complete &&
    document.getElementById('qrImg').naturalWidth > 0);
  assert.equal(await decode(qr, 'local-qr-code'), url);
  await screenshot(page, 'local-qr');

  await qr.click();
  const big = page.locator('#qrBigImg');
  await big.waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#qrBigAddr'), url);
  assert.equal(await decode(big, 'local-qr-code-big'), url);
  await screenshot(page, 'local-qr-big');
  await page.locator('#qrBig').click();
  await big.waitFor({ state: 'hidden' });

  // A visitor is already on the page: no code for it.
  const visitor = await openPage(browser.context, url);
  await visitor.waitForFunction(() => vq.state.infoKnown && !vq.state.isLocal);
  await visitor.waitForFunction(a => document.getElementById('addrText').textContent.includes(a), url);
  assert.equal(await visitor.locator('#qrImg').isVisible(), false);
  await visitor.close();
  await page.close();
});
