// The page at phone size (390 × 844, a touch screen) and at desktop size, in both languages and
// themes: the header stays one row, an address never breaks inside, every control is at least
// 44 px high on a touch screen, and the autostart row names the system it runs on.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startCopy, openBrowser, screenshot, openPage, lanAddress } from './support.mjs';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 };
const LAN = '10.251.64.1';

let copy, lan;
const browsers = [];
before(async () => {
  // A LAN address with a long last part, so the address line is as wide as a home network makes it.
  lan = lanAddress(LAN);
  copy = await startCopy({ name: 'Papa-Laptop' });
});
after(async () => {
  for (const b of browsers) await b.close();
  await copy?.stop();
  lan?.remove?.();
});

async function open(options, lang, theme) {
  const browser = await openBrowser(options);
  browsers.push(browser);
  const page = await openPage(browser.context, copy.url, { english: false });
  await page.evaluate(([l, th]) => {
    localStorage.setItem('vq-lang', l);
    localStorage.setItem('vq-theme', th);
  }, [lang, theme]);
  await page.reload();
  await page.waitForFunction(() => typeof vq !== 'undefined' && vq.state.infoKnown && vq.state.isLocal &&
    !document.getElementById('autostartRow').classList.contains('hidden'));
  await page.waitForFunction(() => document.getElementById('addrText').textContent.length > 0);
  await page.evaluate(() => document.fonts.ready);
  return page;
}

// Boxes of what the header holds, and how many lines each address of the address line takes.
function measure() {
  const box = el => el.getBoundingClientRect();
  const head = [...document.querySelector('.head').children].filter(el => box(el).height > 0).map(el => {
    const b = box(el);
    return { what: el.id || el.tagName, top: b.top, bottom: b.bottom, right: b.right };
  });
  const addrLines = [...document.querySelectorAll('#addrText b.a')].map(b => b.getClientRects().length);
  const controls = [...document.querySelectorAll('button, input[type=text], a.dl, .peer, label.check')]
    .filter(el => box(el).width > 0 && getComputedStyle(el).visibility !== 'hidden')
    .map(el => ({ what: el.id || el.className || el.tagName, height: box(el).height }));
  return { head, addrLines, controls, width: document.documentElement.scrollWidth };
}

for (const [lang, theme] of [['bn', 'dark'], ['en', 'light'], ['en', 'dark'], ['bn', 'light']]) {
  test('phone, ' + lang + ', ' + theme + ': one header row, whole addresses, 44 px controls', async () => {
    const page = await open(PHONE, lang, theme);
    assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true, 'a touch screen');
    const m = await page.evaluate(measure);
    const tops = m.head.map(h => h.top);
    const bottoms = m.head.map(h => h.bottom);
    // One row: every item of the header overlaps every other vertically.
    assert.ok(Math.max(...tops) < Math.min(...bottoms), JSON.stringify(m.head));
    assert.ok(Math.max(...m.head.map(h => h.right)) <= 390, 'the header fits the width: ' + JSON.stringify(m.head));
    assert.equal(m.width, 390, 'nothing wider than the screen');
    if (lan.remove) assert.ok(m.addrLines.length > 0, 'the LAN address is shown');
    for (const lines of m.addrLines) assert.equal(lines, 1, 'an address on one line');
    for (const c of m.controls) assert.ok(c.height >= 44, c.what + ' is ' + c.height + ' px high');
    await screenshot(page, 'phone-' + lang + '-' + theme);
    await page.close();
  });
}

test('desktop, both languages and themes; the autostart row names Linux', async () => {
  const want = {
    en: 'Start Velquora when Linux starts',
    bn: 'Linux চালু হলে Velquora-ও চালু হবে',
  };
  for (const [lang, theme] of [['bn', 'dark'], ['en', 'light'], ['en', 'dark'], ['bn', 'light']]) {
    const page = await open({ viewport: { width: 1280, height: 900 } }, lang, theme);
    assert.equal(await page.textContent('#autostartText'), want[lang]);
    const m = await page.evaluate(measure);
    assert.ok(Math.max(...m.head.map(h => h.top)) < Math.min(...m.head.map(h => h.bottom)));
    for (const lines of m.addrLines) assert.equal(lines, 1);
    await screenshot(page, 'desktop-' + lang + '-' + theme);
    // The label follows a switch of language too.
    await page.click('#langBtn');
    assert.equal(await page.textContent('#autostartText'), want[lang === 'bn' ? 'en' : 'bn']);
    await page.close();
  }
});
