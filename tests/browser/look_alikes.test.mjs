// Names and ids that lie, as the page shows them. Announces are sent by this test from addresses
// of 127.0.0.0/8 (each a device of its own to the program) to the copies' discovery ports; the
// copies, the browser and the announces stay inside the tests' private network namespace.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { startCopy, openBrowser, screenshot, openPage, until } from './support.mjs';

const BRAVO_ID = 'b0b0b0b0b0b0b0b0';
const RTL_NAME = 'שלום';

let office, home, desk, browser;
const senders = [];
const timers = [];
before(async () => {
  office = await startCopy({ name: 'Office' });
  home = await startCopy({ name: 'Home' });
  desk = await startCopy({ name: 'Desk' });
  browser = await openBrowser();
});
after(async () => {
  for (const t of timers) clearInterval(t);
  for (const s of senders) s.close();
  await browser?.close();
  for (const c of [office, home, desk]) await c?.stop();
});

// A device at address that announces, every second from now on, the given id and name to copy.
async function announce(copy, address, id, name) {
  const sock = dgram.createSocket('udp4');
  senders.push(sock);
  await new Promise((ok, fail) => { sock.once('error', fail); sock.bind(0, address, ok); });
  const payload = JSON.stringify({ app: 'velquora', id, name, port: copy.port + 100, version: '3.0.1' });
  const send = () => sock.send(payload, copy.port + 1, '127.0.0.1');
  send();
  timers.push(setInterval(send, 1000));
  await until(async () => (await peersOf(copy)).some(p => p.ip === address && p.id === id), 'the announce from ' + address);
}

async function peersOf(copy) {
  return (await (await fetch(copy.url + '/api/peers')).json()).peers;
}

// The cards of the page's list: the name shown, the address and the warnings under it.
async function cards(page) {
  return page.$$eval('#peers .peer', els => els.map(el => ({
    name: el.querySelector('.nm bdi').textContent,
    addr: el.querySelector('.ip').textContent.split(' · ')[0],
    warnings: [...el.querySelectorAll('.caution')].map(w => w.textContent),
  })));
}

const SAME_ID = 'Announces the identity of a PC already heard at another address — it may be an impostor; check the address before sending.';
const SAME_NAME = 'Another PC on the network uses this name, or one that looks the same — check the address before sending.';
const MIXED = 'The name mixes letters of different alphabets, as look-alike names do — check the address before sending.';

test('a copy of a PC\'s id from another address is a card of its own, marked, and not chosen by itself', async () => {
  await announce(office, '127.0.0.2', BRAVO_ID, 'Bravo');
  // The newest announce of Bravo's id, from another device, again and again: it once took
  // Bravo's only card, which the page then chose by itself.
  await announce(office, '127.0.0.3', BRAVO_ID, 'Bravo');

  const page = await openPage(browser.context, office.url);
  await page.waitForFunction(() => document.querySelectorAll('#peers .peer').length === 2);
  await page.waitForTimeout(1500);  // a peers poll and an announce round later, still nothing chosen
  const port = office.port + 100;
  assert.deepEqual(await cards(page), [
    { name: 'Bravo', addr: '127.0.0.2:' + port, warnings: [SAME_NAME] },
    { name: 'Bravo', addr: '127.0.0.3:' + port, warnings: [SAME_ID, SAME_NAME] },
  ]);
  assert.equal(await page.evaluate(() => vq.state.dest), null);
  await screenshot(page, 'impostor-marked');

  // A click is the user's own choice, and takes the card's address.
  await page.locator('#peers .peer').first().click();
  await page.waitForFunction(() => vq.state.dest && vq.state.dest.base.startsWith('http://127.0.0.2:'));

  // A name with a right-to-left override, which would turn its card's text around, loses it.
  await announce(office, '127.0.0.4', 'a0a0a0a0a0a0a0a0', 'Boss \u202e)1.0.0.721(');
  await page.waitForFunction(() => document.querySelectorAll('#peers .peer').length === 3);
  assert.deepEqual((await cards(page))[0], { name: 'Boss )1.0.0.721(', addr: '127.0.0.4:' + port, warnings: [] });

  await page.click('#langBtn');
  await page.waitForFunction(() => /[\u0980-\u09FF]/.test(document.querySelector('#peers .caution')?.textContent));
  const bn = await page.$$eval('#peers .caution', els => els.map(e => e.textContent));
  assert.deepEqual(bn, await page.evaluate(async () => { const { STR } = await import('/page/strings.mjs'); return [STR.bn.sameNameWarn, STR.bn.sameIdWarn, STR.bn.sameNameWarn]; }));
  await screenshot(page, 'impostor-marked-bn');
  await page.close();
});

test('a single PC listed is chosen unless its name may not be what it says', async () => {
  // Bengali with Latin is an ordinary name: chosen, unmarked.
  await announce(home, '127.0.0.5', 'c0c0c0c0c0c0c0c0', 'রিনার PC');
  // Desk's own name with a Cyrillic e: marked twice, and this PC is told its name is claimed.
  await announce(desk, '127.0.0.6', 'd0d0d0d0d0d0d0d0', 'D\u0435sk');

  const homePage = await openPage(browser.context, home.url);
  await homePage.waitForFunction(() => vq.state.dest !== null);
  assert.deepEqual(await cards(homePage), [{ name: 'রিনার PC', addr: '127.0.0.5:' + (home.port + 100), warnings: [] }]);
  assert.equal(await homePage.locator('#selfNameWarn').isVisible(), false);
  await homePage.close();

  const deskPage = await openPage(browser.context, desk.url);
  await deskPage.waitForFunction(() => document.querySelectorAll('#peers .peer').length === 1);
  await deskPage.locator('#selfNameWarn').waitFor();
  assert.equal(await deskPage.textContent('#selfNameWarn'),
    'Another PC on the network uses this PC\'s name, or one that looks the same.');
  await deskPage.waitForTimeout(1500);
  assert.deepEqual(await cards(deskPage), [{ name: 'D\u0435sk', addr: '127.0.0.6:' + (desk.port + 100),
    warnings: [SAME_NAME, MIXED] }]);
  assert.equal(await deskPage.evaluate(() => vq.state.dest), null);
  await screenshot(deskPage, 'look-alike-of-this-pc');
  await deskPage.close();
});

test('a sender\'s name in the approval row cannot turn the address beside it around', async () => {
  const page = await openPage(browser.context, office.url);
  for (const senderName of ['Boss \u202e)1.0.0.721(', RTL_NAME, 'R\u0456na']) {
    const r = await fetch(office.url + '/api/text', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ text: 'from ' + senderName, senderName, senderId: 'dev-' + senderName.length }),
    });
    assert.equal(r.status, 200);
  }
  await page.waitForFunction(() => document.querySelectorAll('#pendingList .pending').length === 3);
  const metas = await page.$$eval('#pendingList .pending .meta', els => els.map(e => e.textContent));
  assert.deepEqual(metas, [
    'Boss )1.0.0.721( (127.0.0.1) wants to send',
    RTL_NAME + ' (127.0.0.1) wants to send',
    'R\u0456na (127.0.0.1) wants to send',
  ]);
  // Where the characters are drawn: the address comes after the right-to-left name, left to
  // right, as the row reads in its own direction.
  const drawn = await page.evaluate(() => {
    const meta = document.querySelectorAll('#pendingList .pending .meta')[1];
    const name = meta.querySelector('bdi').getBoundingClientRect();
    const text = meta.querySelector('bdi').nextSibling;
    const at = i => {
      const range = document.createRange();
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      return range.getBoundingClientRect().left;
    };
    const s = text.textContent;  // " (127.0.0.1) wants to send"
    return { nameRight: name.right, paren: at(s.indexOf('(')), one: at(s.indexOf('1')), seven: at(s.indexOf('7')) };
  });
  assert.ok(drawn.paren >= drawn.nameRight - 1, JSON.stringify(drawn));
  assert.ok(drawn.one < drawn.seven, JSON.stringify(drawn));
  // The name that mixes alphabets says so; the others do not.
  const mixed = await page.$$eval('#pendingList .pending', els => els.map(e => !!e.querySelector('.caution.mixedScripts')));
  assert.deepEqual(mixed, [false, false, true]);
  await screenshot(page, 'approval-rows-names');
  await page.close();
});
