// Checks the page's script without a browser: the language tables, the pure
// helpers, and the sending client's request sequence against a fake receiver.
// The inline script is run in a vm context with small stand-ins for the DOM,
// storage, timers and fetch.  Run: node tests/web/page_logic_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import vm from 'node:vm';
import { webcrypto, createHash, randomBytes } from 'node:crypto';

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.join(here, '..', '..', 'src', 'web');
const html = readFileSync(path.join(webDir, 'page.html'), 'utf8');

const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
const script = scripts.length === 1 ? scripts[0][2] : '';

// ---- a minimal stand-in for the browser ------------------------------------------
function makeEl(tag = 'div') {
  const classes = new Set();
  const parts = {};
  return {
    tagName: tag.toUpperCase(), textContent: '', innerHTML: '', value: '', placeholder: '',
    checked: false, disabled: false, style: {}, dataset: {}, listeners: {}, kids: [], attrs: {},
    getAttribute(name) { return name in this.attrs ? this.attrs[name] : null; },
    setAttribute(name, value) { this.attrs[name] = String(value); },
    classList: {
      add: c => classes.add(c), remove: c => classes.delete(c), contains: c => classes.has(c),
      toggle(c, on) { if (on === undefined ? !classes.has(c) : on) classes.add(c); else classes.delete(c); }
    },
    addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); },
    querySelector(sel) { return (parts[sel] ||= makeEl()); },
    querySelectorAll() { return []; },
    prepend(child) { this.kids.unshift(child); }, appendChild(child) { this.kids.push(child); return child; },
    click() {}, closest() { return null; },
    // A media element's two calls, counted (the keep-awake video).
    plays: 0, pauses: 0, play() { this.plays++; return Promise.resolve(); }, pause() { this.pauses++; }
  };
}

const never = () => new Promise(() => {});

// Loads a fresh copy of the page's script. `server` answers the requests the
// page makes to other PCs; requests to the page's own origin fail, as they do
// for a page opened without its server.
function loadPage(server = () => Promise.reject(new Error('offline')), storage = new Map()) {
  const ids = {};
  const requests = [];
  const alerts = [];
  const sandbox = {
    document: {
      getElementById: id => (ids[id] ||= makeEl(id === 'textInput' ? 'textarea' : 'div')),
      querySelectorAll: () => [],
      createElement: makeEl,
      documentElement: { lang: '' },
      body: makeEl('body'),
      activeElement: null,
      listeners: {},
      addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); }
    },
    window: { addEventListener() {} },
    localStorage: {
      getItem: k => (storage.has(k) ? storage.get(k) : null),
      setItem: (k, v) => storage.set(k, String(v))
    },
    location: { port: '8765', origin: 'http://localhost:8765' },
    navigator: {},
    alert: msg => alerts.push(msg),
    performance,
    AbortController,
    crypto: webcrypto,
    btoa,
    // Waits pass at once, so polling loops run to their end quickly.
    setTimeout: fn => { setImmediate(fn); return 0; },
    clearTimeout() {},
    setInterval: () => 0,
    fetch: (url, opts = {}) => {
      if (url.startsWith('/')) return Promise.reject(new Error('no server'));
      const body = opts.body;
      requests.push({
        url, method: opts.method || 'GET',
        json: typeof body === 'string' ? JSON.parse(body) : undefined,
        bytes: body && typeof body === 'object' ? body.end - body.start : undefined,
        contentType: opts.headers ? opts.headers['Content-Type'] : undefined
      });
      return server(url, opts);
    }
  };
  const ctx = vm.createContext(sandbox);
  vm.runInContext(script, ctx, { filename: 'page.html#script' });
  const run = code => vm.runInContext(code, ctx);
  return { ctx, run, ids, storage, requests, alerts };
}

function reply(status, body) {
  return Promise.resolve({ ok: status >= 200 && status < 300, status, json: async () => body });
}

// A file of the given size whose slices remember where they were cut.
function fakeFile(name, size, rel = '') {
  return {
    name, size, webkitRelativePath: rel,
    slice(start, end) { return { start, end: Math.min(end, size) }; }
  };
}

async function settle(check, rounds = 5000) {
  for (let i = 0; i < rounds; i++) {
    if (check()) return;
    await new Promise(r => setImmediate(r));
  }
  throw new Error('page did not settle');
}

const paths = reqs => reqs.map(r => r.url.replace(/^http:\/\/[^/]+/, ''));

// ---- the page file itself -----------------------------------------------------------
test('the page is one self-contained document', () => {
  assert.ok(html.startsWith('<!doctype html>'), 'starts with the doctype');
  assert.ok(html.endsWith('</html>'), 'ends with the closing html tag, no newline after it');
  assert.equal(scripts.length, 1, 'one inline script');
  assert.doesNotMatch(scripts[0][1], /src=/, 'the script is inline');
  assert.doesNotMatch(html, /(?:src|href)\s*=\s*["']?(?:https?:)?\/\//i, 'no outside resource');
  assert.doesNotMatch(html, /url\(\s*["']?(?:https?:)?\/\//i, 'no outside font or image in the style sheet');
  assert.doesNotMatch(html, /<link[^>]+stylesheet/i, 'style sheet is inline');
});

test('every font the style sheet names is shipped under that name', () => {
  const urls = [...html.matchAll(/url\((\/fonts\/[^)]+)\)/g)].map(m => m[1]);
  assert.deepEqual(urls.sort(), [
    '/fonts/hind-siliguri-400.ttf', '/fonts/hind-siliguri-600.ttf', '/fonts/hind-siliguri-700.ttf',
    '/fonts/solaimanlipi-bold.woff2', '/fonts/solaimanlipi-normal.woff2'
  ]);
  for (const u of urls) assert.ok(existsSync(path.join(webDir, u)), u + ' exists');
});

test('the markup carries every element the script looks up, once', () => {
  const declared = [...html.matchAll(/\sid="([^"]+)"/g)].map(m => m[1]);
  const looked = new Set([...script.matchAll(/\$\('([^']+)'\)/g)].map(m => m[1]));
  for (const id of ['verBadge', 'langBtn', 'themeBtn', 'addrText', 'copyAddr', 'pendingBox', 'pendingList',
    'textsBox', 'textsList', 'offers', 'peers', 'manualIp', 'manualBtn', 'drop', 'pickFiles', 'pickFolder',
    'fileInput', 'folderInput', 'queue', 'textInput', 'sendText', 'textStatus', 'settingsBox', 'setName',
    'setAuto', 'setDir', 'autostartRow', 'setAutostart', 'saveSettings', 'openFolder', 'settingsStatus',
    'historyList', 'clearHistory']) looked.add(id);
  for (const id of looked) {
    assert.equal(declared.filter(d => d === id).length, 1, 'id ' + id);
  }
  assert.match(html, /<input[^>]*id="folderInput"[^>]*webkitdirectory/);
  assert.match(html, /<input[^>]*id="fileInput"[^>]*multiple/);
  assert.match(html, /<title>Velquora — সরাসরি ফাইল পাঠান<\/title>/);
});

// ---- language tables --------------------------------------------------------------------
const { run } = loadPage();
const STR = run('STR');

const ENGLISH = [
  ['sub', 'Files go straight to the PC you choose — no copy in between, no cloud, no account.'],
  ['copyAddr', 'Copy address'],
  ['copied', 'Copied ✓'],
  ['pendingTitle', 'Incoming file / text — approve it'],
  ['textsTitle', 'Received texts / links'],
  ['step1', '1. Who are you sending to?'],
  ['step2', '2. Choose files'],
  ['searching', 'Looking for other PCs…'],
  ['noPeers', 'No other PC found. Make sure Velquora is running on the PC you want to send to.'],
  ['manualPh', 'Type the PC address, e.g. 192.168.1.10:8765'],
  ['select', 'Select'],
  ['destSelected', 'Destination selected: '],
  ['nowPick', '\nNow choose files.'],
  ['pickFirst', 'First select who you are sending to, above.'],
  ['dropTitle', 'Drag files here'],
  ['dropSub', 'Large files are fine; resume if interrupted. You can also paste with Ctrl+V.'],
  ['pickFiles', 'Choose files'],
  ['pickFolder', 'Choose folder'],
  ['textTitle', 'Send text / link'],
  ['textPh', 'Type text or a link here…'],
  ['sendText', 'Send text'],
  ['settingsTitle', 'Settings (this PC only)'],
  ['deviceName', 'This PC name'],
  ['autoAccept', 'Auto-accept: receive without approval (only on a trusted Wi-Fi)'],
  ['receiveDir', 'Receive folder'],
  ['autostart', 'Start Velquora when Windows starts'],
  ['save', 'Save'],
  ['saved', 'Saved ✓'],
  ['openFolder', 'Open folder'],
  ['historyTitle', 'History (received files / texts)'],
  ['clearHistory', 'Clear history'],
  ['noHistory', 'Nothing received yet.'],
  ['thisPC', 'This PC: '],
  ['addr', 'Address: '],
  ['offersFrom', ' — download from here'],
  ['download', 'Download'],
  ['clearOffers', 'Clear offers'],
  ['accept', 'Accept'],
  ['acceptTrust', 'Accept + trust this device'],
  ['reject', 'Reject'],
  ['wantsToSend', ' wants to send'],
  ['textItem', 'Text / link'],
  ['exeWarn', 'Warning: this is a program file — running it could harm this PC. Reject if unsure.'],
  ['copy', 'Copy'],
  ['from', 'From: '],
  ['waiting', ' — waiting to send…'],
  ['waitApproval', ' — waiting for approval on that PC…'],
  ['sending', ' — sending '],
  ['paused', 'Paused '],
  ['paused2', ' — can resume'],
  ['done', ' — delivered ✓'],
  ['rejected', 'Rejected by that PC ✗'],
  ['expired', 'Timed out — that PC did not approve ✗'],
  ['cancelled', 'Cancelled'],
  ['error', 'Something went wrong — check Velquora is running on that PC and retry'],
  ['pause', 'Pause'],
  ['resume', 'Resume'],
  ['cancel', 'Cancel'],
  ['eta', 'about '],
  ['textWait', 'Waiting for approval…'],
  ['textDone', 'Delivered ✓'],
  ['textRejected', 'Rejected ✗'],
  ['sec', ' sec left'],
  ['min', ' min left']
];

// Keys added after the original 64, each after them in this order.
const ADDED = [
  ['servingPC', 'this PC'],
  ['noPeersWhy', 'The usual causes:'],
  ['whyNotRunning', 'Velquora is not running on that PC.'],
  ['whyFirewall', 'A firewall on that PC blocks TCP port 8765 or UDP port 8766.'],
  ['whyIsolation', 'The devices are on a guest Wi-Fi, or the router keeps devices apart (access-point isolation).'],
  ['whyOtherNet', 'The devices are on different networks (another Wi-Fi, or mobile data).'],
  ['whyManual', 'If you know the PC\'s address (its Velquora page shows it), type it in the field below.'],
  ['qrHint', 'Scan with a phone\'s camera to open this page'],
  ['notifyOn', 'Notify me when something arrives'],
  ['noRoom', 'Not enough free space on this PC for this file.'],
  ['saveAs', 'A file of this name is already here; this one will be saved as '],
  ['resumeAll', 'Resume all'],
  ['autostartLinux', 'Start Velquora when Linux starts'],
  ['notSaved', 'Not saved:'],
  ['checking', 'Checking the part that PC already has…'],
  ['resumingFrom', 'Resuming from '],
  ['startingOver', 'Different file, starting over'],
  ['verified', 'Verified '],
  ['chunkFailed', 'A part of the file kept arriving damaged — check the network, then resume ✗'],
  ['fileDiffers', 'The file that arrived differs from this one ✗'],
  ['sendAgain', 'Send again'],
  ['finishLost', ' — checking that it arrived…']
];

// Keys added after those: copying by hand, unreadable drops, keeping a phone sending, no folder picker.
const ADDED_LATER = [
  ['copyManual', 'Selected — copy it yourself (Ctrl+C, or touch and hold)'],
  ['unreadable', 'Could not read: '],
  ['keepOpen', 'Keep this page open until everything is sent.'],
  ['noFolderPick', 'This browser cannot choose a whole folder — choose the files instead.']
];

// Keys added last: the marks on names that may not be what they say.
const ADDED_LAST = [
  ['sameIdWarn', 'Announces the identity of a PC already heard at another address — it may be an impostor; check the address before sending.'],
  ['sameNameWarn', 'Another PC on the network uses this name, or one that looks the same — check the address before sending.'],
  ['mixedWarn', 'The name mixes letters of different alphabets, as look-alike names do — check the address before sending.'],
  ['selfNameWarn', 'Another PC on the network uses this PC\'s name, or one that looks the same.'],
  ['senderMixedWarn', 'The sender\'s name mixes letters of different alphabets, as look-alike names do.']
];

const BENGALI = [
  ['step1', '১. কাকে পাঠাবেন?'],
  ['searching', 'অন্য পিসি খোঁজা হচ্ছে…'],
  ['noPeers', 'অন্য কোনো পিসি পাওয়া যায়নি। যে পিসিতে পাঠাবেন, সেখানে Velquora চালু আছে কিনা দেখুন।'],
  ['waiting', '-এর কাছে পাঠানোর অপেক্ষায়…'],
  ['waitApproval', '-এর অনুমতির অপেক্ষায়… ওই পিসিতে গ্রহণ করতে বলুন'],
  ['sending', '-এর কাছে পাঠানো হচ্ছে '],
  ['done', '-এর কাছে পৌঁছে গেছে ✓'],
  ['offersFrom', ' থেকে ডাউনলোড করুন'],
  ['eta', 'বাকি প্রায় '],
  ['sec', ' সেকেন্ড'],
  ['min', ' মিনিট']
];

// Texts shown right after a destination name.
const AFTER_NAME = ['waiting', 'waitApproval', 'sending', 'done', 'finishLost'];

test('both tables hold the English table\'s keys, in its order, then the added keys', () => {
  assert.deepEqual(Object.keys(STR).sort(), ['bn', 'en']);
  assert.deepEqual(Object.keys(STR.en).slice(0, 64), ENGLISH.map(([k]) => k));
  assert.deepEqual(Object.keys(STR.en).slice(64, 64 + ADDED.length), ADDED.map(([k]) => k));
  assert.deepEqual(Object.keys(STR.en).slice(64 + ADDED.length, 64 + ADDED.length + ADDED_LATER.length),
    ADDED_LATER.map(([k]) => k));
  assert.deepEqual(Object.keys(STR.en).slice(-ADDED_LAST.length), ADDED_LAST.map(([k]) => k));
  assert.equal(Object.keys(STR.en).length, 64 + ADDED.length + ADDED_LATER.length + ADDED_LAST.length);
  assert.deepEqual(Object.keys(STR.bn), Object.keys(STR.en));
  assert.equal(new Set(ENGLISH.map(([k]) => k)).size, 64);
});

test('English texts are exact', () => {
  for (const [key, text] of [...ENGLISH, ...ADDED, ...ADDED_LATER, ...ADDED_LAST]) assert.equal(STR.en[key], text, key);
});

test('the fixed Bengali rows are exact', () => {
  for (const [key, text] of BENGALI) assert.equal(STR.bn[key], text, key);
});

test('Bengali texts fit the same joins as the English ones', () => {
  const bengaliScript = /[\u0980-\u09FF]/;
  for (const [key, en] of [...ENGLISH, ...ADDED, ...ADDED_LATER, ...ADDED_LAST]) {
    const bn = STR.bn[key];
    assert.ok(typeof bn === 'string' && bn.length > 0, key + ' present');
    assert.match(bn, bengaliScript, key + ' is written in Bengali');
    if (AFTER_NAME.includes(key)) {
      assert.ok(bn.startsWith('-এর'), key + ' joins the destination name with -এর');
    } else {
      assert.equal(/^ /.test(bn), /^ /.test(en), key + ' leading space');
      assert.equal(bn.startsWith('\n'), en.startsWith('\n'), key + ' leading line break');
    }
    assert.equal(/ $/.test(bn), / $/.test(en), key + ' trailing space');
    for (const sym of ['✓', '✗', '…']) {
      if (en.includes(sym)) assert.ok(bn.includes(sym), key + ' keeps ' + sym);
    }
  }
});

test('every data-k key of the markup is in both tables', () => {
  const keys = [...html.matchAll(/data-k="([^"]+)"/g)].map(m => m[1]);
  assert.ok(keys.includes('sub') && keys.includes('clearHistory'));
  for (const k of keys) {
    assert.ok(STR.en[k] && STR.bn[k], k);
  }
});

test('t looks up the current language and falls back to the key', () => {
  const page = loadPage();
  const cases = [
    ['bn', 'copy', STR.bn.copy],
    ['en', 'copy', 'Copy'],
    ['en', 'nowPick', '\nNow choose files.'],
    ['en', 'noSuchKey', 'noSuchKey'],
    ['bn', 'noSuchKey', 'noSuchKey']
  ];
  for (const [lang, key, want] of cases) {
    page.run(`lang = ${JSON.stringify(lang)}`);
    assert.equal(page.run(`t(${JSON.stringify(key)})`), want, lang + ' ' + key);
  }
});

// ---- helpers ---------------------------------------------------------------------------------
test('fmtSize', () => {
  const fmtSize = run('fmtSize');
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [102400, '100 KB'],
    [1048576, '1.0 MB'], [1024 ** 3 * 5.25, '5.3 GB'], [1024 ** 4, '1.0 TB'], [1024 ** 5, '1024 TB'],
    [512.5, '512.5 B']
  ];
  for (const [n, want] of cases) assert.equal(fmtSize(n), want, String(n));
});

test('fmtETA', () => {
  const page = loadPage();
  const cases = [
    ['en', 42.1, 'about 43 sec left'], ['en', 89.5, 'about 90 sec left'], ['en', 90, 'about 2 min left'],
    ['en', 150, 'about 3 min left'], ['en', 0, 'about 0 sec left'], ['en', -1, ''], ['en', Infinity, ''],
    ['en', NaN, ''], ['bn', 42.1, 'বাকি প্রায় 43 সেকেন্ড'], ['bn', 150, 'বাকি প্রায় 3 মিনিট']
  ];
  for (const [lang, s, want] of cases) {
    page.run(`lang = ${JSON.stringify(lang)}`);
    assert.equal(page.run('fmtETA')(s), want, lang + ' ' + s);
  }
});

test('esc turns markup into plain text', () => {
  const esc = run('esc');
  const cases = [
    ['<b class="x">Tom & \'Jerry\'</b>', '&lt;b class=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/b&gt;'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['&amp;', '&amp;amp;'],
    [42, '42'],
    ['plain বাংলা', 'plain বাংলা']
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, String(input));
});

test('first visit: Bengali, dark theme, a new sender id; a reload keeps what was stored', () => {
  const first = loadPage();
  assert.equal(first.run('lang'), 'bn');
  assert.equal(first.run('theme'), 'dark');
  assert.equal(first.run('document.documentElement.lang'), 'bn');
  assert.equal(first.ids.langBtn.textContent, 'English');
  assert.equal(first.run('document.body.classList.contains("light")'), false);
  const id = first.storage.get('vq-sender-id');
  assert.match(id, /^dev-[0-9a-z]+$/);
  assert.equal(first.run('senderId'), id);

  first.storage.set('vq-lang', 'en');
  first.storage.set('vq-theme', 'light');
  first.storage.set('vq-my-name', 'Rina');
  const again = loadPage(undefined, first.storage);
  assert.equal(again.run('senderId'), id);
  assert.equal(again.run('lang'), 'en');
  assert.equal(again.ids.langBtn.textContent, 'বাংলা');
  assert.equal(again.run('document.body.classList.contains("light")'), true);
  assert.equal(again.run('myName'), 'Rina');
});

// ---- sending files against a fake receiver --------------------------------------------------------
const BASE = 'http://office.test:8765';

// A receiver that answers the upload protocol; `opts` changes single answers.
function receiver(opts = {}) {
  let held = 0;
  let polls = 0;
  return (url, o) => {
    const p = url.slice(BASE.length);
    if (p === '/api/upload/start') {
      if (opts.startStatus) return reply(opts.startStatus, { error: 'no' });
      return reply(200, { id: 'abcd', received: held, status: opts.pending ? 'pending' : 'approved', approvalTimeoutSec: 120 });
    }
    if (p.startsWith('/api/upload/status')) {
      polls++;
      const s = typeof opts.pending === 'function' ? opts.pending(polls) : 'approved';
      return reply(200, { id: 'abcd', received: opts.pollReceived || 0, status: s, size: 0, name: '' });
    }
    if (p.startsWith('/api/upload/chunk')) {
      const off = Number(new URL(url).searchParams.get('offset'));
      if (opts.resyncAt !== undefined && off === 0 && held === 0) {
        held = opts.resyncAt;
        return reply(200, { received: held, resync: true });
      }
      held = off + (o.body.end - o.body.start);
      return reply(200, { received: held });
    }
    if (p.startsWith('/api/upload/finish')) return reply(200, { ok: true, status: 'done', name: 'x' });
    if (p.startsWith('/api/upload/cancel')) return reply(200, { ok: true, status: 'cancelled' });
    return reply(404, { error: 'unknown' });
  };
}

async function sendOne(file, opts) {
  const page = loadPage(receiver(opts));
  page.run(`dest = { name: 'OFFICE', base: ${JSON.stringify(BASE)} }`);
  page.ctx.__file = file;
  page.run('addFiles([__file])');
  const job = page.run('jobs[0]');
  await settle(() => !['waiting', 'uploading', 'pending'].includes(job.status));
  return { page, job, reqs: page.requests };
}

test('a file one byte over a chunk goes as a full chunk then one byte', async () => {
  const size = 4 * 1024 * 1024 + 1;
  const { page, job, reqs } = await sendOne(fakeFile('big.bin', size));
  assert.equal(job.status, 'done');
  assert.deepEqual(paths(reqs), [
    '/api/upload/start', '/api/upload/chunk?id=abcd&offset=0',
    '/api/upload/chunk?id=abcd&offset=4194304', '/api/upload/finish?id=abcd'
  ]);
  assert.deepEqual(reqs.filter(r => r.url.includes('chunk')).map(r => r.bytes), [4194304, 1]);
  assert.deepEqual(reqs[0].json, { name: 'big.bin', relPath: 'big.bin', size, senderName: 'Browser', senderId: page.run('senderId') });
  assert.equal(reqs[0].contentType, 'application/json');
  assert.equal(reqs[1].contentType, undefined, 'a chunk carries no content type');
  assert.equal(job.offset, size);
});

test('a folder pick sends the path below the picked folder; an empty file sends no chunk', async () => {
  const { job, reqs } = await sendOne(fakeFile('a.txt', 0, 'Photos/2024/a.txt'));
  assert.equal(job.status, 'done');
  assert.equal(reqs[0].json.relPath, 'Photos/2024/a.txt');
  assert.equal(reqs[0].json.name, 'a.txt');
  assert.deepEqual(paths(reqs), ['/api/upload/start', '/api/upload/finish?id=abcd']);
});

test('after a resync the next chunk starts at the receiver\'s count', async () => {
  const { job, reqs } = await sendOne(fakeFile('r.bin', 3000), { resyncAt: 1000 });
  assert.equal(job.status, 'done');
  assert.deepEqual(paths(reqs).filter(p => p.includes('chunk')), [
    '/api/upload/chunk?id=abcd&offset=0', '/api/upload/chunk?id=abcd&offset=1000'
  ]);
  assert.equal(reqs.find(r => r.url.endsWith('offset=1000')).bytes, 2000);
});

test('approval wait ends the way the receiver decides', async () => {
  const cases = [
    // [answer on each status poll, final job status, chunk requests expected]
    [n => (n < 3 ? 'pending' : 'approved'), 'done', 1],
    [n => (n < 2 ? 'pending' : 'rejected'), 'rejected', 0],
    [() => 'expired', 'expired', 0],
    [() => undefined, 'error', 1]  // receiver forgot the upload: the chunk is refused
  ];
  for (const [answer, want, chunks] of cases) {
    const fake = receiver({ pending: answer });
    const page = loadPage((url, o) => {
      if (url.includes('/chunk') && answer(99) === undefined) return reply(404, { error: 'unknown upload' });
      return fake(url, o);
    });
    page.run(`dest = { name: 'OFFICE', base: ${JSON.stringify(BASE)} }`);
    page.ctx.__file = fakeFile('p.bin', 10);
    page.run('addFiles([__file])');
    const job = page.run('jobs[0]');
    await settle(() => !['waiting', 'uploading', 'pending'].includes(job.status));
    assert.equal(job.status, want);
    assert.equal(page.requests.filter(r => r.url.includes('/chunk')).length, chunks, want);
  }
});

test('the count in an approved status poll is where sending resumes', async () => {
  const { job, reqs } = await sendOne(fakeFile('half.bin', 10), { pending: n => (n < 2 ? 'pending' : 'approved'), pollReceived: 4 });
  assert.equal(job.status, 'done');
  assert.deepEqual(paths(reqs).filter(p => p.includes('chunk')), ['/api/upload/chunk?id=abcd&offset=4']);
  assert.equal(reqs.find(r => r.url.includes('chunk')).bytes, 6);
});

test('an approval that never comes ends as expired after the 87th poll, with nothing sent', async () => {
  const { job, reqs } = await sendOne(fakeFile('slow.bin', 10), { pending: () => 'pending' });
  assert.equal(job.status, 'expired');
  assert.equal(reqs.filter(r => r.url.includes('/upload/status')).length, 87);
  assert.equal(reqs.filter(r => !r.url.includes('/upload/status') && !r.url.endsWith('/start')).length, 0);
});

test('a refused start ends in error and offers Resume', async () => {
  for (const code of [400, 507]) {
    const { job } = await sendOne(fakeFile('full.bin', 10), { startStatus: code });
    assert.equal(job.status, 'error', String(code));
    assert.match(job.el.querySelector('.acts').innerHTML, /data-act="resume"/);
    assert.doesNotMatch(job.el.querySelector('.acts').innerHTML, /data-act="(pause|cancel)"/);
  }
});

test('at most three uploads run at once, oldest first, newest row on top', async () => {
  const starts = [];
  const held = [];
  const page = loadPage((url, o) => {
    if (url.endsWith('/api/upload/start')) {
      starts.push(JSON.parse(o.body).name);
      return new Promise(resolve => held.push(() => resolve({ ok: false, status: 500, json: async () => ({ error: 'x' }) })));
    }
    return never();
  });
  page.run(`dest = { name: 'OFFICE', base: ${JSON.stringify(BASE)} }`);
  page.ctx.__files = [1, 2, 3, 4, 5].map(n => fakeFile('f' + n, 10));
  page.run('addFiles(__files)');
  await settle(() => starts.length === 3);
  await new Promise(r => setImmediate(r));
  assert.deepEqual(starts, ['f1', 'f2', 'f3']);
  assert.equal(page.run('running'), 3);
  held.shift()();  // the first ends (in error): the fourth starts at once
  await settle(() => starts.length === 4);
  assert.deepEqual(starts, ['f1', 'f2', 'f3', 'f4']);
  assert.equal(page.run('jobs[0].status'), 'error');
  const rows = page.ids.queue.kids;
  assert.deepEqual(rows.map(el => el.querySelector('.name').textContent), ['f5', 'f4', 'f3', 'f2', 'f1']);
});

test('the destination name in a queue row is escaped; the file name is plain text', async () => {
  const page = loadPage(() => never());
  page.run(`dest = { name: '<img src=x onerror=alert(1)>', base: ${JSON.stringify(BASE)} }`);
  page.ctx.__file = fakeFile('<script>x</script>.txt', 5);
  page.run('addFiles([__file])');
  const job = page.run('jobs[0]');
  const meta = job.el.querySelector('.meta').innerHTML;
  assert.ok(meta.startsWith('<bdi>&lt;img src=x onerror=alert(1)&gt;</bdi>'), meta);
  assert.doesNotMatch(meta, /<img/);
  assert.equal(job.el.querySelector('.name').textContent, '<script>x</script>.txt');
});

test('adding files with no destination alerts and queues nothing', () => {
  const page = loadPage();
  page.ctx.__file = fakeFile('a', 1);
  page.run('addFiles([__file])');
  assert.deepEqual(page.alerts, [STR.bn.pickFirst]);
  assert.equal(page.run('jobs.length'), 0);
});

// ---- sending a text ---------------------------------------------------------------------------------
async function sendTextWith(statusAnswer, sendStatus = 'pending') {
  const page = loadPage(url => {
    if (url.endsWith('/api/text')) return reply(200, { id: 't1', status: sendStatus });
    if (url.includes('/api/text/status?id=t1')) return reply(200, { id: 't1', status: statusAnswer() });
    return reply(404, { error: 'x' });
  });
  page.run(`lang = 'en'; dest = { name: 'OFFICE', base: ${JSON.stringify(BASE)} }`);
  page.ids.textInput.value = '  hello\nworld  ';
  const done = page.run('sendText()');
  await done;
  return page;
}

test('text sending: delivered, rejected, expired and the 85-poll limit', async () => {
  const cases = [
    // [status poll answer, answer to the send, final status text, text box emptied, polls]
    [() => 'approved', 'approved', 'Delivered ✓', true, 0],
    [() => 'approved', 'pending', 'Delivered ✓', true, 1],
    [() => 'rejected', 'pending', 'Rejected ✗', false, 1],
    [() => 'expired', 'pending', 'Timed out — that PC did not approve ✗', false, 1],
    [() => 'pending', 'pending', 'Timed out — that PC did not approve ✗', false, 85]
  ];
  for (const [answer, first, want, emptied, polls] of cases) {
    const page = await sendTextWith(answer, first);
    assert.equal(page.ids.textStatus.textContent, want);
    assert.equal(page.ids.textInput.value === '', emptied, want);
    assert.equal(page.requests.filter(r => r.url.includes('/text/status')).length, polls);
    assert.deepEqual(page.requests[0].json.text, 'hello\nworld', 'sent trimmed');
  }
});

// ---- additions: the serving PC's card, rows that lost their destination, dropped folders ----------
const PEERS = {
  peers: [{ id: 'b', name: 'Bravo', ip: '10.0.0.9', port: 8765, version: '3.0.1' }],
  self: { id: 'a', name: 'Office', ips: ['10.0.0.2'], port: 8765, version: '3.0.1' }
};

test('a visitor lists the serving PC first and sends there; the PC itself lists only the others', async () => {
  const cases = [
    // [page opened on the PC itself, cards in order, destination chosen]
    [false, ['Office', 'Bravo'], { name: 'Office', base: 'http://office.lan:8765' }],
    [true, ['Bravo'], { name: 'Bravo', base: 'http://10.0.0.9:8765' }]
  ];
  for (const [local, cards, chosen] of cases) {
    const page = loadPage();
    Object.assign(page.ctx.location, { host: 'office.lan:8765', origin: 'http://office.lan:8765' });
    page.ctx.fetch = url => (url === '/api/peers' ? reply(200, PEERS) : Promise.reject(new Error('offline')));
    // Before "/api/info" answers nothing is chosen, not even the single other PC.
    await page.run('loadPeers()');
    assert.equal(page.run('dest'), null);
    page.run(`infoKnown = true; isLocal = ${local}`);
    await page.run('loadPeers()');
    await settle(() => page.run('dest') !== null);
    assert.deepEqual({ ...page.run('dest') }, chosen);
    await page.run('loadPeers()');
    const html = page.ids.peers.innerHTML;
    const names = [...html.matchAll(/data-name="([^"]*)"/g)].map(m => m[1]);
    assert.deepEqual(names, cards, 'local ' + local);
    assert.equal(/class="mark"/.test(html), !local);
    assert.match(html, new RegExp('<div class="peer sel"[^>]*data-name="' + chosen.name + '"'));
  }
});

// A card whose name may not be what it says (an id heard from a second address, a name another
// PC or this PC goes by, letters of mixed alphabets) says so, and is never chosen for the user.
// The serving PC's card comes from the page's own address, whatever the peers announce.
test('marked cards say why and are never chosen by themselves; the serving PC\'s card is the page\'s own address', async () => {
  const self = { id: 'a', name: 'Office', ips: ['10.0.0.2'], port: 8765, version: '3.0.1' };
  const bravo = { id: 'b', name: 'Bravo', ip: '10.0.0.9', port: 8765, version: '3.0.1' };
  const cases = [
    // [why, page opened on the PC itself, reply, marks per card in order, chosen origin, this PC's name claimed]
    ['one plain peer', true, { peers: [bravo], self }, [[]], 'http://10.0.0.9:8765', false],
    ['one peer whose name looks like another PC\'s', true, { peers: [{ ...bravo, sameName: true }], self },
      [['sameNameWarn']], null, false],
    ['one peer of mixed alphabets', true, { peers: [{ ...bravo, mixedScripts: true }], self }, [['mixedWarn']], null, false],
    ['one peer claiming this PC\'s name', true, { peers: [{ ...bravo, name: 'OFFICE', sameName: true }],
      self: { ...self, sameName: true } }, [['sameNameWarn']], null, true],
    ['a PC and the copy of its id', true, { peers: [{ ...bravo, sameName: true },
      { ...bravo, ip: '10.0.0.66', sameId: true, sameName: true }], self }, [['sameNameWarn'], ['sameIdWarn', 'sameNameWarn']],
      null, false],
    ['a visitor, with a copy of this PC\'s name at another address', false,
      { peers: [{ ...bravo, name: 'Office', ip: '10.0.0.66', sameName: true }], self },
      [[], ['sameNameWarn']], 'http://office.lan:8765', false],
    ['a visitor whose PC\'s name is claimed', false, { peers: [{ ...bravo, name: 'Office', sameName: true }],
      self: { ...self, sameName: true } }, [['sameNameWarn'], ['sameNameWarn']], null, true],
  ];
  for (const [why, local, answer, marks, chosen, claimed] of cases) {
    const page = loadPage();
    Object.assign(page.ctx.location, { host: 'office.lan:8765', origin: 'http://office.lan:8765' });
    page.ctx.fetch = url => (url === '/api/peers' ? reply(200, answer) : Promise.reject(new Error('offline')));
    page.run(`lang = "en"; infoKnown = true; isLocal = ${local}`);
    await page.run('loadPeers()');
    if (chosen) await settle(() => page.run('dest') !== null);
    await page.run('loadPeers()');
    assert.equal(page.run('dest') ? page.run('dest').base : null, chosen, why);
    const html = page.ids.peers.innerHTML;
    const cards = html.split('<div class="peer').slice(1);
    assert.equal(cards.length, marks.length, why);
    cards.forEach((card, i) => {
      const shown = [...card.matchAll(/<div class="caution (\w+)">([^<]*)<\/div>/g)];
      assert.deepEqual(shown.map(m => m[1]), marks[i], why + ', card ' + i);
      for (const m of shown) assert.equal(m[2], page.run('esc')(STR.en[m[1]]), why);
    });
    if (!local) assert.match(cards[0], /data-base="http:\/\/office\.lan:8765"/, why);
    assert.equal(page.ids.selfNameWarn.classList.contains('hidden'), !claimed, why);
  }
});

test('names other devices chose are isolated where they are shown', async () => {
  const rtl = 'שלום <b>';
  const page = loadPage();
  page.ctx.fetch = url => {
    if (url === '/api/peers') {
      return reply(200, { peers: [{ id: 'b', name: rtl, ip: '10.0.0.9', port: 8765 }], self: { name: rtl, ips: [], port: 8765 } });
    }
    if (url === '/api/pending') {
      return reply(200, { pending: [
        { kind: 'text', id: 't1', text: 'hi', senderName: rtl, senderIP: '10.0.0.7' },
        { kind: 'text', id: 't2', text: 'hi', senderName: 'Rіna', senderIP: '10.0.0.8', mixedScripts: true }
      ] });
    }
    if (url === '/api/texts') return reply(200, { texts: [{ text: 'hi', senderName: rtl }] });
    if (url === '/api/history') return reply(200, { history: [{ kind: 'text', text: 'hi', from: rtl, at: '2025-01-01T10:00:00Z' }] });
    if (url === '/api/offers') return reply(200, { from: rtl, offers: [{ index: 0, name: 'a.txt', size: 1 }] });
    return Promise.reject(new Error('x'));
  };
  page.run('lang = "en"; infoKnown = true; isLocal = true');
  for (const load of ['loadPeers', 'loadPending', 'loadTexts', 'loadHistory', 'loadOffers']) await page.run(load + '()');
  const isolated = '<bdi>שלום &lt;b&gt;</bdi>';
  assert.ok(page.ids.addrText.innerHTML.startsWith('This PC: <b>' + isolated + '</b>'), page.ids.addrText.innerHTML);
  assert.match(page.ids.peers.innerHTML, new RegExp('<div class="nm">' + isolated + '</div>'));
  const rows = page.ids.pendingList.innerHTML.split('<div class="row pending">').slice(1);
  assert.match(rows[0], new RegExp('<div class="meta">' + isolated + ' \\(10\\.0\\.0\\.7\\) wants to send</div>'));
  assert.doesNotMatch(rows[0], /caution/);
  assert.match(rows[1], /<div class="meta"><bdi>Rіna<\/bdi> \(10\.0\.0\.8\)/);
  assert.match(rows[1], new RegExp('<div class="caution mixedScripts">' + STR.en.senderMixedWarn.replace(/'/g, '&#39;') + '</div>'));
  assert.ok(page.ids.textsList.innerHTML.includes('From: ' + isolated), page.ids.textsList.innerHTML);
  assert.ok(page.ids.historyList.innerHTML.includes('From: ' + isolated), page.ids.historyList.innerHTML);
  assert.ok(page.ids.offers.innerHTML.startsWith('<h2>' + isolated + ' — download from here</h2>'), page.ids.offers.innerHTML);
});

test('no destination listed: the reasons come with the empty line', async () => {
  const page = loadPage();
  page.ctx.fetch = url => (url === '/api/peers' ? reply(200, { peers: [], self: PEERS.self }) : Promise.reject(new Error('x')));
  page.run('lang = "en"; infoKnown = true; isLocal = true');
  await page.run('loadPeers()');
  const html = page.ids.peers.innerHTML;
  assert.ok(html.startsWith('<div class="empty">' + STR.en.noPeers + '</div>'), html);
  for (const k of ['noPeersWhy', 'whyNotRunning', 'whyFirewall', 'whyIsolation', 'whyOtherNet', 'whyManual']) {
    assert.ok(html.includes(page.run('esc')(STR.en[k])), k);
  }
});

test('a row that lost its destination resumes once it answers, from the receiver\'s count; a refusal waits for a click', async () => {
  for (const failure of ['lost', 'refused']) {
    let up = true;
    let starts = 0;
    const page = loadPage((url, o) => {
      const p = url.slice(BASE.length);
      // The page's own TypeError, as a browser's fetch gives when no answer comes.
      const noAnswer = () => Promise.reject(page.run('new TypeError("Failed to fetch")'));
      if (!up) return noAnswer();
      if (p === '/api/info') return reply(200, { app: 'velquora' });
      if (p === '/api/upload/start') {
        starts++;
        // After the blip the receiver holds 3 of the 10 bytes.
        return reply(200, { id: 'abcd', received: starts === 1 ? 0 : 3, status: 'approved' });
      }
      if (p.startsWith('/api/upload/chunk')) {
        if (starts === 1) {
          if (failure === 'refused') return reply(500, { error: 'write failed' });
          up = false;
          return noAnswer();
        }
        const off = Number(new URL(url).searchParams.get('offset'));
        return reply(200, { received: off + (o.body.end - o.body.start) });
      }
      if (p.startsWith('/api/upload/finish')) return reply(200, { ok: true });
      return reply(404, {});
    });
    page.run(`dest = { name: 'OFFICE', base: ${JSON.stringify(BASE)} }`);
    page.ctx.__file = fakeFile('x.bin', 10);
    page.run('addFiles([__file])');
    const job = page.run('jobs[0]');
    await settle(() => job.status === 'error');
    assert.equal(job.lost, failure === 'lost', failure);
    assert.equal(page.ids.queueBar.classList.contains('hidden'), false, 'Resume all is offered');
    await page.run('retryLost()');  // still down, or a refusal: nothing happens
    assert.equal(job.status, 'error');
    up = true;
    await page.run('retryLost()');
    if (failure === 'refused') {
      assert.equal(job.status, 'error', 'a refusal is not retried by itself');
      assert.equal(starts, 1);
      continue;
    }
    await settle(() => job.status === 'done');
    assert.equal(starts, 2);
    const chunks = page.requests.filter(r => r.url.includes('/chunk')).map(r => paths([r])[0]);
    assert.deepEqual(chunks, ['/api/upload/chunk?id=abcd&offset=0', '/api/upload/chunk?id=abcd&offset=3']);
    assert.equal(page.ids.queueBar.classList.contains('hidden'), true);
  }
});

test('dropped entries give every file below them with its path, folders read until an empty batch', async () => {
  const page = loadPage();
  const file = (path) => ({ isFile: true, isDirectory: false, fullPath: '/' + path, file: ok => setImmediate(() => ok({ name: path.split('/').pop(), size: 1 })) });
  const dir = (path, kids, batch = 2) => ({
    isFile: false, isDirectory: true, fullPath: '/' + path,
    createReader() { let at = 0; return { readEntries(ok) { setImmediate(() => { ok(kids.slice(at, at + batch)); at += batch; }); } }; }
  });
  const broken = { isFile: true, isDirectory: false, fullPath: '/bad.txt', file: (ok, fail) => fail(new Error('gone')) };
  const tree = [
    dir('A', [file('A/1'), file('A/2'), file('A/3'), dir('A/B', [file('A/B/4')]), dir('A/empty', []), broken]),
    file('loose.txt')
  ];
  page.ctx.__entries = tree;
  const found = await page.run('filesOfEntries(__entries)');
  assert.deepEqual(Array.from(found, f => f.rel), ['A/1', 'A/2', 'A/3', 'A/B/4', 'loose.txt']);
  assert.deepEqual(Array.from(found, f => f.file.name), ['1', '2', '3', '4', 'loose.txt']);
});

test('an unreadable entry is named with its path and whether it was dropped itself; the rest is read', async () => {
  const page = loadPage();
  const file = path => ({ isFile: true, isDirectory: false, name: path.split('/').pop(), fullPath: '/' + path,
    file: ok => setImmediate(() => ok({ name: path.split('/').pop(), size: 1 })) });
  const broken = path => ({ isFile: true, isDirectory: false, name: path.split('/').pop(), fullPath: '/' + path,
    file: (ok, fail) => setImmediate(() => fail(new Error('NotReadableError'))) });
  const lockedDir = { isFile: false, isDirectory: true, name: 'Locked', fullPath: '/Locked',
    createReader: () => ({ readEntries: (ok, fail) => setImmediate(() => fail(new Error('SecurityError'))) }) };
  const dir = { isFile: false, isDirectory: true, name: 'A', fullPath: '/A',
    createReader() { let done = false; return { readEntries(ok) { setImmediate(() => { ok(done ? [] : [file('A/1'), broken('A/2')]); done = true; }); } }; } };
  page.ctx.__entries = [dir, broken('top.jpg'), lockedDir, file('loose.txt')];
  page.ctx.__unread = [];
  const found = await page.run('filesOfEntries(__entries, __unread)');
  assert.deepEqual(Array.from(found, f => f.rel), ['A/1', 'loose.txt']);
  assert.deepEqual(page.ctx.__unread.map(u => [u.path, u.top]), [['A/2', false], ['top.jpg', true], ['Locked', true]]);
});

test('with no folder picker the folder button goes and the drop zone says to choose files', () => {
  // The stand-in input has no webkitdirectory, as on an iPhone.
  const page = loadPage();
  assert.equal(page.ids.pickFolder.classList.contains('hidden'), true);
  assert.equal(page.ids.noFolderPick.classList.contains('hidden'), false);
  assert.match(html, /<div id="noFolderPick" class="meta hidden" data-k="noFolderPick"><\/div>/);
});

test('while anything is to be sent the screen is kept on: a wake lock where allowed, else the video', async () => {
  const cases = [
    { name: 'plain http', secure: false, lock: null, want: 'video' },
    { name: 'secure, lock granted', secure: true, lock: 'grant', want: 'lock' },
    { name: 'secure, lock refused', secure: true, lock: 'refuse', want: 'video' },
  ];
  for (const c of cases) {
    let release;
    const approved = new Promise(r => { release = r; });
    const page = loadPage((url, o) => {
      const p = url.slice(BASE.length);
      if (p === '/api/upload/start') return reply(200, { id: 'abcd', received: 0, status: 'pending' });
      if (p.startsWith('/api/upload/status')) return approved.then(() => reply(200, { status: 'approved' }));
      if (p.startsWith('/api/upload/chunk')) return reply(200, { received: o.body.end });
      if (p.startsWith('/api/upload/finish')) return reply(200, { ok: true });
      return reply(404, {});
    });
    const locks = [];
    page.ctx.window.isSecureContext = c.secure;
    if (c.lock) {
      page.ctx.navigator.wakeLock = {
        request(type) {
          if (c.lock === 'refuse') return Promise.reject(new Error('NotAllowedError'));
          const lock = { type, released: false, release() { this.released = true; return Promise.resolve(); }, addEventListener() {} };
          locks.push(lock);
          return Promise.resolve(lock);
        }
      };
    }
    page.run(`dest = { name: 'OFFICE', base: ${JSON.stringify(BASE)} }`);
    page.ctx.__file = fakeFile('x.bin', 10);
    page.run('addFiles([__file])');
    const job = page.run('jobs[0]');
    await settle(() => job.status === 'pending' && page.run('awake.how') !== '');
    assert.equal(page.run('awake.how'), c.want, c.name);
    const video = page.run('awake.video');
    if (c.want === 'video') {
      assert.equal(video.muted, true, c.name);
      assert.equal(video.loop, true, c.name);
      assert.equal(video.getAttribute('playsinline'), '', c.name);
      assert.deepEqual(video.kids.map(k => [k.src, k.type]), [['/awake.webm', 'video/webm'], ['/awake.mp4', 'video/mp4']]);
      assert.equal(video.plays, 1, c.name);
    } else {
      assert.equal(video, null, c.name);
      assert.deepEqual(locks.map(l => [l.type, l.released]), [['screen', false]]);
    }
    assert.equal(page.ids.keepOpen.classList.contains('hidden'), true, 'no note on a PC');
    release();
    await settle(() => job.status === 'done');
    assert.equal(page.run('awake.how'), '', c.name + ': let go once the queue is empty');
    if (c.want === 'video') assert.equal(video.pauses, 1, c.name);
    else assert.equal(locks[0].released, true, c.name);
  }
});

test('a settings save the server refuses shows its reason; one that reaches no server shows nothing', async () => {
  const cases = [
    [() => reply(400, { error: 'bad device name' }), 'Not saved: bad device name'],
    [() => reply(500, { error: 'could not save settings: mkdir /x: permission denied' }),
      'Not saved: could not save settings: mkdir /x: permission denied'],
    // A refusal without the JSON envelope gets the general text.
    [() => Promise.resolve({ ok: false, status: 502, json: async () => { throw new SyntaxError('not JSON'); } }), STR.en.error],
    [() => Promise.reject(new TypeError('Failed to fetch')), '']
  ];
  for (const [answer, shown] of cases) {
    const page = loadPage();
    page.run('lang = "en"');
    page.ctx.fetch = (url, opts = {}) => (url === '/api/settings' && opts.method === 'POST' ? answer() : never());
    page.ctx.document.getElementById('setName').value = 'x'.repeat(61);
    await page.ctx.document.getElementById('saveSettings').listeners.click[0]();
    assert.equal(page.ctx.document.getElementById('settingsStatus').textContent, shown);
  }
});

// ---- the hash worker: the vendored library and its glue ---------------------------------------
const vendorDir = path.join(webDir, 'vendor');
const LIBRARY_FILE = 'hash-wasm-sha256.umd.min.js';
const workerScript = readFileSync(path.join(vendorDir, LIBRARY_FILE), 'utf8') +
  readFileSync(path.join(webDir, 'hash-worker.js'), 'utf8');
const MIB = 1024 * 1024;
const CHUNK_SIZE = 4 * MIB;  // the page's CHUNK
const sha = bytes => createHash('sha256').update(bytes).digest('hex');
const hex = bytes => Buffer.from(bytes).toString('hex');

test('the vendored library is the pinned package\'s file, with its licence', () => {
  const pkg = path.join(here, '..', '..', 'scripts', 'hash-wasm');
  const lib = path.join(pkg, 'node_modules', 'hash-wasm');
  assert.ok(existsSync(lib), 'the pinned package is installed (scripts/setup.sh test does it)');
  const lock = JSON.parse(readFileSync(path.join(pkg, 'package-lock.json'), 'utf8'));
  const pinned = JSON.parse(readFileSync(path.join(pkg, 'package.json'), 'utf8')).devDependencies['hash-wasm'];
  assert.equal(lock.packages['node_modules/hash-wasm'].version, pinned);
  assert.equal(JSON.parse(readFileSync(path.join(lib, 'package.json'), 'utf8')).version, pinned);
  for (const [committed, packaged] of [[LIBRARY_FILE, 'dist/sha256.umd.min.js'], ['LICENSE-hash-wasm.txt', 'LICENSE']]) {
    assert.ok(readFileSync(path.join(vendorDir, committed)).equals(readFileSync(path.join(lib, packaged))),
      committed + ' equals the package\'s ' + packaged + ' (scripts/vendor-hash-wasm.sh refreshes it)');
  }
});

// The worker's script in a context of its own, as a browser runs it: `self`, postMessage and a
// FileReaderSync that reads a fake file's slices through read(slice) (which may count them).
function hashWorkerContext(read) {
  const sandbox = { FileReaderSync: class { readAsArrayBuffer(slice) { return read(slice); } } };
  sandbox.self = sandbox;
  const ctx = vm.createContext(sandbox);
  vm.runInContext(workerScript, ctx, { filename: 'hash-worker.js' });
  return sandbox;
}

// A file of real bytes: its slices carry them, as the worker and the fake receiver read them.
function byteFile(name, bytes) {
  return {
    name, size: bytes.length, webkitRelativePath: '',
    slice(start, end) {
      end = Math.min(end, bytes.length);
      return { start, end, data: bytes.subarray(start, end) };
    }
  };
}
const readSlice = slice => {
  const d = slice.data;
  return d.buffer.slice(d.byteOffset, d.byteOffset + d.length);
};

// Asks the worker script a list of questions in one go, as the page does, and gives the answers.
async function askWorker(worker, questions) {
  const answers = new Map();
  worker.postMessage = a => answers.set(a.n, a);
  questions.forEach((q, i) => worker.onmessage({ data: { ...q, n: i + 1 } }));
  await settle(() => answers.size === questions.length, 100000);
  return questions.map((q, i) => answers.get(i + 1));
}

test('hash worker: chunk digests, a whole-file state carried across chunks, and any prefix from the nearest saved state', async () => {
  const bytes = randomBytes(10 * MIB + 123);
  const file = byteFile('f.bin', bytes);
  let read = 0;
  const worker = hashWorkerContext(slice => { read += slice.end - slice.start; return readSlice(slice); });

  // The page's order: each chunk read with its digest, the state following it from the chunk's
  // bytes, then the whole file. Each byte is read once.
  const chunks = [[0, 4 * MIB], [4 * MIB, 8 * MIB], [8 * MIB, bytes.length]];
  for (const [from, to] of chunks) {
    const [chunk] = await askWorker(worker, [{ op: 'chunk', file, from, to }]);
    assert.equal(hex(chunk.digest), sha(bytes.subarray(from, to)), 'chunk ' + from);
    assert.ok(Buffer.from(chunk.bytes).equals(bytes.subarray(from, to)), 'the bytes hashed are handed over');
    await askWorker(worker, [{ op: 'advance', key: 'a', file, to, from, bytes: chunk.bytes }]);
  }
  const [whole] = await askWorker(worker, [{ op: 'whole', key: 'a', file }]);
  assert.equal(hex(whole.digest), sha(bytes), 'whole file');
  assert.equal(read, bytes.length, 'each byte read once: the file state took the chunks\' bytes');

  // Bytes handed over that begin past the state: the gap is read, the rest taken as given.
  read = 0;
  const given = bytes.subarray(5 * MIB, 6 * MIB);
  const [, gap] = await askWorker(worker, [
    { op: 'advance', key: 'g', file, to: 6 * MIB, from: 5 * MIB, bytes: given },
    { op: 'prefix', key: 'g', file, at: 6 * MIB }
  ]);
  assert.equal(hex(gap.digest), sha(bytes.subarray(0, 6 * MIB)));
  assert.equal(read, 5 * MIB);

  // Prefixes the receiver may hold: behind the state (from a saved state, at most one chunk of
  // hashing again), at it, and for another job ahead of its state.
  const cases = [
    // [job, at, most bytes read for it]
    ['a', 0, 0], ['a', 1, 1], ['a', 4 * MIB, 0], ['a', 4 * MIB + 7, 7], ['a', 9 * MIB, MIB],
    ['a', bytes.length, 0], ['b', 5 * MIB + 3, 5 * MIB + 3], ['b', 2 * MIB, 2 * MIB]
  ];
  for (const [key, at, most] of cases) {
    read = 0;
    const [a] = await askWorker(worker, [{ op: 'prefix', key, file, at }]);
    assert.equal(hex(a.digest), sha(bytes.subarray(0, at)), key + ' prefix ' + at);
    assert.ok(read <= most, key + ' prefix ' + at + ' read ' + read + ' bytes');
  }
  // A dropped job starts again from the file's first byte.
  const [, again] = await askWorker(worker, [{ op: 'drop', key: 'a' }, { op: 'prefix', key: 'a', file, at: 3 }]);
  assert.equal(hex(again.digest), sha(bytes.subarray(0, 3)));
  const [bad] = await askWorker(worker, [{ op: 'nonsense' }]);
  assert.equal(bad.broken, false);
  assert.match(bad.error, /unknown question/);
});

test('hash worker: a file over 4 GiB, whole and a prefix past the 4 GiB mark', async () => {
  // 4 GiB and 5 bytes, made of one random 4 MiB block over and over: no memory for the file.
  const size = 4 * 1024 * MIB + 5;
  const block = randomBytes(4 * MIB);
  const file = { name: 'huge.bin', size, slice: (start, end) => ({ start, end: Math.min(end, size) }) };
  const worker = hashWorkerContext(({ start, end }) => {
    const out = new Uint8Array(end - start);
    for (let at = start; at < end;) {
      const from = at % block.length;
      const n = Math.min(block.length - from, end - at);
      out.set(block.subarray(from, from + n), at - start);
      at += n;
    }
    return out.buffer;
  });
  const past = 4 * 1024 * MIB + 3;
  const [whole, prefix] = await askWorker(worker, [
    { op: 'whole', key: 'h', file }, { op: 'prefix', key: 'h', file, at: past }
  ]);
  const ref = createHash('sha256');
  for (let i = 0; i < 1024; i++) ref.update(block);
  const refPast = ref.copy().update(block.subarray(0, 3)).digest('hex');
  assert.equal(hex(whole.digest), ref.update(block.subarray(0, 5)).digest('hex'));
  assert.equal(hex(prefix.digest), refPast);
});

test('hash worker: a browser without WebAssembly gets answers that say so', async () => {
  const worker = hashWorkerContext(readSlice);
  worker.hashwasm = { createSHA256: () => Promise.reject(new Error('WebAssembly refused')) };
  const [a] = await askWorker(worker, [{ op: 'chunk', file: byteFile('x', Buffer.from('x')), from: 0, to: 1 }]);
  assert.equal(a.broken, true);
});

// ---- the page's side of verified, exactly-once uploads ---------------------------------------------
// The page's Worker, run in this process: the real worker script in a context of its own, each
// message handed over on a later turn, as a browser's are.
function installWorker(page) {
  page.ctx.Worker = class {
    constructor(url) {
      assert.equal(url, '/hash-worker.js');
      this.inner = hashWorkerContext(readSlice);
      this.inner.postMessage = a => setImmediate(() => this.onmessage({ data: a }));
      page.workers = (page.workers || 0) + 1;
    }
    postMessage(q) { setImmediate(() => this.inner.onmessage({ data: q })); }
  };
}

// A receiver that speaks the digests and keys: it keeps the bytes of one upload, checks each
// chunk's Content-Digest and finish's Repr-Digest, and remembers the key of its finish.
// `plan` changes single answers: damage(offset, try) alters a chunk on its way; held is what it
// holds at the first start; lostFinish drops the first finish's answer after doing it; ...
function verifyingReceiver(plan = {}) {
  let held = plan.held || Buffer.alloc(0);
  let done = null;  // { key, sha256 } once a finish succeeded
  const tries = new Map();
  const log = [];
  const digestOf = header => {
    const m = /^sha-256=:([A-Za-z0-9+/=]+):$/.exec(header || '');
    return m ? Buffer.from(m[1], 'base64').toString('hex') : null;
  };
  const server = (url, o = {}) => {
    const p = url.slice(BASE.length);
    const headers = o.headers || {};
    log.push({ path: p.replace(/\?.*/, ''), headers, json: typeof o.body === 'string' ? JSON.parse(o.body) : undefined });
    if (p === '/api/upload/start') {
      const body = JSON.parse(o.body);
      if (done && headers['Idempotency-Key'] === '"' + done.key + '"') {
        return reply(200, { id: 'abcd', name: 'x', received: body.size, sha256: done.sha256, status: 'done' });
      }
      if (body.restart) held = Buffer.alloc(0);
      const r = { id: 'abcd', received: held.length, status: 'approved', approvalTimeoutSec: 120 };
      if (held.length && !plan.noPrefixDigest) r.receivedSha256 = sha(held);
      return reply(200, r);
    }
    if (p.startsWith('/api/upload/chunk')) {
      const off = Number(new URL(url).searchParams.get('offset'));
      if (plan.onChunk) plan.onChunk(plan.page.run('jobs[0]'));
      if (off !== held.length) return reply(200, { received: held.length, resync: true });
      const n = (tries.get(off) || 0) + 1;
      tries.set(off, n);
      const data = Buffer.from(o.body.data);
      if (plan.damage && plan.damage(off, n)) data[0] ^= 1;
      const want = digestOf(headers['Content-Digest']);
      if (want !== null && want !== sha(data)) return reply(400, { error: 'chunk digest mismatch', received: off });
      held = Buffer.concat([held, data]);
      return reply(200, { received: held.length });
    }
    if (p.startsWith('/api/upload/finish')) {
      const want = digestOf(headers['Repr-Digest']);
      const mine = plan.otherFile ? sha(Buffer.concat([held, Buffer.from('!')])) : sha(held);
      if (want !== null && want !== mine) {
        plan.otherFile = false;  // what arrives after "send again" is the file
        return reply(400, { error: 'file digest mismatch' });
      }
      done = { key: (headers['Idempotency-Key'] || '').replace(/"/g, ''), sha256: plan.otherSha || mine };
      if (plan.lostFinish) { plan.lostFinish = false; return Promise.reject(new plan.TypeError('Failed to fetch')); }
      return reply(200, { name: 'x', ok: true, sha256: done.sha256, status: 'done' });
    }
    if (p === '/api/info') return reply(200, { app: 'velquora' });
    return reply(404, { error: 'unknown' });
  };
  return { server, log, held: () => held };
}

async function sendVerified(bytes, plan = {}, { worker = true } = {}) {
  const rx = verifyingReceiver(plan);
  const page = loadPage(rx.server);
  plan.TypeError = page.run('TypeError');
  plan.page = page;
  if (worker) installWorker(page);
  page.run(`lang = 'en'; dest = { name: 'OFFICE', base: ${JSON.stringify(BASE)} }`);
  page.ctx.__file = byteFile('v.bin', bytes);
  page.run('addFiles([__file])');
  const job = page.run('jobs[0]');
  await settle(() => !['waiting', 'uploading', 'pending'].includes(job.status), 100000);
  return { page, job, rx };
}
const of = (log, path) => log.filter(r => r.path === path);
const keyHeader = /^"[0-9a-f]{32}"$/;

test('every chunk carries its SHA-256, finish the file\'s, start and finish the job\'s key; the row says verified', async () => {
  const bytes = randomBytes(2 * CHUNK_SIZE + 1000);
  const { job, rx } = await sendVerified(bytes);
  assert.equal(job.status, 'done');
  const chunks = of(rx.log, '/api/upload/chunk');
  assert.equal(chunks.length, 3);
  chunks.forEach((c, i) => {
    const part = bytes.subarray(i * CHUNK_SIZE, Math.min(bytes.length, (i + 1) * CHUNK_SIZE));
    assert.equal(c.headers['Content-Digest'], 'sha-256=:' + createHash('sha256').update(part).digest('base64') + ':');
  });
  const [start] = of(rx.log, '/api/upload/start');
  const [finish] = of(rx.log, '/api/upload/finish');
  assert.match(start.headers['Idempotency-Key'], keyHeader);
  assert.equal(finish.headers['Idempotency-Key'], start.headers['Idempotency-Key']);
  assert.equal(finish.headers['Repr-Digest'], 'sha-256=:' + createHash('sha256').update(bytes).digest('base64') + ':');
  assert.equal(start.json.restart, undefined);
  assert.equal(job.verified, sha(bytes));
  const note = job.el.querySelector('.note').innerHTML;
  assert.match(note, new RegExp('^<span class="sha"[^>]* title="SHA-256 ' + sha(bytes) + '">Verified <b>' + sha(bytes).slice(0, 8) + '</b>'));
  assert.equal(job.el.querySelector('.meta').innerHTML, '<bdi>OFFICE</bdi> — delivered ✓');
});

test('a delivered row says verified only when the receiver\'s SHA-256 is the page\'s own', async () => {
  const bytes = randomBytes(1000);
  const cases = [
    // [plan, worker, verified, digest headers sent]
    [{}, true, true, true],
    [{ otherSha: 'f'.repeat(64) }, true, false, true],
    [{}, false, false, false]  // no worker in this browser: no digests, the keys all the same
  ];
  for (const [plan, worker, verified, digests] of cases) {
    const { job, rx } = await sendVerified(bytes, plan, { worker });
    assert.equal(job.status, 'done');
    assert.equal(job.verified === sha(bytes), verified);
    assert.equal(job.el.querySelector('.note').innerHTML === '', !verified);
    assert.equal('Content-Digest' in of(rx.log, '/api/upload/chunk')[0].headers, digests);
    assert.equal('Repr-Digest' in of(rx.log, '/api/upload/finish')[0].headers, digests);
    assert.match(of(rx.log, '/api/upload/finish')[0].headers['Idempotency-Key'], keyHeader);
  }
});

test('a chunk damaged on the way is sent again; three damaged tries in a row stop the row with a message', async () => {
  const bytes = randomBytes(CHUNK_SIZE + 500);
  const cases = [
    // [tries damaged at the second chunk, final status, sends of the second chunk]
    [1, 'done', 2],
    [2, 'done', 3],
    [3, 'error', 3]
  ];
  for (const [damaged, want, sends] of cases) {
    const { page, job, rx } = await sendVerified(bytes, { damage: (off, n) => off === CHUNK_SIZE && n <= damaged });
    assert.equal(job.status, want, 'damaged ' + damaged);
    assert.equal(of(rx.log, '/api/upload/chunk').filter((c, i) => i > 0).length, sends);
    if (want === 'done') {
      assert.ok(rx.held().equals(bytes));
      assert.equal(job.verified, sha(bytes));
      continue;
    }
    assert.equal(job.offset, CHUNK_SIZE, 'the row stands where the receiver does');
    assert.equal(job.el.querySelector('.meta').innerHTML, page.run('esc')(STR.en.chunkFailed));
    assert.match(job.el.querySelector('.acts').innerHTML, /data-act="resume"/);
    assert.equal(job.lost, false, 'a damaged chunk is not a lost destination: no retry by itself');
  }
});

test('a start that finds bytes there checks they are this file\'s: resume, or start over with restart', async () => {
  const bytes = randomBytes(2 * CHUNK_SIZE + 3000);
  const other = Buffer.from(bytes.subarray(0, 1500));
  other[700] ^= 0xff;
  const cases = [
    // [held at the start, receiver gives its digest, starts, first chunk's offset, note while sending]
    [bytes.subarray(0, CHUNK_SIZE), true, 1, CHUNK_SIZE, 'Resuming from 50%'],
    [bytes.subarray(0, 1500), true, 1, 1500, 'Resuming from 0%'],
    [other, true, 2, 0, 'Different file, starting over'],
    [other, false, 1, 1500, '']  // no digest given: the page goes on, and the file digest decides at finish
  ];
  for (const [held, given, starts, first, note] of cases) {
    const notes = new Set();
    const plan = { held: Buffer.from(held), noPrefixDigest: !given, onChunk: job => notes.add(job.el.querySelector('.note').innerHTML) };
    const { page, job, rx } = await sendVerified(bytes, plan);
    const seen = of(rx.log, '/api/upload/start');
    assert.equal(seen.length, starts, note);
    assert.equal(seen[0].json.restart, undefined);
    if (starts === 2) {
      assert.equal(seen[1].json.restart, true);
      assert.equal(seen[1].headers['Idempotency-Key'], seen[0].headers['Idempotency-Key'], 'the same job, the same key');
    }
    const offsets = page.requests.filter(r => r.url.includes('/chunk')).map(r => Number(new URL(r.url).searchParams.get('offset')));
    assert.equal(offsets[0], first, note);
    assert.deepEqual([...notes], [note], note);
    if (given) {
      assert.equal(job.status, 'done');
      assert.equal(job.verified, sha(bytes));
      assert.ok(rx.held().equals(bytes));
    } else {
      // What the receiver made is not this file: the finish says so, and nothing is named.
      assert.equal(job.status, 'error');
      assert.equal(job.el.querySelector('.meta').innerHTML, page.run('esc')(STR.en.fileDiffers));
      assert.match(job.el.querySelector('.acts').innerHTML, /data-act="again">Send again</);
    }
  }
});

test('a file that arrived different offers "Send again", which starts from zero with the same key', async () => {
  const bytes = randomBytes(CHUNK_SIZE + 10);
  const { page, job, rx } = await sendVerified(bytes, { otherFile: true });
  assert.equal(job.status, 'error');
  assert.equal(job.el.querySelector('.meta').innerHTML, page.run('esc')(STR.en.fileDiffers));
  assert.equal(job.el.querySelector('.acts').innerHTML, '<button type="button" class="small" data-act="again">Send again</button>');
  // The click, as the queue's handler receives it.
  const button = { dataset: { act: 'again' }, closest: sel => (sel === '.job' ? job.el : button) };
  page.ids.queue.listeners.click[0]({ target: button });
  await settle(() => job.status === 'done', 100000);
  const starts = of(rx.log, '/api/upload/start');
  assert.equal(starts.length, 2);
  assert.equal(starts[1].json.restart, true);
  assert.equal(starts[1].headers['Idempotency-Key'], starts[0].headers['Idempotency-Key']);
  const offsets = page.requests.filter(r => r.url.includes('/chunk')).map(r => Number(new URL(r.url).searchParams.get('offset')));
  assert.deepEqual(offsets, [0, CHUNK_SIZE, 0, CHUNK_SIZE], 'the whole file went again');
  assert.equal(job.verified, sha(bytes));
});

test('a finish whose answer was lost is asked again with the same key: "done", never an error, nothing sent twice', async () => {
  const bytes = randomBytes(3000);
  const { page, job, rx } = await sendVerified(bytes, { lostFinish: true });
  // The row waits for the receiver; it does not say the file failed.
  assert.equal(job.status, 'error');
  assert.equal(job.lost, true);
  assert.equal(job.el.querySelector('.meta').innerHTML, '<bdi>OFFICE</bdi>' + STR.en.finishLost);
  await page.run('retryLost()');
  await settle(() => job.status === 'done', 100000);
  const starts = of(rx.log, '/api/upload/start');
  assert.equal(starts.length, 2);
  assert.equal(starts[1].headers['Idempotency-Key'], starts[0].headers['Idempotency-Key']);
  assert.equal(of(rx.log, '/api/upload/chunk').length, 1, 'no byte sent again');
  assert.equal(of(rx.log, '/api/upload/finish').length, 1, 'the receiver answered the start as the finish');
  assert.equal(job.verified, sha(bytes));
  assert.equal(job.el.querySelector('.meta').innerHTML, '<bdi>OFFICE</bdi> — delivered ✓');
});

// The page's Worker with a log of what passes: which worker read which chunk, each advance of a
// file's digest asked for, and (with holdAdvances) the file worker's answers held until let go.
function loggingWorkers(page, events, { holdAdvances = false } = {}) {
  installWorker(page);
  const Inner = page.ctx.Worker;
  const held = [];
  let made = 0;
  page.ctx.Worker = class extends Inner {
    constructor(url) {
      super(url);
      const me = made++;
      const asked = new Map();
      const answer = this.inner.postMessage;
      this.inner.postMessage = a => {
        const q = asked.get(a.n);
        if (a.bytes) events.push({ read: q.from, by: me });
        if (holdAdvances && q.op === 'advance') held.push(() => answer(a)); else answer(a);
      };
      this.asked = asked;
    }
    postMessage(q, handed) {
      this.asked.set(q.n, q);
      if (q.op === 'advance') events.push('advance ' + q.from);
      super.postMessage(q, handed);
    }
  };
  return { releaseAdvances: () => { while (held.length) held.shift()(); } };
}

const reads = events => events.filter(e => typeof e === 'object').map(e => e.read);

test('the next chunks are read and hashed side by side while the chunk before them is on the wire', async () => {
  const bytes = randomBytes(4 * CHUNK_SIZE);
  const events = [];
  let release;
  const rx = verifyingReceiver();
  const page = loadPage((url, o) => {
    if (!url.includes('/chunk')) return rx.server(url, o);
    const off = Number(new URL(url).searchParams.get('offset'));
    events.push('send ' + off);
    // The first chunk's answer waits until this test lets it go.
    if (off > 0) return rx.server(url, o);
    return new Promise(ok => { release = () => { events.push('answer to send 0'); ok(rx.server(url, o)); }; });
  });
  loggingWorkers(page, events);
  page.run(`dest = { name: 'OFFICE', base: ${JSON.stringify(BASE)} }`);
  page.ctx.__file = byteFile('p.bin', bytes);
  page.run('addFiles([__file])');
  const job = page.run('jobs[0]');
  // The first chunk's answer is held until the two chunks after it have been read and hashed.
  await settle(() => release !== undefined && reads(events).length === 3, 100000);
  // While the first chunk travels, the next two are read and hashed, each by a worker of its
  // own; nothing else happens (the fourth waits until the first is answered).
  assert.equal(events[0].read, 0);
  assert.equal(events[1], 'send 0');
  assert.deepEqual(reads(events.slice(2)).sort((a, b) => a - b), [CHUNK_SIZE, 2 * CHUNK_SIZE]);
  assert.notEqual(events[2].by, events[3].by, 'two chunk workers');
  assert.equal(events.length, 4);
  release();
  await settle(() => job.status === 'done', 100000);
  // Once the receiver took the first chunk, its bytes go to the file's digest, and the second
  // chunk, ready, goes at once.
  assert.deepEqual(events.slice(4, 7), ['answer to send 0', 'advance 0', 'send ' + CHUNK_SIZE]);
  assert.deepEqual(reads(events).sort((a, b) => a - b), [0, CHUNK_SIZE, 2 * CHUNK_SIZE, 3 * CHUNK_SIZE], 'each chunk read once');
  assert.equal(job.verified, sha(bytes));
  assert.equal(page.workers, 3, 'two workers for the chunks, one for the file\'s digest');
});

// A browser that hashes the file slower than it sends: the row waits for the file's digest once
// two chunks are handed to it and not yet in it, rather than heap up the whole file there.
test('the file\'s digest falling behind holds the sending, a few chunks ahead of it', async () => {
  const bytes = randomBytes(6 * CHUNK_SIZE + 17);
  const events = [];
  const rx = verifyingReceiver();
  const page = loadPage((url, o) => {
    if (url.includes('/chunk')) events.push('send ' + new URL(url).searchParams.get('offset'));
    return rx.server(url, o);
  });
  const workers = loggingWorkers(page, events, { holdAdvances: true });
  page.run(`dest = { name: 'OFFICE', base: ${JSON.stringify(BASE)} }`);
  page.ctx.__file = byteFile('slow.bin', bytes);
  page.run('addFiles([__file])');
  const job = page.run('jobs[0]');
  await settle(() => events.includes('advance ' + 2 * CHUNK_SIZE), 100000);
  for (let i = 0; i < 200; i++) await new Promise(r => setImmediate(r));
  const sent = events.filter(e => typeof e === 'string' && e.startsWith('send '));
  assert.deepEqual(sent, ['send 0', 'send ' + CHUNK_SIZE, 'send ' + 2 * CHUNK_SIZE], 'three chunks, then it waits');
  assert.equal(job.status, 'uploading');
  // The digest catching up lets the rest go; the file arrives whole and verified.
  for (let i = 0; job.status !== 'done' && i < 100000; i++) {
    workers.releaseAdvances();
    await new Promise(r => setImmediate(r));
  }
  assert.equal(job.status, 'done');
  assert.equal(job.verified, sha(bytes));
});

test('history: verified files say so with 8 digits, files without digests show the 8 digits alone', async () => {
  const page = loadPage();
  const hexA = 'ab'.repeat(32), hexB = '0f'.repeat(32);
  const history = [
    { kind: 'file', name: 'a.bin', size: 10, from: 'Phone', at: '2025-01-01T10:00:00Z', verified: true, sha256: hexA },
    { kind: 'file', name: 'b.bin', size: 10, from: 'Script', at: '2025-01-01T10:00:00Z', sha256: hexB },
    { kind: 'file', name: 'c.bin', size: 10, from: 'Old', at: '2025-01-01T10:00:00Z' },
    { kind: 'file', name: 'd.bin', size: 10, from: 'Odd', at: '2025-01-01T10:00:00Z', verified: true, sha256: '<b>x</b>' }
  ];
  page.ctx.fetch = url => (url === '/api/history' ? reply(200, { history }) : Promise.reject(new Error('x')));
  for (const [lang, word] of [['en', 'Verified '], ['bn', STR.bn.verified]]) {
    page.run(`lang = ${JSON.stringify(lang)}`);
    await page.run('loadHistory()');
    const rows = page.ids.historyList.innerHTML.split('<div class="row">').slice(1);
    assert.equal(rows.length, 4);
    assert.match(rows[0], new RegExp('<div class="note"><span class="sha" role="button" tabindex="0" title="SHA-256 ' + hexA +
      '">' + word + '<b>abababab</b><span class="more">' + hexA.slice(8) + '</span></span></div>'));
    assert.match(rows[1], new RegExp('title="SHA-256 ' + hexB + '"><b>0f0f0f0f</b>'));
    assert.doesNotMatch(rows[2], /class="note"/);
    assert.doesNotMatch(rows[3], /class="note"|<b>x/, 'a digest that is not 64 hex digits is not shown');
  }
});

test('a click, tap or Enter on the 8 digits shows the whole digest, and hides it again', () => {
  const page = loadPage();
  const mark = page.ctx.document.createElement('span');
  const target = { closest: sel => (sel === '.sha' ? mark : null) };
  const fire = (type, extra = {}) => (page.ctx.document.listeners[type] || []).forEach(fn => fn({ type, target, ...extra }));
  fire('click');
  assert.equal(mark.classList.contains('open'), true);
  fire('keydown', { key: 'a' });
  assert.equal(mark.classList.contains('open'), true);
  fire('keydown', { key: 'Enter' });
  assert.equal(mark.classList.contains('open'), false);
});
