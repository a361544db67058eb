// The page by keyboard alone and through a screen reader's eyes (Chromium's own accessibility
// tree): choosing a PC, answering waiting items, cancelling a row, copying a received text while
// the lists are drawn again, the QR code; where the focus is after each, what the buttons are
// named, and what the live regions say, once each.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import {
  startCopy, openBrowser, tempFiles, openPage, chooseByAddress, until, pickEach, rowOf, lanAddress, screenshot,
} from './support.mjs';

const LAN = '10.251.71.20';

let sender, receiver, browser, files, lan;
const sockets = [];
const timers = [];
before(async () => {
  sender = await startCopy({ name: 'Hotel' });
  receiver = await startCopy({ name: 'India' });
  browser = await openBrowser();
  await browser.context.addInitScript(recordSpeech);
  files = tempFiles();
});
after(async () => {
  for (const t of timers) clearInterval(t);
  for (const s of sockets) s.close();
  await browser?.close();
  await sender?.stop();
  await receiver?.stop();
  lan?.remove?.();
  files?.remove();
});

// Every line the page puts into its live regions, as it is put there: { urgent, text }.
function recordSpeech() {
  window.__said = [];
  document.addEventListener('DOMContentLoaded', () => {
    for (const [id, urgent] of [['saidPolite', false], ['saidUrgent', true]]) {
      const region = document.getElementById(id);
      if (!region) continue;
      new MutationObserver(changes => {
        for (const c of changes) for (const n of c.addedNodes) window.__said.push({ urgent, text: n.textContent });
      }).observe(region, { childList: true });
    }
  });
}

const said = (page, urgent) => page.evaluate(u => window.__said.filter(s => s.urgent === u).map(s => s.text), urgent);
const count = (list, text) => list.filter(s => s === text).length;

// The focused element: its tag, classes, data attributes and the text of the card or row it is in.
async function focused(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    const holder = a && a.closest && a.closest('.pending, .row, .peer');
    return { tag: a ? a.tagName : '', body: a === document.body, ...(a ? { ...a.dataset } : {}),
      cls: a ? a.className : '', in: holder ? holder.querySelector('.name, .nm, .msg')?.textContent : '',
      inQueue: !!(a && document.getElementById('queue').contains(a)),
      inPending: !!(a && document.getElementById('pendingList').contains(a)) };
  });
}

// The nodes of Chromium's accessibility tree with a role and a name: role, name, description,
// and checked/pressed where they are set.
async function axTree(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const prop = (n, k) => (n.properties || []).find(p => p.name === k)?.value.value;
    return nodes.filter(n => !n.ignored && n.role && n.name && n.name.value).map(n => ({
      role: n.role.value, name: n.name.value, description: n.description ? n.description.value : '',
      checked: prop(n, 'checked'), pressed: prop(n, 'pressed'),
    }));
  } finally {
    await cdp.detach();
  }
}

// A device at address that announces itself to copy every second as a PC named name whose
// program listens at port.
async function announce(copy, address, id, name, port) {
  const sock = dgram.createSocket('udp4');
  sockets.push(sock);
  await new Promise((ok, fail) => { sock.once('error', fail); sock.bind(0, address, ok); });
  const payload = JSON.stringify({ app: 'velquora', id, name, port, version: '3.0.1' });
  const send = () => sock.send(payload, copy.port + 1, '127.0.0.1');
  send();
  timers.push(setInterval(send, 1000));
}

test('a PC chosen by keyboard keeps the focus, is checked in a radio group, and is read apart from its badge', async (t) => {
  // Two PCs heard on the network (both the receiver, at two loopback addresses): none is chosen by itself.
  await announce(sender, '127.0.0.2', 'a1a1a1a1a1a1a1a1', 'Juliet', receiver.port);
  await announce(sender, '127.0.0.3', 'b2b2b2b2b2b2b2b2', 'Kilo', receiver.port);
  const page = await openPage(browser.context, sender.url);
  await page.waitForFunction(() => document.querySelectorAll('#peers .peer').length === 2, null, { timeout: 15000 });
  assert.equal(await page.evaluate(() => vq.state.dest), null);
  // Tab reaches the group once, at its first card while none is chosen.
  assert.deepEqual(await page.$$eval('#peers .peer', els => els.map(e => e.tabIndex)), [0, -1]);

  await page.locator('#peers .peer').first().focus();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => vq.state.dest && vq.state.dest.name === 'Juliet');
  await page.waitForFunction(() => document.querySelector('#peers .peer.sel')?.dataset.name === 'Juliet');
  assert.deepEqual(await focused(page).then(f => [f.body, f.name, f.in]), [false, 'Juliet', 'Juliet']);

  // An arrow key goes to the next card and chooses it; the list drawn again keeps it focused.
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.querySelector('#peers .peer.sel')?.dataset.name === 'Kilo');
  assert.equal(await page.evaluate(() => vq.state.dest.name), 'Kilo');
  assert.deepEqual(await focused(page).then(f => [f.body, f.name]), [false, 'Kilo']);
  // The timers draw the list again (nothing changed: the same markup is left in place) and the
  // focus stays.
  await page.evaluate(() => vq.loadPeers());
  await page.waitForTimeout(300);
  assert.equal((await focused(page)).name, 'Kilo');
  assert.deepEqual(await page.$$eval('#peers .peer', els => els.map(e => e.tabIndex)), [-1, 0]);
  const radios = (await axTree(page)).filter(n => n.role === 'radio');
  assert.deepEqual(radios.map(r => [r.name, r.checked]), [['Juliet', 'false'], ['Kilo', 'true']]);
  assert.match(radios[1].description, /^127\.0\.0\.3:\d+ · v3\.0\.1$/);
  assert.ok((await axTree(page)).some(n => n.role === 'radiogroup' && n.name === '1. Who are you sending to?'));
  // Up from the first card wraps round to the last.
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => document.querySelector('#peers .peer.sel')?.dataset.name === 'Juliet');
  assert.equal((await focused(page)).name, 'Juliet');
  await page.close();

  // The serving PC's card on a visitor's page: its name and its badge read apart.
  lan = lanAddress(LAN);
  if (!lan.remove) return t.skip('cannot add a LAN address here: ' + lan.why);
  const visitor = await openPage(browser.context, 'http://' + LAN + ':' + receiver.port);
  await visitor.waitForFunction(() => document.querySelector('#peers .peer.sel'));
  const card = (await axTree(visitor)).find(n => n.role === 'radio');
  assert.deepEqual([card.name, card.checked], ['India, this PC', 'true']);
  await visitor.close();
});

test('answers by keyboard: each button names its item, warnings describe it, the focus goes to the next card; each item is announced once', async () => {
  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, receiver);
  const local = await openPage(browser.context, receiver.url);
  await local.waitForFunction(() => vq.state.isLocal);
  await pickEach(page, '#fileInput', [files.file('alpha.txt', 1000), files.file('setup.exe', 2000), files.file('gamma.txt', 3000)]);
  await local.waitForFunction(() => document.querySelectorAll('#pendingList .pending').length === 3);
  const names = () => local.$$eval('#pendingList .pending .name', els => els.map(e => e.textContent));
  assert.deepEqual(await names(), ['alpha.txt', 'setup.exe', 'gamma.txt']);

  // What a screen reader hears on the buttons: the visible words, then the item and its sender; a
  // program file's warning as the description of each of its answers.
  const tree = await axTree(local);
  const button = name => tree.find(n => n.role === 'button' && n.name === name);
  const exe = 'Warning: this is a program file — running it could harm this PC. Reject if unsure.';
  assert.equal(button('Accept setup.exe from Hotel')?.description, exe);
  assert.equal(button('Accept + trust this device (Hotel): setup.exe')?.description, exe);
  assert.equal(button('Reject setup.exe from Hotel')?.description, exe);
  assert.equal(button('Accept alpha.txt from Hotel')?.description, '');
  assert.deepEqual(await local.locator('#pendingList .pending').first().locator('button').allTextContents(),
    ['Accept', 'Accept + trust this device', 'Reject']);

  // Enter on the first card's Accept: the focus is on the next card's Accept at once, and stays
  // there when the list is drawn without the answered card.
  await local.locator('#pendingList button[data-act="approve"]').first().focus();
  await local.keyboard.press('Enter');
  let f = await focused(local);
  assert.deepEqual([f.body, f.act, f.in], [false, 'approve', 'setup.exe']);
  await local.waitForFunction(() => document.querySelectorAll('#pendingList .pending').length === 3);
  f = await focused(local);
  assert.deepEqual([f.act, f.in, f.inPending], ['approve', 'setup.exe', true]);

  // Tab twice to this card's Reject, Space: the focus is on the next card's Reject.
  await local.keyboard.press('Tab');
  await local.keyboard.press('Tab');
  assert.equal((await focused(local)).act, 'reject');
  await local.keyboard.press('Space');
  await local.waitForFunction(() => document.querySelectorAll('#pendingList .pending').length === 1);
  f = await focused(local);
  assert.deepEqual([f.act, f.in], ['reject', 'gamma.txt']);

  // The last card answered: the focus goes on to the one before it.
  await pickEach(page, '#fileInput', [files.file('delta.txt', 500)]);
  await local.waitForFunction(() => document.querySelectorAll('#pendingList .pending').length === 2);
  assert.equal((await focused(local)).in, 'gamma.txt', 'a card drawn below leaves the focus where it is');
  await local.locator('#pendingList .pending', { hasText: 'delta.txt' }).locator('button[data-act="approve"]').focus();
  await local.keyboard.press('Enter');
  await local.waitForFunction(() => document.querySelectorAll('#pendingList .pending').length === 1);
  f = await focused(local);
  assert.deepEqual([f.act, f.in], ['approve', 'gamma.txt']);
  // Nothing left: past the list, never the page's body.
  await local.keyboard.press('Enter');
  await local.waitForFunction(() => document.getElementById('pendingBox').classList.contains('hidden'));
  f = await focused(local);
  assert.equal(f.body, false);
  assert.equal(f.inPending, false);

  // Several polls later (every 2 s), each item was announced at once, once.
  await local.waitForTimeout(4500);
  const urgent = await said(local, true);
  for (const n of ['alpha.txt', 'setup.exe', 'gamma.txt', 'delta.txt']) assert.equal(count(urgent, 'Hotel wants to send: ' + n), 1, n);
  assert.equal(urgent.length, 4, urgent.join(' | '));

  // The sender's page said each row's news once: waiting, then delivered or rejected.
  await page.waitForFunction(() => vq.sender.jobs.every(j => j.status === 'done' || j.status === 'rejected'));
  await page.waitForTimeout(500);
  const polite = await said(page, false);
  const dest = '127.0.0.1:' + receiver.port;
  for (const n of ['alpha.txt', 'setup.exe', 'gamma.txt', 'delta.txt']) {
    assert.equal(count(polite, n + ': ' + dest + ' — waiting for approval on that PC…'), 1, n + ' waiting');
  }
  for (const n of ['alpha.txt', 'gamma.txt', 'delta.txt']) assert.equal(count(polite, n + ': ' + dest + ' — delivered ✓'), 1, n);
  assert.equal(count(polite, 'setup.exe: Rejected by that PC ✗'), 1);
  assert.equal(polite.length, 8, polite.join(' | '));

  // The digest mark is a button: Space shows the whole digest, and says so.
  const mark = rowOf(page, 'alpha.txt').locator('button.sha');
  await mark.focus();
  await page.keyboard.press('Space');
  assert.equal(await mark.getAttribute('aria-expanded'), 'true');
  assert.equal((await mark.innerText()).length, 'Verified '.length + 64);
  await page.keyboard.press('Enter');
  assert.equal(await mark.getAttribute('aria-expanded'), 'false');
  assert.ok((await axTree(page)).some(n => n.role === 'button' && /^Verified [0-9a-f]{8}$/.test(n.name)));
  await page.close();
  await local.close();
});

test('Cancel by keyboard keeps the focus in the row', async () => {
  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, receiver);
  const local = await openPage(browser.context, receiver.url);
  await pickEach(page, '#fileInput', [files.file('one.bin', 1000), files.file('two.bin', 1000)]);
  await page.waitForFunction(() => vq.sender.jobs.filter(j => j.status === 'pending').length === 2);
  // Cancel on a row waiting for approval: it has no button left, so the row itself holds the focus.
  const row = rowOf(page, 'one.bin');
  await row.locator('button[data-act="cancel"]').focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => vq.sender.jobs.find(j => j.rel === 'one.bin').status === 'cancelled');
  const f = await focused(page);
  assert.deepEqual([f.body, f.inQueue, f.in], [false, true, 'one.bin']);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('job')), true, 'the row itself: it has no button left');
  assert.equal(count(await said(page, false), 'one.bin: Cancelled'), 1);
  // The other row (newer, above) goes on waiting, its Cancel where Shift+Tab reaches.
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual(await focused(page).then(x => [x.act, x.in]), ['cancel', 'two.bin']);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => vq.sender.jobs.every(j => j.status === 'cancelled'));
  assert.deepEqual(await focused(page).then(x => [x.inQueue, x.in]), [true, 'two.bin']);
  await local.close();
  await page.close();
});

test('a received text\'s Copy button keeps the focus while the list is drawn again with newer texts', async () => {
  const copy = await startCopy({ name: 'Lima', autoAccept: true });
  try {
    const post = text => fetch(copy.url + '/api/text', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ text, senderName: 'Mike', senderId: 'dev-mike' }) });
    await post('first words');
    const local = await openPage(browser.context, copy.url);
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: copy.url });
    await local.waitForFunction(() => document.querySelector('#textsList .msg')?.textContent === 'first words');
    const copyButton = local.locator('#textsList button[data-copy]').first();
    await copyButton.focus();
    await local.keyboard.press('Enter');
    await local.waitForFunction(() => document.querySelector('#textsList button[data-copy]').textContent === 'Copied ✓');
    // A newer text arrives above it and the list is drawn again: the focus stays on the same
    // text's button, which reads Copy again.
    await post('newer words');
    await local.evaluate(() => vq.loadTexts());
    await local.waitForFunction(() => document.querySelectorAll('#textsList .msg').length === 2);
    const f = await focused(local);
    assert.deepEqual([f.body, f.in, f.copy], [false, 'first words', '1']);
    assert.equal(await local.evaluate(() => document.activeElement.textContent), 'Copy');
    // The timer's own redraws (every 8 s) leave it there too.
    await local.waitForTimeout(8500);
    assert.equal((await focused(local)).in, 'first words');
    assert.equal(count(await said(local, false), 'Copied ✓'), 1);
    await local.close();
  } finally {
    await copy.stop();
  }
});

test('the QR code opens with Enter and with Space, Escape closes it and gives the focus back; the header buttons are named', async (t) => {
  if (!lan?.remove) lan = lanAddress(LAN);
  if (!lan.remove) return t.skip('cannot add a LAN address here: ' + lan.why);
  const local = await openPage(browser.context, receiver.url);
  await local.waitForFunction(() => !document.getElementById('qrBtn').classList.contains('hidden'));
  const big = () => local.evaluate(() => !document.getElementById('qrBig').classList.contains('hidden'));
  for (const key of ['Enter', 'Space']) {
    await local.locator('#qrBtn').focus();
    await local.keyboard.press(key);
    assert.equal(await big(), true, key + ' opens it');
    assert.equal(await local.evaluate(() => document.activeElement.id), 'qrBig');
    // Tab does not leave the view while it is shown.
    await local.keyboard.press('Tab');
    assert.equal(await local.evaluate(() => document.activeElement.id), 'qrBig');
    await local.keyboard.press('Escape');
    assert.equal(await big(), false, 'Escape closes it');
    assert.equal(await local.evaluate(() => document.activeElement.id), 'qrBtn');
  }
  const tree = await axTree(local);
  assert.ok(tree.some(n => n.role === 'button' && n.name === 'Show this page\'s QR code large, to scan with a phone'));
  assert.deepEqual(tree.filter(n => n.name === 'Light theme').map(n => [n.role, n.pressed]), [['button', 'false']]);
  assert.equal(await local.getAttribute('#langBtn', 'lang'), 'bn');
  await local.click('#themeBtn');
  assert.equal(await local.getAttribute('#themeBtn', 'aria-pressed'), 'true');
  await local.click('#themeBtn');
  await local.click('#langBtn');
  await local.waitForFunction(() => document.documentElement.lang === 'bn');
  assert.equal(await local.getAttribute('#langBtn', 'lang'), 'en');
  assert.equal(await local.getAttribute('#themeBtn', 'aria-label'), 'হালকা থিম');
  await local.click('#langBtn');
  await local.close();
});

test('a phone\'s drop zone speaks of choosing files, not of dragging or Ctrl+V; a desktop keeps its words', async () => {
  const phone = await openBrowser({ viewport: { width: 390, height: 800 }, hasTouch: true, isMobile: true });
  try {
    const page = await openPage(phone.context, receiver.url);
    assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse) and (hover: none)').matches), true);
    assert.deepEqual(await page.$$eval('#drop .dropTitle, #drop .dropSub', els => els.map(e => e.textContent)),
      ['Choose the files to send', 'Large files are fine; resume if interrupted.']);
    await screenshot(page, 'phone-drop-wording');
    await page.close();
  } finally {
    await phone.close();
  }
  const desk = await openPage(browser.context, receiver.url);
  assert.deepEqual(await desk.$$eval('#drop .dropTitle, #drop .dropSub', els => els.map(e => e.textContent)),
    ['Drag files here', 'Large files are fine; resume if interrupted. You can also paste with Ctrl+V.']);
  await desk.close();
});
