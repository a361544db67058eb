// The views' behaviour in a page, where the pure tests cannot go: a settings save the server
// refuses, the screen kept on while a wake lock is granted or refused, and names from outside in
// the queue's rows.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startCopy, openBrowser, openPage } from './support.mjs';

let copy, browser;
before(async () => {
  copy = await startCopy({ name: 'DESK' });
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await copy?.stop();
});

test('a settings save the server refuses shows its reason, and the name stays as it was', async () => {
  const page = await openPage(browser.context, copy.url);
  await page.waitForFunction(() => !document.getElementById('settingsBox').classList.contains('hidden'));
  await page.fill('#setName', 'x'.repeat(61));
  await page.click('#saveSettings');
  await page.waitForFunction(() => document.getElementById('settingsStatus').textContent !== '');
  assert.equal(await page.textContent('#settingsStatus'), 'Not saved: bad device name');
  assert.equal((await (await fetch(copy.url + '/api/settings')).json()).name, 'DESK');
  await page.close();
});

// The page of this PC is a secure context, so it asks for a wake lock; here the lock is granted,
// then refused, and the queue has a file waiting for approval (the item is the page's own).
test('while a file waits the screen is kept on by a wake lock, or the video where the lock is refused', async () => {
  for (const grant of [true, false]) {
    const page = await openPage(browser.context, copy.url);
    await page.evaluate(granted => {
      window.__locks = [];
      navigator.wakeLock.request = type => {
        if (!granted) return Promise.reject(new DOMException('refused', 'NotAllowedError'));
        const lock = { type, released: false, release() { this.released = true; return Promise.resolve(); }, addEventListener() {} };
        window.__locks.push(lock);
        return Promise.resolve(lock);
      };
      vq.state.dest = { name: 'DESK', base: location.origin };
    }, grant);
    await page.setInputFiles('#fileInput', { name: 'wait.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(10) });
    await page.waitForFunction(() => vq.sender.jobs[0]?.status === 'pending' && vq.awake.how !== '');
    const held = await page.evaluate(() => [vq.awake.how, window.__locks.map(l => [l.type, l.released]),
      vq.awake.video ? [vq.awake.video.muted, vq.awake.video.loop, vq.awake.video.getAttribute('playsinline')] : null]);
    assert.deepEqual(held, grant ? ['lock', [['screen', false]], null] : ['video', [], [true, true, '']]);
    // Cancelled, nothing is left to send: the lock or the video is let go.
    await page.click('#queue button[data-act="cancel"]');
    await page.waitForFunction(() => vq.awake.how === '');
    assert.deepEqual(await page.evaluate(() => [window.__locks.map(l => l.released), vq.awake.video ? vq.awake.video.paused : null]),
      grant ? [[true], null] : [[], true]);
    await page.close();
  }
});

test('a file name and a destination name holding markup are shown as text in the queue', async () => {
  const page = await openPage(browser.context, copy.url);
  await page.evaluate(() => { vq.state.dest = { name: '<img src=x onerror="window.__pwned=1">', base: location.origin }; });
  const name = '<b onclick="x">bold</b>.txt';
  await page.setInputFiles('#fileInput', { name, mimeType: 'text/plain', buffer: Buffer.from('x') });
  const row = page.locator('#queue .job').first();
  await row.locator('.meta').waitFor();
  assert.equal(await row.locator('.name').textContent(), name);
  assert.equal(await row.locator('.name b, .meta img').count(), 0);
  assert.match(await row.locator('.meta').textContent(), /^<img src=x onerror="window.__pwned=1">/);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.click('#queue button[data-act="cancel"]');
  await page.close();
});

test('adding files with no destination chosen tells the user and queues nothing', async () => {
  const page = await openPage(browser.context, copy.url);
  const alerts = [];
  page.removeAllListeners('dialog');
  page.on('dialog', d => { alerts.push(d.message()); d.accept(); });
  await page.setInputFiles('#fileInput', { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('a') });
  await page.waitForFunction(() => true);
  assert.deepEqual(alerts, ['First select who you are sending to, above.']);
  assert.equal(await page.evaluate(() => vq.sender.jobs.length), 0);
  await page.close();
});

test('a click, Enter or Space on the 8 digits of a digest shows the rest, and hides it again; other keys do nothing', async () => {
  const page = await openPage(browser.context, copy.url);
  const open = () => page.evaluate(() => {
    const mark = document.getElementById('probeSha');
    return [mark.classList.contains('open'), mark.getAttribute('aria-expanded')];
  });
  // The mark as the page draws it: a button.
  await page.evaluate(() => {
    const mark = document.createElement('button');
    mark.type = 'button';
    mark.id = 'probeSha';
    mark.className = 'sha';
    mark.setAttribute('aria-expanded', 'false');
    mark.innerHTML = '<b>abababab</b><span class="more">' + 'ab'.repeat(28) + '</span>';
    document.getElementById('queue').append(mark);
  });
  await page.click('#probeSha b');
  assert.deepEqual(await open(), [true, 'true']);
  await page.focus('#probeSha');
  await page.keyboard.press('a');
  assert.deepEqual(await open(), [true, 'true']);
  await page.keyboard.press('Enter');
  assert.deepEqual(await open(), [false, 'false']);
  await page.keyboard.press('Space');
  assert.deepEqual(await open(), [true, 'true']);
  await page.close();
});
