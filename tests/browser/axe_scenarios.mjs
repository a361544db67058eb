// axe-core (WCAG 2.1 A and AA, and its best practices) on every state of the page a user meets,
// written once and run in each engine by axe_<engine>.test.mjs: the page on the PC itself and a
// visitor's page (opened at a LAN address of the test's own network namespace), in Bengali and
// English, dark and light, at desktop and phone size, first empty (a copy with nothing offered,
// waiting or received) and then full (a copy with an offered photo, a program file and a text
// waiting, a received text, history, and in the page's queue a delivered row and one half sent).
// A violation of impact serious or critical fails; every violation found is printed.
//
// VQ_AXE_REPORT=file also writes every violation of every state, as JSON lines.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { startCopy, tempFiles, lanAddress, makePNG } from './support.mjs';
import { openEngine, missing } from './engines.mjs';
import { fillHistory, keepWaiting, waitingId, approve, holdChunksFrom, HALF_SENT, DELIVERED } from './filled_pages.mjs';
import { STR } from '../../src/web/page/strings.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
const FAILING = new Set(['serious', 'critical']);
const LAN = { chromium: '10.251.72.11', firefox: '10.251.72.12', webkit: '10.251.72.13' };
const SIZES = { desktop: { width: 1280, height: 900 }, phone: { width: 390, height: 844, phone: true } };

// axe's source, run in the page as a script of the driver's own (the page's policy lets no
// script of another origin in). Drivers differ in what they take: an expression (Playwright,
// puppeteer) or a function's text that is called (WebDriver).
function injectAxe(page) {
  if (page.engine === 'webkit') return page.evaluate('function () {\n' + AXE + '\n; return true; }');
  return page.evaluate(AXE + '\n;true');
}

// In the page: axe's violations, each with the elements it found and why.
async function axeViolations(tags) {
  const r = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
  return r.violations.map(v => ({ id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.map(n => ({ target: n.target.join(' '), html: n.html.slice(0, 160), why: n.failureSummary })) }));
}

// In the page: drawn in lang, with nothing of the other language left in the lists it redraws
// (a switch redraws them when their requests come back).
function drawnIn([lang, theme, other]) {
  if (document.documentElement.lang !== lang || document.body.classList.contains('light') !== (theme === 'light')) return false;
  const text = document.body.innerText;
  // Shown, too: axe passes over what cannot be seen.
  const shown = [...document.querySelectorAll('main')].every(m => getComputedStyle(m).opacity === '1');
  return shown && !other.some(s => text.includes(s)) && document.fonts.status === 'loaded';
}

function stale(lang) {
  const o = STR[lang === 'bn' ? 'en' : 'bn'];
  return ['accept', 'from', 'searching', 'noPeers', 'waitApproval', 'sending', 'done', 'download', 'step1']
    .map(k => o[k].trim()).filter(Boolean);
}

export function axeScenarios(engineName) {
  const lacking = missing(engineName);
  const skip = lacking ? 'needs ' + lacking : false;
  let empty, full, engine, files, lan;
  const found = [];  // every violation of every state, for the summary

  before(async () => {
    if (skip) return;
    lan = lanAddress(LAN[engineName], 'vqaxe' + process.pid);
    files = tempFiles();
    const photo = files.file('beach.png', makePNG(64, 48, [2, 132, 199]));
    empty = await startCopy({ name: 'OFFICE' });
    full = await startCopy({ name: 'OFFICE', offers: [photo] });
    engine = await openEngine(engineName);
    await fillHistory(full);
  });
  after(async () => {
    await engine?.close();
    await empty?.stop();
    await full?.stop();
    files?.remove();
    lan?.remove?.();
    if (found.length) {
      const counts = new Map();
      for (const f of found) counts.set(f.id + ' (' + f.impact + ')', (counts.get(f.id + ' (' + f.impact + ')') || 0) + f.count);
      console.log('# axe, ' + engineName + ', every violation by rule: ' + [...counts].map(([k, n]) => k + ' ×' + n).join(', '));
    }
  });

  // One page of copy, as where says, in each language and theme: the violations of each state.
  async function judge(t, copy, where, size, fill) {
    const visitor = where === 'visitor';
    if (visitor && !lan.remove) { t.skip('no LAN address for a visitor: ' + lan.why); return; }
    const page = await engine.newPage(SIZES[size]);
    const base = visitor ? 'http://' + LAN[engineName] + ':' + copy.port : copy.url;
    const label = engineName + ' ' + where + ' ' + size + ' ' + (fill ? 'full' : 'empty');
    const failures = [];
    try {
      await page.goto(base + '/');
      await page.evaluate(() => { localStorage.setItem('vq-lang', 'bn'); localStorage.setItem('vq-theme', 'dark'); });
      await page.reload();
      await page.waitFor(v => typeof vq !== 'undefined' && vq.state.infoKnown && vq.state.isLocal === !v &&
        document.getElementById('addrText').textContent !== '', visitor);
      if (fill) await fillPage(page, copy, visitor, size);
      // bn dark, then each click of a header button changes one of the two.
      const steps = [['bn', 'dark', null], ['bn', 'light', '#themeBtn'], ['en', 'light', '#langBtn'], ['en', 'dark', '#themeBtn']];
      for (const [lang, theme, click] of steps) {
        if (fill && !visitor) await keepWaiting(copy);
        if (click) await page.click(click);
        await page.waitFor(drawnIn, [lang, theme, stale(lang)], { what: label + ' drawn in ' + lang + ' ' + theme });
        if (fill) await page.waitFor(fullyDrawn, visitor, { what: label + ' with all its content' });
        await injectAxe(page);
        const violations = await page.evaluate(axeViolations, TAGS);
        const state = label + ' ' + lang + ' ' + theme;
        for (const v of violations) {
          found.push({ id: v.id, impact: v.impact, count: v.nodes.length });
          t.diagnostic(state + ': ' + v.id + ' (' + v.impact + ', ' + v.nodes.length + '): ' + v.help + '\n    ' +
            v.nodes.map(n => n.target + ' ' + (n.why || '').replace(/\s+/g, ' ')).join('\n    '));
          if (FAILING.has(v.impact)) failures.push(state + ': ' + v.id + ' (' + v.impact + ') at ' + v.nodes.map(n => n.target).join(', '));
        }
        if (process.env.VQ_AXE_REPORT) {
          appendFileSync(process.env.VQ_AXE_REPORT, JSON.stringify({ state, violations }) + '\n');
        }
      }
    } finally {
      await page.close();
    }
    assert.deepEqual(failures, [], 'serious or critical violations:\n' + failures.join('\n'));
  }

  // A delivered row (with its digest) and a row held part-way in the page's queue, sent to the
  // copy itself (the local page) or to the serving PC (a visitor's). The copy's user accepts each.
  let nth = 0;
  async function fillPage(page, copy, visitor, size) {
    const tag = '-' + size + '-' + (visitor ? 'v' : 'l') + (++nth);
    // Names of this page's own: pages of one engine may share one sender identity, and a file
    // sent again by the same sender is the same upload.
    const named = name => name.replace('.', tag + '.');
    const small = files.file(named(DELIVERED.name), DELIVERED.size);
    const big = files.file(named(HALF_SENT.name), HALF_SENT.size);
    if (!visitor) {
      await page.evaluate(() => { vq.state.dest = { name: 'OFFICE', base: location.origin }; vq.loadPeers(); });
    }
    await page.waitFor(() => vq.state.dest !== null);
    await page.evaluate(holdChunksFrom, HALF_SENT.heldAt);
    await page.setFiles('#fileInput', [small]);
    await approve(copy, 'file', await waitingId(copy, named(DELIVERED.name)));
    await page.waitFor(() => vq.sender.jobs.some(j => j.status === 'done'), undefined, { what: 'the small file delivered' });
    await page.setFiles('#fileInput', [big]);
    await approve(copy, 'file', await waitingId(copy, named(HALF_SENT.name)));
    await page.waitFor(at => vq.sender.jobs.some(j => j.status === 'uploading' && j.offset >= at), HALF_SENT.heldAt,
      { what: 'the big file part-way' });
    if (!visitor) await page.evaluate(() => { vq.loadPending(); vq.loadTexts(); vq.loadHistory(); });
  }

  // In the page: every box of a full page drawn (the local page's lists come from the server).
  function fullyDrawn(visitor) {
    const n = sel => document.querySelectorAll(sel).length;
    const base = n('#queue .job') >= 2 && n('#offers .row') >= 1 && n('#peers .peer.sel') + (visitor ? 0 : 1) >= 1;
    if (visitor) return base;
    return base && n('#pendingList .pending') >= 2 && n('#textsList .row') >= 1 && n('#historyList .row') >= 3;
  }

  for (const fill of [false, true]) {
    for (const where of ['local', 'visitor']) {
      for (const size of ['desktop', 'phone']) {
        test('axe, ' + engineName + ': ' + where + ' page, ' + size + ', ' + (fill ? 'full' : 'empty') +
          ', both languages and themes: nothing serious or critical', { skip }, async t => {
          await judge(t, fill ? full : empty, where, size, fill);
        });
      }
    }
  }
}
