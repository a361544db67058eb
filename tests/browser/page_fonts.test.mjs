// The page's fonts as Chromium draws them: the five WOFF2 files the build cut to the page's
// letters load, and every letter, digit and sign of both language tables and of the page as drawn
// comes from them, none from a system font in their place. Chromium names the font that drew
// each glyph of a node (CSS.getPlatformFontsForNode); a letter the build left out is drawn by a
// system font, which the last case shows the check sees (the test set-up installs a Bengali
// system face, fonts-lohit-beng-bengali, so a Bengali letter missing would not be drawn as the
// web font's own empty box).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startCopy, openBrowser, openPage } from './support.mjs';

let copy, browser;
before(async () => {
  copy = await startCopy({ name: 'ঢাকা অফিস' });
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await copy?.stop();
});

// Arrows, miscellaneous symbols and dingbats (→ ☀ ☾ ✓ ✗) are in neither face: the system draws
// them, as it did before the fonts were cut.
const SYMBOLS = /[\u2190-\u21FF\u2600-\u27BF]/gu;
const FACES = [['SolaimanLipi', 400], ['SolaimanLipi', 700], ['Hind Siliguri', 400], ['Hind Siliguri', 600],
  ['Hind Siliguri', 700]];

// The families that drew the text of each node the selector finds, by node.
async function fontsOf(page, cdp, selector) {
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
  const out = [];
  for (const nodeId of nodeIds) {
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    const { outerHTML } = await cdp.send('DOM.getOuterHTML', { nodeId });
    out.push({ html: outerHTML.slice(0, 160), fonts });
  }
  return out;
}

async function fontSession(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  return cdp;
}

test('the five fonts load as WOFF2 from versioned addresses', async () => {
  const page = await openPage(browser.context, copy.url, { english: false });
  const faces = await page.evaluate(async () => {
    await Promise.all([...document.fonts].map(f => f.load()));
    return [...document.fonts].map(f => ({ family: f.family.replace(/"/g, ''), weight: f.weight, status: f.status }));
  });
  assert.deepEqual(faces.map(f => [f.family, Number(f.weight)]).sort(), [...FACES].sort());
  for (const f of faces) assert.equal(f.status, 'loaded', f.family + ' ' + f.weight);
  const fontUrls = await page.evaluate(() => performance.getEntriesByType('resource').map(e => e.name)
    .filter(u => u.includes('/fonts/')));
  assert.ok(fontUrls.length >= 4, fontUrls.join(' '));
  for (const u of fontUrls) assert.match(u, /\/fonts\/[a-z0-9-]+\.woff2\?v=[0-9a-f]{16}$/);
  await page.close();
});

test('every text of both languages is drawn in the page\'s own fonts, in every face it uses', async () => {
  const page = await openPage(browser.context, copy.url, { english: false });
  await page.evaluate(() => Promise.all([...document.fonts].map(f => f.load())));
  // Each text of the language tables in a probe of each face, without the symbols.
  const count = await page.evaluate(async ({ faces, symbols }) => {
    const { STR } = await import('/page/strings.mjs');
    const box = document.createElement('div');
    box.id = 'fontProbes';
    for (const lang of ['bn', 'en']) {
      for (const [key, value] of Object.entries(STR[lang])) {
        const letters = value.replace(new RegExp(symbols, 'gu'), '').trim();
        if (!letters) continue;
        for (const [family, weight] of faces) {
          const span = document.createElement('span');
          span.textContent = letters;
          span.dataset.key = lang + '.' + key + ' ' + family + ' ' + weight;
          span.style.fontFamily = '"' + family + '"';
          span.style.fontWeight = weight;
          box.append(span, document.createElement('br'));
        }
      }
    }
    document.body.append(box);
    await document.fonts.ready;
    return box.querySelectorAll('span').length;
  }, { faces: FACES, symbols: SYMBOLS.source });
  assert.ok(count > 1000, count + ' probes');
  const cdp = await fontSession(page);
  const drawn = await fontsOf(page, cdp, '#fontProbes span');
  assert.equal(drawn.length, count);
  const fellBack = drawn.filter(d => d.fonts.some(f => !f.isCustomFont));
  assert.deepEqual(fellBack.map(d => d.html + ' ' + JSON.stringify(d.fonts)), []);
  // The web fonts are the ones drawing: a Bengali face and a Latin one, by their own names.
  const families = new Set(drawn.flatMap(d => d.fonts.map(f => f.familyName)));
  assert.ok(families.has('Noto Sans Bengali') && families.has('Hind Siliguri'), [...families].join(', '));
  for (const f of families) assert.match(f, /^(Noto Sans Bengali|Hind Siliguri( SemiBold| Bold)?)$/);
  await page.close();
});

// Each text the page shows, with the family and weight it is drawn in, as a probe of its own
// (a probe holds that text only: the blanks between elements are not drawn as letters).
test('the page as drawn, in Bengali and in English, needs no system font but for symbols and digests', async () => {
  for (const english of [false, true]) {
    const page = await openPage(browser.context, copy.url, { english });
    await page.waitForFunction(() => document.getElementById('addrText').textContent.includes('ঢাকা'));
    const count = await page.evaluate(async symbols => {
      await document.fonts.ready;
      const box = document.createElement('div');
      box.id = 'pageProbes';
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      const probes = [];
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const el = n.parentElement;
        const letters = n.textContent.replace(new RegExp(symbols, 'gu'), '').trim();
        if (!letters || !el.getClientRects().length) continue;  // nothing drawn
        const style = getComputedStyle(el);
        if (style.fontFamily.includes('monospace')) continue;  // digests: the system's monospace face
        const span = document.createElement('span');
        span.textContent = letters;
        span.style.fontFamily = style.fontFamily;
        span.style.fontWeight = style.fontWeight;
        probes.push(span, document.createElement('br'));
      }
      box.append(...probes);
      document.body.append(box);
      await document.fonts.ready;
      return box.querySelectorAll('span').length;
    }, SYMBOLS.source);
    assert.ok(count > 15, count + ' texts drawn');
    const cdp = await fontSession(page);
    const drawn = await fontsOf(page, cdp, '#pageProbes span');
    const fellBack = drawn.filter(d => d.fonts.some(f => !f.isCustomFont));
    assert.deepEqual(fellBack.map(d => d.html + ' ' + JSON.stringify(d.fonts)), [], english ? 'en' : 'bn');
    await page.close();
  }
});

// "ā" (U+0101) is in the source of SolaimanLipi (Noto Sans Bengali merged with Noto's Latin
// Extended-A) but not among the letters the build keeps: a system font draws it.
test('a letter the page never shows is left out of the fonts, and the check sees its fallback', async () => {
  const page = await openPage(browser.context, copy.url, { english: false });
  await page.evaluate(async () => {
    const { STR } = await import('/page/strings.mjs');
    const all = Object.values(STR.bn).join('') + Object.values(STR.en).join('') + document.documentElement.outerHTML;
    if (all.includes('\u0101')) throw new Error('the page shows U+0101; choose another letter');
    const span = document.createElement('span');
    span.id = 'absent';
    span.style.fontFamily = '"SolaimanLipi"';
    span.textContent = 'কa\u0101';
    document.body.append(span);
    await document.fonts.ready;
  });
  const cdp = await fontSession(page);
  const [d] = await fontsOf(page, cdp, '#absent');
  assert.ok(d.fonts.some(f => f.isCustomFont && f.familyName === 'Noto Sans Bengali'), JSON.stringify(d.fonts));
  assert.ok(d.fonts.some(f => !f.isCustomFont), JSON.stringify(d.fonts));
  await page.close();
});
