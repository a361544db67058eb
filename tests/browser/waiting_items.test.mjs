// Nothing waits unseen: an item waiting for approval on the local page counts in the tab title
// and raises a system notification where the user allowed them; the permission is asked only
// from a click.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startCopy, openBrowser, tempFiles, openPage, chooseByAddress, until, screenshot, pickEach } from './support.mjs';

const TITLE = 'Velquora — সরাসরি ফাইল পাঠান';

let sender, receiver, files;
const browsers = [];
before(async () => {
  sender = await startCopy({ name: 'Hotel' });
  receiver = await startCopy({ name: 'India' });
  files = tempFiles();
});
after(async () => {
  for (const b of browsers) await b.close();
  await sender?.stop();
  await receiver?.stop();
  files?.remove();
});

// Notifications the page raises, and permission requests it makes, kept where the test sees them.
function recordNotifications() {
  window.__notes = [];
  window.__asked = 0;
  const Real = window.Notification;
  if (!Real) return;
  class Recorded extends Real {
    constructor(title, options) {
      super(title, options);
      window.__notes.push({ title, body: options && options.body, tag: options && options.tag });
    }
  }
  Recorded.requestPermission = (...a) => { window.__asked++; return Real.requestPermission(...a); };
  Object.defineProperty(Recorded, 'permission', { get: () => Real.permission });
  window.Notification = Recorded;
}

async function localPage(browser) {
  await browser.context.addInitScript(recordNotifications);
  const page = await openPage(browser.context, receiver.url);
  await page.waitForFunction(() => vq.state.infoKnown && vq.state.isLocal);
  return page;
}

test('waiting items count in the title and each raises one notification', async () => {
  const browser = await openBrowser();
  browsers.push(browser);
  await browser.context.grantPermissions(['notifications'], { origin: receiver.url });
  const local = await localPage(browser);
  assert.equal(await local.title(), TITLE);
  // Allowed already: nothing to ask.
  assert.equal(await local.locator('#notifyBtn').isVisible(), false);

  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, receiver);
  await pickEach(page, '#fileInput', [files.file('plan.pdf', 2000), files.file('photo.jpg', 3000)]);
  await until(async () => (await local.title()) === '(2) ' + TITLE, 'the count in the title');
  await local.waitForFunction(() => window.__notes.length === 2);
  const notes = await local.evaluate(() => window.__notes);
  assert.deepEqual(notes.map(n => n.title), ['Incoming file / text — approve it', 'Incoming file / text — approve it']);
  assert.deepEqual(notes.map(n => n.body).sort(), ['Hotel wants to send: photo.jpg', 'Hotel wants to send: plan.pdf']);
  await screenshot(local, 'local-waiting-title');

  // Answering one takes it off the count; later polls raise nothing new.
  await local.locator('#pendingList .pending', { hasText: 'plan.pdf' }).locator('button', { hasText: /^Accept$/ }).click();
  await until(async () => (await local.title()) === '(1) ' + TITLE, 'the count going down');
  await local.locator('#pendingList .pending', { hasText: 'photo.jpg' }).locator('button', { hasText: 'Reject' }).click();
  await until(async () => (await local.title()) === TITLE, 'the plain title again');
  await local.waitForTimeout(2500);
  assert.equal(await local.evaluate(() => window.__notes.length), 2);
  await page.close();
  await local.close();
});

test('the permission is asked once, from a click, never on load', async () => {
  const browser = await openBrowser();
  browsers.push(browser);
  const local = await localPage(browser);
  assert.equal(await local.evaluate(() => Notification.permission), 'default');
  const button = local.locator('#notifyBtn');
  await button.waitFor({ state: 'visible' });
  assert.equal(await button.textContent(), 'Notify me when something arrives');
  await local.waitForTimeout(2500);
  assert.equal(await local.evaluate(() => window.__asked), 0);
  await button.click();
  await button.waitFor({ state: 'hidden' });
  assert.equal(await local.evaluate(() => window.__asked), 1);
  await local.close();
});
