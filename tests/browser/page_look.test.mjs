// How the page reads, in Chromium: each pair of colours a user must tell apart, in both themes
// (text 4.5:1; large text, the states of controls and the bars 3:1), measured on the page's own
// style sheet; the chosen card and the bars still told apart in forced colours; no sideways
// scroll at 320 px (a phone at 400 % zoom); and boxes that fill after the page loads push
// nothing down (layout shift), on a phone where it shows most.
//
// VQ_CONTRAST_REPORT=file also writes every pair with its ratio, as JSON.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { startCopy, openBrowser, openPage, lanAddress, tempFiles, makePNG } from './support.mjs';
import { fillHistory, keepWaiting } from './filled_pages.mjs';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 };
const LAN = '10.251.72.30';

let copy, browser, lan, files;
before(async () => {
  lan = lanAddress(LAN, 'vqlook' + process.pid);
  files = tempFiles();
  copy = await startCopy({ name: 'OFFICE', offers: [files.file('beach.png', makePNG(64, 48, [2, 132, 199]))] });
  await fillHistory(copy);
  browser = await openBrowser({ viewport: { width: 1280, height: 900 } });
});
after(async () => {
  await browser?.close();
  await copy?.stop();
  files?.remove();
  lan?.remove?.();
});

// In the page: one of each thing that carries a colour, with the page's own classes, where the
// page puts it: a card of the queue (its buttons, warnings, grey lines, bar half full, digest),
// a chosen PC card, the approval card's border, the note to keep the page open.
function addSamples() {
  const row = document.createElement('div');
  row.id = 'sample';
  row.className = 'row pending';
  row.innerHTML = '<div class="name">setup.exe</div><div class="meta">Rina (10.0.0.5) wants to send</div>' +
    '<div><b class="warn">This is a program file</b></div><div class="caution">Looks like another name</div>' +
    '<div class="acts"><button type="button" class="small accept">Accept</button><button type="button" class="small">Accept + trust</button>' +
    '<button type="button" class="small danger">Reject</button><button type="button" class="small ghost">Show files</button></div>' +
    '<a class="dl" href="#sample">Download</a><span class="mark">serving PC</span><div class="note sha">Verified <b>abcdef12</b></div>' +
    '<div class="vrow"><span class="vstate warn">program</span></div><div class="bar"><i></i></div>';
  // Half full, set as the queue sets it (the page's policy lets no style attribute in).
  row.querySelector('.bar > i').style.width = '50%';
  document.getElementById('queue').prepend(row);
  document.getElementById('keepOpen').classList.remove('hidden');
  const peers = document.getElementById('peers');
  peers.insertAdjacentHTML('afterbegin', '<div class="peer sel" id="samplePeer" role="button" tabindex="0"><span class="dot"></span>' +
    '<div><div class="nm">HOME</div><div class="ip">10.0.0.7:8765</div></div></div>' +
    '<div class="peer" id="otherPeer" role="button" tabindex="0"><span class="dot"></span><div><div class="nm">DESK</div></div></div>');
}

// In the page: the ratio of each pair ([what, selector, kind, pseudo-state]) as drawn now. A
// colour's background is the first one not transparent from the element up; a border's is told
// against what lies inside it and outside it (the worse of the two).
function measurePairs(pairs) {
  const rgb = s => {
    const m = s.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const lum = ({ r, g, b }) => {
    const f = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (x, y) => { const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p); return (a + 0.05) / (b + 0.05); };
  const bgOf = el => {
    for (let e = el; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c && c.a > 0) return c;
    }
    return { r: 255, g: 255, b: 255, a: 1 };
  };
  const hex = c => '#' + [c.r, c.g, c.b].map(v => v.toString(16).padStart(2, '0')).join('');
  return pairs.map(([what, sel, kind]) => {
    const el = document.querySelector(sel);
    if (!el) return { what, sel, missing: true };
    const cs = getComputedStyle(el);
    let fg, bg;
    if (kind === 'border') {
      fg = rgb(cs.borderTopColor);
      const inside = bgOf(el), outside = bgOf(el.parentElement);
      bg = ratio(fg, inside) < ratio(fg, outside) ? inside : outside;
    } else if (kind === 'outline') {
      fg = rgb(cs.outlineColor);
      bg = bgOf(el.parentElement);
    } else if (kind === 'fill') {
      fg = rgb(cs.backgroundColor);
      bg = bgOf(el.parentElement);
    } else {
      fg = rgb(cs.color);
      bg = bgOf(el);
    }
    return { what, sel, kind, fg: hex(fg), bg: hex(bg), ratio: Math.floor(ratio(fg, bg) * 100) / 100 };
  });
}

// [what, selector, kind, least ratio]: kind text (4.5), large (3), border, outline and fill (3).
const PAIRS = [
  ['body text on the page', 'h2[data-k="step1"]', 'text', 4.5],
  ['body text on a card', '#sample .name', 'text', 4.5],
  ['grey line on a card', '#sample .meta', 'text', 4.5],
  ['grey subtitle on the page', '.sub', 'text', 4.5],
  ['grey line of the drop zone', '.dropSub', 'text', 4.5],
  ['grey address of a PC card', '#samplePeer .ip', 'text', 4.5],
  ['button text on blue', '#pickFiles', 'text', 4.5],
  ['button text on blue, under the pointer', '#pickFiles:hover', 'text', 4.5],
  ['Accept text on green', '#sample .accept', 'text', 4.5],
  ['Accept text on green, under the pointer', '#sample .accept:hover', 'text', 4.5],
  ['Reject text on red', '#sample .danger', 'text', 4.5],
  ['Reject text on red, under the pointer', '#sample .danger:hover', 'text', 4.5],
  ['ghost button text', '#sample .ghost', 'text', 4.5],
  ['version badge', '#verBadge', 'text', 4.5],
  ['download link', '#sample a.dl', 'text', 4.5],
  ['program file warning on a card', '#sample b.warn', 'text', 4.5],
  ['"keep this page open" on the page', '#keepOpen', 'text', 4.5],
  ['unreadable files, in the drop zone', '#dropNote', 'text', 4.5],
  ['link to the main content', '.skip', 'text', 4.5],
  ['look-alike caution on a card', '#sample .caution', 'text', 4.5],
  ['program mark in a file list', '#sample .vstate.warn', 'text', 4.5],
  ['serving-PC mark on a card', '#sample .mark', 'text', 4.5],
  ['address in the address line', '#addrText b', 'text', 4.5],
  ['digest digits', '#sample .sha b', 'text', 4.5],
  ['chosen PC card\'s border', '#samplePeer', 'border', 3],
  ['waiting card\'s border', '#sample', 'border', 3],
  ['"keep this page open" border', '#keepOpen', 'border', 3],
  ['text field\'s border', '#manualIp', 'border', 3],
  ['progress fill on its track', '#sample .bar > i', 'fill', 3],
  ['PC card\'s green dot', '#samplePeer .dot', 'fill', 3],
  ['focus ring of a text field', '#manualIp:focus', 'outline', 3],
];

async function contrastIn(page, theme) {
  await page.evaluate(th => { document.body.classList.toggle('light', th === 'light'); }, theme);
  const out = [];
  for (const [what, sel, kind, least] of PAIRS) {
    const [plain, state] = sel.split(/:(hover|focus)$/);
    if (state === 'hover') await page.hover(plain);
    if (state === 'focus') await page.focus(plain);
    const [m] = await page.evaluate(measurePairs, [[what, plain, kind]]);
    if (state) await page.mouse.move(0, 0);
    if (state === 'focus') await page.evaluate(() => document.activeElement.blur());
    out.push({ ...m, theme, least });
  }
  return out;
}

test('every pair of colours a user must tell apart reads in both themes, and the browser\'s own parts follow the theme', async t => {
  const page = await openPage(browser.context, copy.url);
  await page.evaluate(addSamples);
  const all = [...await contrastIn(page, 'dark'), ...await contrastIn(page, 'light')];
  // The browser's own parts (check boxes, scroll bars, a field's autofill) are drawn in the theme too.
  const schemes = {};
  for (const theme of ['dark', 'light']) {
    schemes[theme] = await page.evaluate(th => {
      document.body.classList.toggle('light', th === 'light');
      return [getComputedStyle(document.getElementById('setAuto')).colorScheme, getComputedStyle(document.documentElement).colorScheme];
    }, theme);
  }
  await page.close();
  if (process.env.VQ_CONTRAST_REPORT) writeFileSync(process.env.VQ_CONTRAST_REPORT, JSON.stringify(all, null, 1));
  for (const m of all) t.diagnostic(m.theme + ': ' + m.what + ' ' + m.fg + ' on ' + m.bg + ' = ' + m.ratio);
  const missing = all.filter(m => m.missing).map(m => m.what);
  assert.deepEqual(missing, [], 'samples not found');
  const low = all.filter(m => m.ratio < m.least).map(m => m.theme + ': ' + m.what + ' ' + m.fg + ' on ' + m.bg + ' ' + m.ratio + ' < ' + m.least);
  assert.deepEqual(low, []);
  assert.deepEqual(schemes, { dark: ['dark', 'dark'], light: ['light', 'light'] });
});

// In the page: the landmarks and headings as a screen reader lists them.
function outline() {
  const seen = el => el.getClientRects().length > 0;
  return {
    banner: document.querySelectorAll('body > header').length,
    main: document.querySelectorAll('main').length,
    outside: [...document.body.children].filter(el => !['HEADER', 'MAIN', 'SCRIPT'].includes(el.tagName) && !el.matches('a.skip'))
      .map(el => el.id || el.className || el.tagName),
    headings: [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')].filter(seen).map(h => Number(h.tagName[1])),
  };
}

test('landmarks, headings in order, and a link past the header that shows when it has the focus', async () => {
  await keepWaiting(copy);
  const page = await openPage(browser.context, copy.url);
  await page.waitForFunction(() => document.querySelectorAll('#pendingList .pending').length > 0 &&
    document.querySelectorAll('#offers h2').length > 0);
  const o = await page.evaluate(outline);
  assert.deepEqual([o.banner, o.main, o.outside], [1, 1, []], JSON.stringify(o));
  assert.equal(o.headings[0], 1, 'the title first');
  assert.deepEqual(o.headings.slice(1).filter(h => h !== 2), [], 'sections one level below: ' + o.headings);
  // The first Tab reaches the link, drawn inside the window; Enter takes the focus to the main part.
  await page.keyboard.press('Tab');
  const link = await page.evaluate(() => {
    const a = document.activeElement, r = a.getBoundingClientRect();
    return { cls: a.className, text: a.textContent, inView: r.top >= 0 && r.bottom <= innerHeight && r.width > 0 };
  });
  assert.deepEqual(link, { cls: 'skip', text: 'Skip to the main content', inView: true });
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'main');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('main')), true, 'the next Tab stays in the main part');
  await page.close();
});

// In the page, in forced colours: the chosen card's border against an unchosen one's, and the
// bar's fill against its track.
function forcedLook() {
  const cs = sel => getComputedStyle(document.querySelector(sel));
  return {
    forced: matchMedia('(forced-colors: active)').matches,
    chosen: cs('#samplePeer').borderTopColor, chosenWidth: cs('#samplePeer').borderTopWidth,
    other: cs('#otherPeer').borderTopColor,
    fill: cs('#sample .bar > i').backgroundColor, fillWidth: document.querySelector('#sample .bar > i').getBoundingClientRect().width,
    track: cs('#sample .bar').backgroundColor,
    trackBorder: cs('#sample .bar').borderTopColor, trackBorderWidth: cs('#sample .bar').borderTopWidth,
  };
}

test('in forced colours the chosen PC card and the progress bars are still told apart', async () => {
  const page = await openPage(browser.context, copy.url);
  await page.evaluate(addSamples);
  for (const colorScheme of ['dark', 'light']) {
    await page.emulateMedia({ forcedColors: 'active', colorScheme });
    const m = await page.evaluate(forcedLook);
    assert.equal(m.forced, true);
    assert.notEqual(m.chosen, m.other, 'the chosen card\'s border differs from another card\'s: ' + JSON.stringify(m));
    assert.ok(parseFloat(m.chosenWidth) >= 2, JSON.stringify(m));
    assert.notEqual(m.fill, m.track, 'the fill differs from its track: ' + JSON.stringify(m));
    assert.ok(m.fillWidth > 0, 'the fill is drawn: ' + JSON.stringify(m));
    // The track itself is seen: it has a border, or a colour of its own.
    assert.ok(parseFloat(m.trackBorderWidth) > 0 && m.trackBorder !== 'rgba(0, 0, 0, 0)', JSON.stringify(m));
  }
  await page.close();
});

// The page is as wide as the screen at 320 px, every state: the local page full (waiting items,
// texts, history, settings, offers) and a visitor's, in both languages.
test('at 320 px wide nothing scrolls sideways, on the PC\'s page and a visitor\'s, in both languages', async t => {
  const narrow = await openBrowser({ ...PHONE, viewport: { width: 320, height: 640 } });
  try {
    const urls = [copy.url];
    if (lan.remove) urls.push('http://' + LAN + ':' + copy.port); else t.diagnostic('no visitor page: ' + lan.why);
    await keepWaiting(copy);
    for (const url of urls) {
      for (const lang of ['bn', 'en']) {
        const page = await openPage(narrow.context, url, { english: false });
        await page.evaluate(l => localStorage.setItem('vq-lang', l), lang);
        await page.reload();
        await page.waitForFunction(local => typeof vq !== 'undefined' && vq.state.infoKnown &&
          document.querySelectorAll('#offers .row').length > 0 &&
          (!local || (document.querySelectorAll('#pendingList .pending').length > 0 &&
            document.querySelectorAll('#historyList .row').length > 0)), url === copy.url);
        await page.evaluate(() => document.fonts.ready.then(() => true));
        const w = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, view: innerWidth,
          wide: [...document.querySelectorAll('body *')].filter(el => el.getBoundingClientRect().right > innerWidth + 0.5)
            .slice(0, 5).map(el => el.id || el.className || el.tagName) }));
        // A phone widens its layout past the screen when something does not fit, so the width
        // the page was laid out in is the screen's too.
        assert.ok(w.scroll <= w.view && w.view === 320, url + ' ' + lang + ': ' + JSON.stringify(w));
        await page.close();
      }
    }
  } finally {
    await narrow.close();
  }
});

// In the page, from its start: the layout shift of its boxes filling, as Chromium's layout-shift
// entries add it up (shifts right after an input, as the phone's viewport being set up, do not
// count), with what moved.
function watchShift() {
  window.__shift = { shift: 0, moved: [] };
  new PerformanceObserver(list => {
    for (const e of list.getEntries()) {
      if (e.hadRecentInput) continue;
      window.__shift.shift += e.value;
      for (const s of e.sources) window.__shift.moved.push(s.node ? s.node.id || s.node.className || s.node.nodeName : '?');
    }
  }).observe({ type: 'layout-shift', buffered: true });
}

// What the page asks for after its markup and style: its lists, the QR code, the thumbnails.
// Each is held until the page has painted once, as a phone on a slow network sees it.
const LATER = /\/(api\/(peers|offers|pending|texts|history|settings|autostart)|qr\.svg|offer-thumb\/)/;

test('the PC\'s page and a visitor\'s on a phone do not shift as their boxes fill', async t => {
  const phone = await openBrowser(PHONE);
  try {
    await keepWaiting(copy);
    const urls = [copy.url];
    if (lan.remove) urls.push('http://' + LAN + ':' + copy.port); else t.diagnostic('no visitor page: ' + lan.why);
    for (const url of urls) {
      const local = url === copy.url;
      const page = await phone.context.newPage();
      let painted = false;
      const held = [];
      await page.route(LATER, route => { if (painted) route.continue(); else held.push(route); });
      await page.addInitScript(watchShift);
      await page.goto(url);
      await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0 &&
        document.fonts.status === 'loaded');
      // Then everything held comes at once, past the half second after the page's start in which
      // Chromium takes shifts for the answer to an input (its set-up of the phone's viewport).
      await page.waitForFunction(() => performance.now() > 1000);
      painted = true;
      for (const r of held.splice(0)) await r.continue();
      await page.waitForFunction(l => typeof vq !== 'undefined' && vq.state.infoKnown &&
        document.querySelectorAll('#offers .row').length > 0 && document.querySelectorAll('#peers > *').length > 0 &&
        document.getElementById('addrText').textContent !== '' &&
        (!l || (document.querySelectorAll('#pendingList .pending').length > 0 && document.querySelectorAll('#historyList .row').length > 0 &&
          document.querySelectorAll('#textsList .row').length > 0 && document.getElementById('qrImg').complete)), local);
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
      const m = await page.evaluate(() => window.__shift);
      assert.ok(m.shift < 0.1, (local ? 'local' : 'visitor') + ' page: layout shift ' + m.shift.toFixed(3) + ', moved: ' + [...new Set(m.moved)].join(', '));
      await page.close();
    }
  } finally {
    await phone.close();
  }
});
