// A first visit: language, theme, sender identity, and the page's own helpers.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startCopy, openBrowser, screenshot } from './support.mjs';

let copy, browser;

// The page opened on this PC shows its settings once "/api/info" has answered.
async function infoAnswered(page) {
  await page.waitForFunction(() => !document.getElementById('settingsBox').classList.contains('hidden'));
  assert.equal(await page.textContent('#verBadge'), 'v3.0.1');
}
before(async () => {
  copy = await startCopy({ name: 'DESK <img src=x onerror="window.__pwned=1">' });
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await copy?.stop();
});

test('first visit is Bengali and dark, keeps its sender id, and switches persist', async () => {
  const page = await browser.context.newPage();
  await page.goto(copy.url);
  await infoAnswered(page);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'bn');
  assert.equal(await page.evaluate(() => document.body.classList.contains('light')), false);
  assert.equal(await page.textContent('[data-k="step1"]'), '১. কাকে পাঠাবেন?');
  const id = await page.evaluate(() => localStorage.getItem('vq-sender-id'));
  assert.match(id, /^dev-[0-9a-z]+$/);
  await screenshot(page, 'bengali-dark');

  await page.reload();
  await infoAnswered(page);
  assert.equal(await page.evaluate(() => localStorage.getItem('vq-sender-id')), id);

  await page.click('#langBtn');
  await page.click('#themeBtn');
  assert.equal(await page.textContent('[data-k="step1"]'), '1. Who are you sending to?');
  assert.equal(await page.getAttribute('#manualIp', 'placeholder'), 'Type the PC address, e.g. 192.168.1.10:8765');
  assert.equal(await page.textContent('#langBtn'), 'বাংলা');
  await page.reload();
  await infoAnswered(page);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.evaluate(() => document.body.classList.contains('light')), true);
  await screenshot(page, 'english-light');
  await page.close();
});

test('size, time-left and escaping helpers give the page its texts', async () => {
  const page = await browser.context.newPage();
  await page.goto(copy.url);
  // The page's own modules, as the browser runs them.
  const r = await page.evaluate(async () => {
    const { fmtSize, fmtETA, esc } = await import('/page/format.mjs');
    const { text } = await import('/page/strings.mjs');
    return {
      sizes: [0, 1023, 1024, 1536, 102400, 1048576, 1024 ** 5].map(fmtSize),
      etas: [42.1, 89.5, 90, 150, -1, Infinity].map(s => fmtETA(s, k => text('en', k))),
      esc: esc('<b class="x">Tom & \'Jerry\'</b>'),
    };
  });
  assert.deepEqual(r.sizes, ['0 B', '1023 B', '1.0 KB', '1.5 KB', '100 KB', '1.0 MB', '1024 TB']);
  assert.deepEqual(r.etas, ['about 43 sec left', 'about 90 sec left', 'about 2 min left', 'about 3 min left', '', '']);
  assert.equal(r.esc, '&lt;b class=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/b&gt;');
  await page.close();
});

test('a device name holding markup shows as text and runs nothing', async () => {
  const page = await browser.context.newPage();
  await page.goto(copy.url);
  await page.waitForFunction(() => document.getElementById('addrText').textContent.includes('DESK'));
  assert.equal(await page.textContent('#addrText b'), 'DESK <img src=x onerror="window.__pwned=1">');
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#addrText img').count(), 0);
  await page.close();
});
