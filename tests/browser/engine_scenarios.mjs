// The page's core scenarios, written once and run in each engine by engine_<name>.test.mjs: one
// copy of the program (it asks its user to approve), its page opened on the PC itself (local,
// at localhost) and as a visitor would open it (at a LAN address of the test's own network
// namespace, a veth pair), both in one browser of the engine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startCopy, tempFiles, sha256, lanAddress, listFiles } from './support.mjs';
import { openEngine, missing } from './engines.mjs';

const CHUNK = 4 * 1024 * 1024;
const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844, phone: true };
const LAN = { chromium: '10.251.70.1', firefox: '10.251.71.1', webkit: '10.251.72.1' };

// What each engine's driver cannot do, said where the scenario would need it.
const FOLDER_PICK = {
  chromium: '',
  firefox: 'Firefox\'s driver refuses a folder for a file input (WebDriver BiDi input.setFiles takes files only)',
  webkit: 'WebKitWebDriver hands a folder to a file input as one empty file named like the folder',
};

// ---- in-page helpers (run inside the page; plain functions, no closures) ---------------------

// Holds the chunk request at offset `at` until window.__release() is called. A chunk released
// while the page is hidden is answered 503, as a receiver that a suspended page cannot reach.
// Every chunk offset asked for is kept in window.__chunks. This stands in for a slow network:
// the test can act (pause, hide the page) while a chunk is under way.
function holdChunk(at) {
  const real = window.__realFetch || window.fetch.bind(window);
  window.__realFetch = real;
  window.__chunks = [];
  window.__held = false;
  window.fetch = (url, opts = {}) => {
    const u = String(url);
    if (!u.includes('/api/upload/chunk')) return real(url, opts);
    const offset = Number(new URL(u).searchParams.get('offset'));
    window.__chunks.push(offset);
    if (offset !== at || window.__heldOnce) return real(url, opts);
    window.__heldOnce = true;
    window.__held = true;
    return new Promise((ok, fail) => {
      if (opts.signal) opts.signal.addEventListener('abort', () => fail(new DOMException('aborted', 'AbortError')));
      window.__release = () => {
        if (document.visibilityState === 'hidden') ok(new Response('{"error":"suspended"}', { status: 503 }));
        else real(url, opts).then(ok, fail);
      };
    });
  };
  window.__heldOnce = false;
}

// The page seen as hidden or visible again, as when a phone's screen goes off and on: the
// headless engines cannot hide a page themselves.
function setHidden(hidden) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event('visibilitychange'));
  return vq.sender.jobs.map(j => j.status);
}

function awakeState() {
  const v = vq.awake.video;
  return {
    want: vq.awake.want, how: vq.awake.how, lock: !!vq.awake.lock,
    video: v && { muted: v.muted, loop: v.loop, inline: v.hasAttribute('playsinline'), paused: v.paused,
      sources: [...v.querySelectorAll('source')].map(s => new URL(s.src).pathname) },
  };
}

function allEnded() {
  return vq.sender.jobs.length > 0 && vq.sender.jobs.every(j => j.status === 'done' || j.status === 'error' || j.status === 'cancelled');
}

// Every line the page puts into its live regions from now on, in window.__said: { urgent, text }.
function listenToSpeech() {
  window.__said = [];
  for (const [id, urgent] of [['saidPolite', false], ['saidUrgent', true]]) {
    new MutationObserver(changes => {
      for (const c of changes) for (const n of c.addedNodes) window.__said.push({ urgent, text: n.textContent });
    }).observe(document.getElementById(id), { childList: true });
  }
  return true;
}

// The focused element, as the keyboard scenario looks at it.
function focusedOne() {
  const a = document.activeElement;
  return { id: a.id, body: a === document.body, act: a.dataset.act || '', item: a.dataset.id || '',
    inPending: document.getElementById('pendingList').contains(a) };
}

function statuses() {
  return vq.sender.jobs.map(j => j.rel + ':' + j.status);
}

// ---- the scenarios ----------------------------------------------------------------------------
export function engineScenarios(engineName) {
  const absent = missing(engineName);
  if (absent) {
    test(engineName + ': every scenario', { skip: 'not installed: ' + absent + ' (scripts/setup.sh test installs it)' }, () => {});
    return;
  }
  let copy, engine, files, lan, local, visitor, visitorURL;
  const pages = [];

  async function open(url, view = DESKTOP) {
    const page = await engine.newPage(view);
    pages.push(page);
    await page.goto(url);
    await page.waitFor(() => typeof vq !== 'undefined' && vq.state.infoKnown && document.readyState === 'complete',
      undefined, { what: 'the page to know what it is' });
    await english(page);
    return page;
  }
  async function setLang(page, want) {
    if (await page.evaluate(() => vq.state.lang) !== want) await page.click('#langBtn');
    await page.waitFor(l => vq.state.lang === l, want);
  }
  const english = page => setLang(page, 'en');
  // A fresh page (no row of an earlier scenario, no stand-in of one), its destination chosen.
  async function reload(page) {
    await page.reload();
    await page.waitFor(() => typeof vq !== 'undefined' && vq.state.infoKnown && vq.state.dest && document.readyState === 'complete');
  }
  async function sent(page, timeout = 60000) {
    await page.waitFor(allEnded, undefined, { timeout, what: 'every row to end' });
    const st = await page.evaluate(statuses);
    assert.ok(st.every(s => s.endsWith(':done')), st.join(', '));
  }
  // The local page's approval: a click on the only waiting card's button.
  async function approve(act = 'approve') {
    await local.waitFor(() => document.querySelectorAll('#pendingList .pending').length === 1, undefined,
      { what: 'one item waiting on the local page' });
    await local.click('#pendingList .pending button[data-act="' + act + '"]');
  }
  const received = name => join(copy.receiveDir, name);
  const shot = (page, name) => page.screenshot(engineName + '-' + name);

  before(async () => {
    lan = lanAddress(LAN[engineName], 'vqeng' + engineName.slice(0, 2) + process.pid);
    copy = await startCopy({ name: 'Office' });
    files = tempFiles();
    engine = await openEngine(engineName);
  });
  after(async () => {
    for (const p of pages) await p.close().catch(() => {});
    await engine?.close();
    await copy?.stop();
    files?.remove();
    lan?.remove?.();
  });

  test('the local page and a visitor page load with no error', async (t) => {
    if (!lan.remove) return t.skip('cannot add a LAN address here: ' + lan.why);
    visitorURL = 'http://' + LAN[engineName] + ':' + copy.port;
    local = await open(copy.url);
    assert.equal(await local.evaluate(() => vq.state.isLocal), true);
    visitor = await open(visitorURL);
    assert.equal(await visitor.evaluate(() => vq.state.isLocal), false);
    // The visitor's destination is the PC whose page it opened.
    await visitor.waitFor(o => vq.state.dest && vq.state.dest.base === o, visitorURL);
    assert.deepEqual(await visitor.evaluate(() => [window.isSecureContext, document.title]),
      [false, 'Velquora — সরাসরি ফাইল পাঠান']);
    assert.deepEqual(await local.evaluate(() => window.isSecureContext), true);
    assert.deepEqual(await local.errors(), []);
    assert.deepEqual(await visitor.errors(), []);
  });

  test('a text from the visitor page is approved on the local page; Copy there reaches the clipboard', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    const text = 'Meeting at 4 — room 2 (' + engineName + ')';
    await visitor.fill('#textInput', text);
    await visitor.click('#sendText');
    await visitor.waitFor(() => document.getElementById('textStatus').textContent === 'Waiting for approval…');
    await local.waitFor(w => document.querySelector('#pendingList .pending .msg')?.textContent === w, text);
    await approve();
    await visitor.waitFor(() => document.getElementById('textStatus').textContent === 'Delivered ✓');
    assert.equal(await visitor.evaluate(() => document.getElementById('textInput').value), '');
    await local.waitFor(w => document.querySelector('#textsList .msg')?.textContent === w, text);
    await local.click('#textsList button[data-copy="0"]');
    await local.waitFor(() => document.querySelector('#textsList button[data-copy="0"]').textContent === 'Copied ✓');
    assert.equal(await local.paste('#manualIp'), text);
  });

  test('a file from the visitor page waits for approval and arrives whole; the screen is kept on meanwhile', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    const src = files.file('report.pdf', CHUNK + 12345);
    await visitor.setFiles('#fileInput', [src]);
    await visitor.waitFor(() => vq.sender.jobs[0]?.status === 'pending');
    // A visitor's page is plain http: no wake lock there, the muted inline looping video instead.
    await visitor.waitFor(() => vq.awake.how !== '', undefined, { what: 'the video to play' });
    const held = await visitor.evaluate(awakeState);
    assert.deepEqual(held, { want: true, how: 'video', lock: false,
      video: { muted: true, loop: true, inline: true, paused: false, sources: ['/awake.webm', '/awake.mp4'] } });
    await approve();
    await sent(visitor);
    assert.equal(sha256(received('report.pdf')), sha256(src));
    assert.equal(await visitor.evaluate(() => document.querySelector('#queue .job .meta').textContent),
      'Office — delivered ✓');
    const freed = await visitor.evaluate(awakeState);
    assert.deepEqual([freed.want, freed.how, freed.video.paused], [false, '', true], 'let go with the queue empty');
  });

  test('the local page, a secure context, holds a wake lock while sending, or the video where refused', async (t) => {
    if (!local) return t.skip('no local page');
    const src = files.file('local/notes.txt', 1000);
    await local.evaluate(() => { vq.state.dest = { name: 'Office', base: location.origin }; });
    await local.setFiles('#fileInput', [src]);
    await local.waitFor(() => vq.sender.jobs[0]?.status === 'pending' && vq.awake.how !== '', undefined, { what: 'a lock or the video' });
    const held = await local.evaluate(awakeState);
    t.diagnostic(engineName + ' on the local page keeps the screen on with: ' + held.how);
    if (held.how === 'lock') assert.deepEqual([held.lock, held.video], [true, null]);
    else assert.deepEqual([held.how, held.video.paused], ['video', false]);
    await approve();
    await sent(local);
    assert.equal(sha256(received('notes.txt')), sha256(src));
    const freed = await local.evaluate(awakeState);
    assert.deepEqual([freed.want, freed.how, freed.lock], [false, '', false]);
  });

  test('several files picked at once are one job: one card, approved once, every file whole; its files on demand', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    const takesJobs = (await fetch(copy.url + '/api/job/status?id=0')).headers.get('content-type')?.includes('json');
    if (!takesJobs) return t.skip('this build of the program has no job routes');
    // Before "pause and resume" trusts this browser: the job asks its approval.
    await reload(visitor);
    const names = ['job-a.txt', 'job-b.jpg', 'job-big.bin', 'job-c.pdf'];
    const sizes = [1000, 8000, CHUNK + 5, 15000];
    const srcs = names.map((n, i) => files.file('several/' + n, sizes[i]));
    await visitor.setFiles('#fileInput', srcs);
    await visitor.waitFor(() => vq.sender.jobs.length === 1 && vq.sender.jobs[0].status === 'pending');
    assert.equal(await visitor.evaluate(() => document.querySelector('#queue .job .name').textContent), '4 files');
    await local.waitFor(() => document.querySelectorAll('#pendingList .pending').length === 1 &&
      document.querySelector('#pendingList .pending.job') !== null, undefined, { what: 'one card for the four files' });
    assert.match(await local.evaluate(() => document.querySelector('#pendingList .pending.job .meta').textContent),
      / wants to send 4 files: 4\.\d MB$/);
    await local.click('#pendingList .pending.job button[data-act="files"]');
    await local.waitFor(() => document.querySelectorAll('#pendingList .vrow .vsize').length === 4, undefined,
      { what: 'the card\'s files' });
    assert.deepEqual(await local.evaluate(() => [...document.querySelectorAll('#pendingList .vrow .vname')].map(e => e.textContent)),
      names);
    await shot(local, 'local-pending-job');
    await approve();
    await sent(visitor);
    names.forEach((n, i) => assert.equal(sha256(received(n)), sha256(srcs[i]), n));
    assert.match(await visitor.evaluate(() => document.querySelector('#queue .job .meta').textContent),
      /^Office — delivered ✓ · 4 files · 4\.\d MB$/);
    await visitor.click('#queue .job button[data-act="files"]');
    await visitor.waitFor(() => document.querySelectorAll('#queue .job .vrow').length === 4, undefined, { what: 'the row\'s files' });
    assert.deepEqual(await visitor.evaluate(() => [...document.querySelectorAll('#queue .job .vrow .vstate')].map(e => e.textContent)),
      ['✓', '✓', '✓', '✓']);
    await shot(visitor, 'visitor-job-done');
  });

  test('pause and resume: sending goes on from the receiver\'s count', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    await reload(visitor);
    await visitor.evaluate(holdChunk, CHUNK);
    const src = files.file('film.mkv', 3 * CHUNK + 777);
    await visitor.setFiles('#fileInput', [src]);
    // Accepted and trusted: what this browser sends from now on needs no approval.
    await approve('trust');
    await visitor.waitFor(() => window.__held === true, undefined, { what: 'the second chunk under way' });
    await visitor.click('#queue .job button[data-act="pause"]');
    await visitor.waitFor(() => vq.sender.jobs[0].status === 'paused');
    assert.equal(await visitor.evaluate(() => document.querySelector('#queue .job .meta').textContent),
      'Paused 33% — can resume');
    const part = readdirSync(copy.receiveDir).find(n => n.startsWith('film.mkv.') && n.endsWith('.part'));
    assert.equal(statSync(received(part)).size, CHUNK, 'the receiver keeps the first chunk');
    await visitor.click('#queue .job button[data-act="resume"]');
    await sent(visitor);
    assert.equal(sha256(received('film.mkv')), sha256(src));
    assert.deepEqual(await visitor.evaluate(() => window.__chunks), [0, CHUNK, CHUNK, 2 * CHUNK, 3 * CHUNK]);
  });

  test('Copy address on the visitor page goes through a hidden field; where that fails the address is selected', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    const addr = visitorURL;
    await visitor.waitFor(a => vq.state.firstAddr === a, addr);
    await visitor.click('#copyAddr');
    await visitor.waitFor(() => document.getElementById('copyAddr').textContent === 'Copied ✓');
    assert.equal(await visitor.paste('#manualIp'), addr);
    // Nothing copies: the address is selected and the user told to copy it.
    await visitor.evaluate(() => {
      document.execCommand = () => false;
      if (navigator.clipboard) navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
    });
    await visitor.click('#copyAddr');
    await visitor.waitFor(() => document.getElementById('copyAddr').textContent.startsWith('Selected'));
    assert.deepEqual(await visitor.evaluate(() => [String(window.getSelection()), document.getElementById('copyAddr').textContent]),
      [addr, 'Selected — copy it yourself (Ctrl+C, or touch and hold)']);
    await visitor.evaluate(() => { delete document.execCommand; });
  });

  test('Copy address on the local page reaches the clipboard', async (t) => {
    if (!local) return t.skip('no local page');
    await local.waitFor(a => vq.state.firstAddr === a, visitorURL);
    await local.click('#copyAddr');
    await local.waitFor(() => document.getElementById('copyAddr').textContent === 'Copied ✓');
    assert.equal(await local.paste('#manualIp'), visitorURL);
  });

  test('a row stopped while the page was hidden goes on at once when it is seen again', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    await reload(visitor);
    await visitor.evaluate(holdChunk, CHUNK);
    const src = files.file('away/podcast.mp3', 2 * CHUNK + 99);
    await visitor.setFiles('#fileInput', [src]);
    await visitor.waitFor(() => window.__held === true, undefined, { what: 'the second chunk under way' });
    await visitor.evaluate(setHidden, true);
    await visitor.evaluate(() => window.__release());
    await visitor.waitFor(() => vq.sender.jobs[0].status === 'error');
    assert.deepEqual(await visitor.evaluate(() => [vq.sender.jobs[0].hiddenStop, vq.sender.jobs[0].lost]), [true, false]);
    // Seen again: the row is back in the queue in the same event, before any timer could act.
    assert.notEqual((await visitor.evaluate(setHidden, false))[0], 'podcast.mp3:error');
    await sent(visitor);
    assert.equal(sha256(received('podcast.mp3')), sha256(src));
    assert.deepEqual(await visitor.evaluate(() => window.__chunks), [0, CHUNK, CHUNK, 2 * CHUNK]);
  });

  test('a drop whose entries cannot be read falls back to the drop\'s file list and names the rest', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    await reload(visitor);
    // A file whose entry fails but which the drop's own list gives, and a folder that cannot be
    // read at all, as dragged out of another program or a locked folder.
    await visitor.evaluate(() => {
      const photo = new File(['photo bytes from the plain list'], 'photo.jpg', { type: 'image/jpeg' });
      const fail = (ok, no) => setTimeout(() => no(new DOMException('cannot read', 'NotReadableError')), 0);
      const entries = [
        { isFile: true, isDirectory: false, name: 'photo.jpg', fullPath: '/photo.jpg', file: fail },
        { isFile: false, isDirectory: true, name: 'Album', fullPath: '/Album', createReader: () => ({ readEntries: fail }) },
      ];
      const dataTransfer = { types: ['Files'], files: [photo],
        items: entries.map(e => ({ kind: 'file', type: '', webkitGetAsEntry: () => e, getAsFile: () => null })) };
      for (const type of ['dragenter', 'dragover', 'drop']) {
        const ev = new Event(type, { bubbles: true, cancelable: true });
        Object.defineProperty(ev, 'dataTransfer', { value: dataTransfer });
        document.getElementById('drop').dispatchEvent(ev);
      }
    });
    await visitor.waitFor(() => vq.sender.jobs.length === 1);
    await sent(visitor);
    assert.equal(await visitor.evaluate(() => document.getElementById('dropNote').textContent), 'Could not read: Album');
    assert.equal(await visitor.evaluate(() => !document.getElementById('dropNote').classList.contains('hidden')), true);
    assert.ok(listFiles(copy.receiveDir).includes('photo.jpg'));
    assert.equal(sha256(received('photo.jpg')), sha256Text('photo bytes from the plain list'));
  });

  test('where the browser has no folder picker the button goes and files are offered instead', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    const state = () => [!document.getElementById('pickFolder').classList.contains('hidden'),
      !document.getElementById('noFolderPick').classList.contains('hidden'), document.getElementById('noFolderPick').textContent];
    const note = 'This browser cannot choose a whole folder — choose the files instead.';
    assert.deepEqual(await visitor.evaluate(state), [true, false, note], 'this engine has a folder picker');
    // An iPhone's browsers: no webkitdirectory on a file input.
    await visitor.evaluate(() => {
      delete HTMLInputElement.prototype.webkitdirectory;
      vq.offerFolderPicker();
    });
    assert.deepEqual(await visitor.evaluate(state), [false, true, note]);
    await visitor.click('#langBtn');
    assert.equal(await visitor.evaluate(() => document.getElementById('noFolderPick').textContent),
      'এই ব্রাউজারে পুরো ফোল্ডার বেছে নেওয়া যায় না — এর বদলে ফাইলগুলো বেছে নিন।');
    await reload(visitor);
    await english(visitor);
  });

  test('a picked folder arrives under its own name', { skip: FOLDER_PICK[engineName] || false }, async (t) => {
    if (!visitor) return t.skip('no visitor page');
    const tree = { 'a.txt': 300, 'sub/b.bin': 5000 };
    for (const [rel, size] of Object.entries(tree)) files.file('pick/Trip/' + rel, size);
    await visitor.setFiles('#folderInput', [join(files.dir, 'pick/Trip')]);
    await sent(visitor);
    assert.deepEqual(listFiles(received('Trip')), Object.keys(tree).sort());
    for (const rel of Object.keys(tree)) assert.equal(sha256(received('Trip/' + rel)), sha256(join(files.dir, 'pick/Trip', rel)));
  });

  test('language and theme switch, and stay after a reload', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    const look = () => [vq.state.lang, document.documentElement.lang, document.querySelector('[data-k="step1"]').textContent,
      document.getElementById('langBtn').textContent, document.body.classList.contains('light')];
    assert.deepEqual(await visitor.evaluate(look), ['en', 'en', '1. Who are you sending to?', 'বাংলা', false]);
    await visitor.click('#langBtn');
    await visitor.click('#themeBtn');
    const switched = ['bn', 'bn', '১. কাকে পাঠাবেন?', 'English', true];
    assert.deepEqual(await visitor.evaluate(look), switched);
    await reload(visitor);
    assert.deepEqual(await visitor.evaluate(look), switched);
    await visitor.click('#themeBtn');
    await english(visitor);
    assert.equal(await visitor.evaluate(() => document.body.classList.contains('light')), false);
  });

  test('desktop size in both languages: screenshots of the local and the visitor page', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    for (const [name, page] of [['local', local], ['visitor', visitor]]) {
      await page.setViewport(DESKTOP.width, DESKTOP.height);
      for (const l of ['en', 'bn']) {
        await setLang(page, l);
        await page.evaluate(() => document.fonts.ready.then(() => true));
        await shot(page, name + '-desktop-' + l);
      }
      await english(page);
    }
  });

  test('phone width: no sideways scrolling, "keep this page open" while sending, screenshots in both languages', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    const phoneVisitor = await open(visitorURL, PHONE);
    const phoneLocal = await open(copy.url, PHONE);
    const width = await phoneVisitor.evaluate(() => innerWidth);
    if (width !== PHONE.width) t.diagnostic(engineName + ': the narrowest window the driver gives is ' + width + ' px wide');
    assert.ok(width < 520, 'a phone\'s width (the page\'s phone layout starts below 520 px): ' + width);
    const coarse = await phoneVisitor.evaluate(() => matchMedia('(pointer: coarse)').matches);
    if (!coarse) {
      // Touch cannot be emulated through this driver: the page is told it is on a touch screen.
      t.diagnostic(engineName + ': no touch emulation; the page\'s touch-screen check is answered for it');
      await phoneVisitor.evaluate(() => {
        const real = window.matchMedia.bind(window);
        window.matchMedia = q => (q === '(pointer: coarse)' ? { matches: true, media: q } : real(q));
      });
    }
    await phoneVisitor.waitFor(o => vq.state.dest && vq.state.dest.base === o, visitorURL);
    await phoneVisitor.evaluate(holdChunk, 0);
    assert.equal(await phoneVisitor.evaluate(() => document.getElementById('keepOpen').classList.contains('hidden')), true);
    const src = files.file('phone/clip.mov', 3000);
    await phoneVisitor.setFiles('#fileInput', [src]);
    // Where the phone page has storage of its own (Chromium's phone context), its sender is not
    // trusted yet and asks first.
    await phoneVisitor.waitFor(() => vq.sender.jobs[0]?.status === 'pending' || window.__held === true);
    if (await phoneVisitor.evaluate(() => vq.sender.jobs[0].status === 'pending')) await approve();
    await phoneVisitor.waitFor(() => window.__held === true, undefined, { what: 'the chunk under way' });
    const noSideways = () => [document.documentElement.scrollWidth <= innerWidth, document.documentElement.scrollWidth, innerWidth];
    for (const l of ['en', 'bn']) {
      await setLang(phoneVisitor, l);
      const why = await phoneVisitor.evaluate(() => vq.sender.jobs.map(j => j.status).join() + ' coarse=' + matchMedia('(pointer: coarse)').matches);
      assert.deepEqual(await phoneVisitor.evaluate(() => [!document.getElementById('keepOpen').classList.contains('hidden'),
        document.getElementById('keepOpen').textContent]), [true, l === 'en'
        ? 'Keep this page open until everything is sent.' : 'সব পাঠানো শেষ না হওয়া পর্যন্ত এই পেজটি খোলা রাখুন।'], why);
      assert.equal((await phoneVisitor.evaluate(noSideways))[0], true, 'visitor, ' + l + ': ' + await phoneVisitor.evaluate(noSideways));
      await phoneVisitor.evaluate(() => document.fonts.ready.then(() => true));
      await shot(phoneVisitor, 'visitor-phone-' + l);
    }
    await phoneVisitor.evaluate(() => window.__release());
    await sent(phoneVisitor);
    assert.equal(sha256(received('clip.mov')), sha256(src));
    assert.equal(await phoneVisitor.evaluate(() => document.getElementById('keepOpen').classList.contains('hidden')), true,
      'the note goes with the queue empty');
    for (const l of ['en', 'bn']) {
      await setLang(phoneLocal, l);
      await phoneLocal.waitFor(() => !document.getElementById('settingsBox').classList.contains('hidden'));
      assert.equal((await phoneLocal.evaluate(noSideways))[0], true, 'local, ' + l + ': ' + await phoneLocal.evaluate(noSideways));
      await phoneLocal.evaluate(() => document.fonts.ready.then(() => true));
      await shot(phoneLocal, 'local-phone-' + l);
    }
  });

  test('by keyboard: the QR code opens with Enter and Space and Escape gives the focus back; Accept moves it to the next card; each item and delivery is said once', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    await english(local);
    // A browser not trusted yet (this one was trusted above): what it sends waits for an answer.
    await visitor.evaluate(() => localStorage.removeItem('vq-sender-id'));
    await reload(visitor);
    await english(visitor);
    await local.waitFor(() => !document.getElementById('qrBtn').classList.contains('hidden'), undefined, { what: 'the QR code' });
    for (const key of ['Enter', 'Space']) {
      await local.evaluate(() => document.getElementById('qrBtn').focus());
      await local.press(key);
      await local.waitFor(() => !document.getElementById('qrBig').classList.contains('hidden'), undefined, { what: key + ' to open the code' });
      assert.equal((await local.evaluate(focusedOne)).id, 'qrBig', key);
      await local.press('Escape');
      await local.waitFor(() => document.getElementById('qrBig').classList.contains('hidden'), undefined, { what: 'Escape to close it' });
      assert.equal((await local.evaluate(focusedOne)).id, 'qrBtn', key);
    }

    await local.evaluate(listenToSpeech);
    await visitor.evaluate(listenToSpeech);
    const a = files.file('keys/first.txt', 700), b = files.file('keys/second.txt', 900);
    await visitor.setFiles('#fileInput', [a]);
    await local.waitFor(() => document.querySelectorAll('#pendingList .pending').length === 1);
    await visitor.setFiles('#fileInput', [b]);
    await local.waitFor(() => document.querySelectorAll('#pendingList .pending').length === 2);
    const ids = await local.evaluate(() => [...document.querySelectorAll('#pendingList .pending button[data-act="approve"]')].map(x => x.dataset.id));
    await local.evaluate(() => document.querySelector('#pendingList .pending button[data-act="approve"]').focus());
    await local.press('Enter');
    const moved = await local.evaluate(focusedOne);
    assert.deepEqual([moved.act, moved.item], ['approve', ids[1]], JSON.stringify(moved));
    await local.waitFor(() => document.querySelectorAll('#pendingList .pending').length === 1);
    const kept = await local.evaluate(focusedOne);
    assert.deepEqual([kept.act, kept.item], ['approve', ids[1]], 'kept when drawn again: ' + JSON.stringify(kept));
    await local.press('Space');
    await local.waitFor(() => document.getElementById('pendingBox').classList.contains('hidden'));
    const f = await local.evaluate(focusedOne);
    assert.deepEqual([f.body, f.inPending], [false, false]);
    await sent(visitor);
    await local.evaluate(() => new Promise(r => setTimeout(r, 2500)));  // another poll of the waiting list
    const urgent = await local.evaluate(() => window.__said.filter(s => s.urgent).map(s => s.text));
    assert.deepEqual(urgent, ['Office wants to send: first.txt', 'Office wants to send: second.txt']);
    const polite = await visitor.evaluate(() => window.__said.filter(s => !s.urgent).map(s => s.text));
    for (const n of ['first.txt', 'second.txt']) {
      assert.equal(polite.filter(s => s === n + ': Office — waiting for approval on that PC…').length, 1, polite.join(' | '));
      assert.equal(polite.filter(s => s === n + ': Office — delivered ✓').length, 1, polite.join(' | '));
    }
  });

  test('no page reported an error', async (t) => {
    if (!visitor) return t.skip('no visitor page');
    for (const p of pages) {
      const errors = await p.errors();
      if (errors === null) t.diagnostic(engineName + ': a page reloaded after its first load is not watched');
      else assert.deepEqual(errors, []);
    }
  });
}

function sha256Text(text) {
  return createHash('sha256').update(text).digest('hex');
}
