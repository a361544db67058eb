// What the views draw, from the data they are given: the queue's rows (a file's and a job's), the
// cards to choose a destination from, the approval cards (a job's too), the texts, the offers and
// the history. Markup only:
// how it behaves in a page (clicks, focus, layout) is the browser scenarios' part.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rowParts, jobRowParts, jobFileHTML } from '../../src/web/page/queue.mjs';
import { newJob, fileTable, setDone, setHeld, setState, SENDING } from '../../src/web/page/jobstate.mjs';
import { peerCards, obviousCard, peersHTML } from '../../src/web/page/peers.mjs';
import { pendingHTML, pendingFileHTML } from '../../src/web/page/approvals.mjs';
import { textsHTML } from '../../src/web/page/texts.mjs';
import { offersHTML } from '../../src/web/page/offers.mjs';
import { historyHTML } from '../../src/web/page/history.mjs';
import { esc } from '../../src/web/page/format.mjs';
import { STR, text } from '../../src/web/page/strings.mjs';

const en = k => text('en', k);
const job = (over = {}) => ({ file: { size: 100 }, destName: 'OFFICE', offset: 0, speed: 0, status: 'waiting', note: null,
  verified: null, ...over });
const OFFICE = '<bdi>OFFICE</bdi>';
const buttons = acts => [...acts.matchAll(/data-act="([a-z]+)"/g)].map(m => m[1]);

test('a queue row says where its job stands and offers what can be done with it', () => {
  const hex = 'ab'.repeat(32);
  const cases = [
    // [job, status line, buttons, line below]
    [job(), OFFICE + ' — waiting to send…', ['cancel'], ''],
    [job({ status: 'pending' }), OFFICE + ' — waiting for approval on that PC…', ['cancel'], ''],
    [job({ status: 'uploading', offset: 50, speed: 10 }), OFFICE + ' — sending 50% · 50 B / 100 B · 10 B/s · about 5 sec left',
      ['pause', 'cancel'], ''],
    [job({ status: 'uploading', offset: 50, note: { k: 'resumingFrom', pct: 50 } }), OFFICE + ' — sending 50% · 50 B / 100 B',
      ['pause', 'cancel'], 'Resuming from 50%'],
    [job({ status: 'uploading', note: { k: 'checking' } }), OFFICE + ' — sending 0% · 0 B / 100 B', ['pause', 'cancel'],
      'Checking the part that PC already has…'],
    [job({ status: 'paused', offset: 30 }), 'Paused 30% — can resume', ['resume', 'cancel'], ''],
    [job({ status: 'done', offset: 100 }), OFFICE + ' — delivered ✓', [], ''],
    [job({ status: 'error' }), esc(STR.en.error), ['resume'], ''],
    [job({ status: 'error', note: { k: 'finishLost' } }), OFFICE + ' — checking that it arrived…', ['resume'], ''],
    [job({ status: 'error', note: { k: 'chunkFailed' } }), esc(STR.en.chunkFailed), ['resume'], ''],
    [job({ status: 'error', note: { k: 'fileDiffers' } }), esc(STR.en.fileDiffers), ['again'], ''],
    [job({ status: 'rejected' }), 'Rejected by that PC ✗', ['resume'], ''],
    [job({ status: 'expired' }), 'Timed out — that PC did not approve ✗', ['resume'], ''],
    [job({ status: 'cancelled' }), 'Cancelled', [], ''],
  ];
  for (const [j, line, acts, below] of cases) {
    const r = rowParts(j, en);
    assert.equal(r.line, line, j.status);
    assert.deepEqual(buttons(r.acts), acts, j.status);
    assert.equal(r.below, below, j.status);
  }
  // A delivered file the receiver verified shows the proof; an empty file is whole at once.
  const verified = rowParts(job({ status: 'done', offset: 100, verified: hex }), en);
  assert.match(verified.below, new RegExp('^<button type="button" class="sha"[^>]* title="SHA-256 ' + hex + '">Verified <b>abababab</b>'));
  assert.equal(rowParts(job({ file: { size: 0 } }), en).pct, 100);
  assert.equal(rowParts(job({ offset: 250 }), en).pct, 100);
  // The destination's name is the receiver's word, not markup, and kept apart from the words after it.
  assert.equal(rowParts(job({ destName: '<img src=x onerror=alert(1)>' }), en).line,
    '<bdi>&lt;img src=x onerror=alert(1)&gt;</bdi> — waiting to send…');
});

const SELF = { id: 'a', name: 'Office', ips: ['10.0.0.2'], port: 8765, version: '3.0.1' };
const PEERS = [{ id: 'b', name: 'Bravo', ip: '10.0.0.9', port: 8765, version: '3.0.1' }];
const SERVED = { origin: 'http://office.lan:8765', host: 'office.lan:8765' };

test('a visitor lists the serving PC first and sends there; the PC itself lists only the others', () => {
  const cases = [
    // [where the page was loaded (null: on the PC itself), cards in order, obvious destination]
    [SERVED, ['Office', 'Bravo'], { name: 'Office', base: 'http://office.lan:8765' }],
    [null, ['Bravo'], { name: 'Bravo', base: 'http://10.0.0.9:8765' }]
  ];
  for (const [served, names, chosen] of cases) {
    const cards = peerCards(SELF, PEERS, served);
    assert.deepEqual(cards.map(c => c.name), names);
    const pick = obviousCard(cards, PEERS.length);
    assert.deepEqual({ name: pick.name, base: pick.base }, chosen);
    const html = peersHTML(cards, chosen, en);
    assert.deepEqual([...html.matchAll(/data-name="([^"]*)"/g)].map(m => m[1]), names);
    assert.equal(/class="mark"/.test(html), served !== null);
    assert.match(html, new RegExp('<div class="peer sel"[^>]*data-name="' + chosen.name + '"'));
  }
  // On the PC itself two other PCs leave the choice to the user.
  const two = peerCards(SELF, [...PEERS, { id: 'c', name: 'Charlie', ip: '10.0.0.8', port: 8765 }], null);
  assert.equal(obviousCard(two, 2), null);
  // A name holding markup is text.
  const hostile = peersHTML(peerCards({ name: '<b>x</b>' }, [], SERVED), null, en);
  assert.match(hostile, /data-name="&lt;b&gt;x&lt;\/b&gt;"/);
  assert.doesNotMatch(hostile, /<b>x/);
});

test('no destination listed: the reasons come with the empty line', () => {
  const html = peersHTML([], null, en);
  assert.ok(html.startsWith('<div class="empty">' + STR.en.noPeers + '</div>'), html);
  for (const k of ['noPeersWhy', 'whyNotRunning', 'whyFirewall', 'whyIsolation', 'whyOtherNet', 'whyManual']) {
    assert.ok(html.includes(esc(STR.en[k])), k);
  }
});

test('an approval card says who sends what, warns of a program file and a full disk, and names the new name', () => {
  const html = pendingHTML([
    { kind: 'file', id: 'f1', name: 'setup.exe', size: 2048, senderName: 'Rina', senderIP: '10.0.0.5', executable: true,
      noRoom: true, saveAs: 'setup (1).exe' },
    { kind: 'text', id: 't1', text: 'hi <b>there</b>\nline 2', senderName: '<i>Eve</i>', senderIP: '10.0.0.6' }
  ], en);
  const [file, textCard] = html.split('<div class="row pending">').slice(1);
  assert.match(file, /^<div class="name">setup.exe<\/div><div class="meta"><bdi>Rina<\/bdi> \(10\.0\.0\.5\) wants to send · 2\.0 KB<\/div>/);
  assert.ok(file.includes('<b class="warn">' + esc(STR.en.exeWarn) + '</b>'));
  assert.ok(file.includes(esc(STR.en.noRoom)));
  assert.ok(file.includes(esc(STR.en.saveAs) + '<b>setup (1).exe</b>'));
  assert.deepEqual(buttons(file), ['approve', 'trust', 'reject']);
  assert.match(file, /data-kind="file" data-id="f1"/);
  assert.match(textCard, /^<div class="name">Text \/ link<\/div><div class="meta"><bdi>&lt;i&gt;Eve&lt;\/i&gt;<\/bdi> \(10\.0\.0\.6\) wants to send<\/div>/);
  assert.ok(textCard.includes('<div class="msg">hi &lt;b&gt;there&lt;/b&gt;\nline 2</div>'));
  assert.doesNotMatch(textCard, /warn/);
});

test('received texts, offers and history are drawn as text, each with its action', () => {
  const texts = textsHTML([{ text: '<script>x</script>', senderName: 'Rina' }, { text: 'b', senderName: 'Sam' }], en);
  assert.deepEqual([...texts.matchAll(/data-copy="(\d+)"/g)].map(m => m[1]), ['0', '1']);
  assert.ok(texts.includes('&lt;script&gt;x&lt;/script&gt;') && texts.includes('From: <bdi>Rina</bdi>'));

  const offers = { from: 'DESK', offers: [{ index: 0, name: 'a.png', size: 10, image: true }, { index: 1, name: 'b<.txt', size: 2048 }] };
  const visitor = offersHTML(offers, false, en);
  assert.ok(visitor.startsWith('<h2><bdi>DESK</bdi> — download from here</h2>'));
  assert.deepEqual([...visitor.matchAll(/src="([^"]+)"/g)].map(m => m[1]), ['/offer-thumb/0']);
  assert.deepEqual([...visitor.matchAll(/href="([^"]+)"/g)].map(m => m[1]), ['/offer/0', '/offer/1']);
  assert.ok(visitor.includes('b&lt;.txt') && !visitor.includes('clearOffers'));
  assert.ok(offersHTML(offers, true, en).endsWith('<button type="button" id="clearOffers" class="ghost small">Clear offers</button>'));
  assert.equal(offersHTML({ from: 'DESK', offers: [] }, true, en), '');

  assert.equal(historyHTML([], en), '<div class="empty">Nothing received yet.</div>');
  assert.equal(historyHTML(Array.from({ length: 60 }, (_, i) => ({ kind: 'text', text: 't' + i, from: 'x', at: '' })), en)
    .split('<div class="row">').length - 1, 50, 'the newest 50');
});

test('history: verified files say so with 8 digits, files without digests name the 8 digits SHA-256', () => {
  const hexA = 'ab'.repeat(32), hexB = '0f'.repeat(32);
  const history = [
    { kind: 'file', name: 'a.bin', size: 10, from: 'Phone', at: '2025-01-01T10:00:00Z', verified: true, sha256: hexA },
    { kind: 'file', name: 'b.bin', size: 10, from: 'Script', at: '2025-01-01T10:00:00Z', sha256: hexB },
    { kind: 'file', name: 'c.bin', size: 10, from: 'Old', at: '2025-01-01T10:00:00Z' },
    { kind: 'file', name: 'd.bin', size: 10, from: 'Odd', at: '2025-01-01T10:00:00Z', verified: true, sha256: '<b>x</b>' }
  ];
  for (const [lang, word] of [['en', 'Verified '], ['bn', STR.bn.verified]]) {
    const rows = historyHTML(history, k => text(lang, k)).split('<div class="row">').slice(1);
    assert.equal(rows.length, 4);
    assert.match(rows[0], new RegExp('<div class="note"><button type="button" class="sha" data-focus="sha:' + hexA + '" aria-expanded="false" title="SHA-256 ' + hexA +
      '">' + word + '<b>abababab</b><span class="more">' + hexA.slice(8) + '</span></button></div>'));
    assert.match(rows[1], new RegExp('title="SHA-256 ' + hexB + '">SHA-256 <b>0f0f0f0f</b>'));
    assert.doesNotMatch(rows[2], /class="note"/);
    assert.doesNotMatch(rows[3], /class="note"|<b>x/, 'a digest that is not 64 hex digits is not shown');
  }
});

// A card whose name may not be what it says (an id heard from a second address, a name another
// PC or this PC goes by, letters of mixed alphabets) says so, and a card heard on the network is
// never chosen for the user when it is marked. The serving PC's card comes from the page's own
// address, whatever the peers announce, and stays the visitor's obvious destination.
test('marked cards say why and are never chosen by themselves; the serving PC\'s card is the page\'s own address', () => {
  const bravo = { id: 'b', name: 'Bravo', ip: '10.0.0.9', port: 8765, version: '3.0.1' };
  const cases = [
    // [why, served (null: the PC itself), self, peers, marks per card in order, chosen base]
    ['one plain peer', null, SELF, [bravo], [[]], 'http://10.0.0.9:8765'],
    ['one peer whose name looks like another PC\'s', null, SELF, [{ ...bravo, sameName: true }], [['sameNameWarn']], null],
    ['one peer of mixed alphabets', null, SELF, [{ ...bravo, mixedScripts: true }], [['mixedWarn']], null],
    ['one peer claiming this PC\'s name', null, { ...SELF, sameName: true }, [{ ...bravo, name: 'OFFICE', sameName: true }],
      [['sameNameWarn']], null],
    ['a PC and the copy of its id', null, SELF, [{ ...bravo, sameName: true }, { ...bravo, ip: '10.0.0.66', sameId: true, sameName: true }],
      [['sameNameWarn'], ['sameIdWarn', 'sameNameWarn']], null],
    ['a visitor, with a copy of this PC\'s name at another address', SERVED, SELF,
      [{ ...bravo, name: 'Office', ip: '10.0.0.66', sameName: true }], [[], ['sameNameWarn']], SERVED.origin],
    ['a visitor whose PC\'s name is claimed', SERVED, { ...SELF, sameName: true }, [{ ...bravo, name: 'Office', sameName: true }],
      [['sameNameWarn'], ['sameNameWarn']], SERVED.origin],
  ];
  for (const [why, served, self, peers, marks, chosen] of cases) {
    const cards = peerCards(self, peers, served);
    const pick = obviousCard(cards, peers.length);
    assert.equal(pick ? pick.base : null, chosen, why);
    const html = peersHTML(cards, null, en).split('<div class="peer').slice(1);
    assert.equal(html.length, marks.length, why);
    html.forEach((card, i) => {
      const shown = [...card.matchAll(/<div class="caution (\w+)">([^<]*)<\/div>/g)];
      assert.deepEqual(shown.map(m => m[1]), marks[i], why + ', card ' + i);
      for (const m of shown) assert.equal(m[2], esc(STR.en[m[1]]), why);
    });
    if (served) assert.match(html[0], /data-base="http:\/\/office\.lan:8765"/, why);
  }
});

test('names other devices chose are isolated where they are shown', () => {
  const rtl = 'שלום <b>';
  const isolated = '<bdi>שלום &lt;b&gt;</bdi>';
  assert.match(peersHTML(peerCards({ name: rtl }, [{ id: 'b', name: rtl, ip: '10.0.0.9', port: 8765 }], SERVED), null, en),
    new RegExp('<div class="nm">' + isolated + '<span class="mark">.*<div class="nm">' + isolated + '</div>'));
  const rows = pendingHTML([
    { kind: 'text', id: 't1', text: 'hi', senderName: rtl, senderIP: '10.0.0.7' },
    { kind: 'text', id: 't2', text: 'hi', senderName: 'Rіna', senderIP: '10.0.0.8', mixedScripts: true }
  ], en).split('<div class="row pending">').slice(1);
  assert.match(rows[0], new RegExp('<div class="meta">' + isolated + ' \\(10\\.0\\.0\\.7\\) wants to send</div>'));
  assert.doesNotMatch(rows[0], /caution/);
  assert.match(rows[1], /<div class="meta"><bdi>Rіna<\/bdi> \(10\.0\.0\.8\)/);
  assert.ok(rows[1].includes('<div class="caution mixedScripts">' + esc(STR.en.senderMixedWarn) + '</div>'));
  assert.ok(textsHTML([{ text: 'hi', senderName: rtl }], en).includes('From: ' + isolated));
  assert.ok(historyHTML([{ kind: 'text', text: 'hi', from: rtl, at: '2025-01-01T10:00:00Z' }], en).includes('From: ' + isolated));
  assert.ok(offersHTML({ from: rtl, offers: [{ index: 0, name: 'a.txt', size: 1 }] }, false, en)
    .startsWith('<h2>' + isolated + ' — download from here</h2>'));
});

// A job of `count` files of `size` bytes each, with `done` of them done and `held` bytes of the
// next one there.
function aJob({ name = 'Trip 2024', count = 1000, size = 2.1 * 1024 * 1024, done = 0, held = 0, status = 'waiting', ...over } = {}) {
  const entries = Array.from({ length: count }, (_, i) => ({ rel: (name || 'x') + '/f' + i + '.jpg', size }));
  const j = newJob({ name, table: fileTable(entries), peer: { name: 'OFFICE', base: 'http://o:8765' }, key: 'k' });
  for (let i = 0; i < done; i++) setDone(j, i, over.verifiedAll === true);
  if (held) setHeld(j, done, held);
  return Object.assign(j, { status }, over);
}

test('a job\'s row says how far its files are, in counts and one bar, and offers the job\'s buttons', () => {
  const MB = 1024 * 1024;
  const cases = [
    // [job, name, status line, buttons, line below, bar]
    [aJob(), '<bdi>Trip 2024</bdi>', OFFICE + ' — waiting to send…', ['cancel', 'files'], '', 0],
    [aJob({ status: 'pending' }), '<bdi>Trip 2024</bdi>', OFFICE + ' — waiting for approval on that PC…', ['cancel', 'files'], '', 0],
    [aJob({ status: 'uploading', done: 340, held: 0.1 * MB, speed: 10 * MB }), '<bdi>Trip 2024</bdi>',
      OFFICE + ' — sending 34% · 340 of 1,000 files · 0.7 of 2.1 GB · 10.0 MB/s · about 3 min left', ['pause', 'cancel', 'files'], '', 34],
    [aJob({ status: 'paused', done: 500 }), '<bdi>Trip 2024</bdi>', 'Paused 50% — can resume · 500 of 1,000 files',
      ['resume', 'cancel', 'files'], '', 50],
    [aJob({ status: 'done', done: 1000 }), '<bdi>Trip 2024</bdi>', OFFICE + ' — delivered ✓ · 1,000 files · 2.1 GB', ['files'], '', 100],
    [aJob({ status: 'done', done: 1000, verifiedAll: true }), '<bdi>Trip 2024</bdi>', OFFICE + ' — delivered ✓ · 1,000 files · 2.1 GB',
      ['files'], esc(STR.en.allVerified), 100],
    [aJob({ name: '', count: 12, size: 100 }), '12 files', OFFICE + ' — waiting to send…', ['cancel', 'files'], '', 0],
    [aJob({ name: '', count: 1, size: 100, status: 'done', done: 1 }), '1 file', OFFICE + ' — delivered ✓ · 1 file · 100 B', ['files'], '', 100],
    [aJob({ status: 'error', note: { k: 'tooManyFiles' } }), '<bdi>Trip 2024</bdi>', esc(STR.en.tooManyFiles), ['resume', 'files'], '', 0],
    [aJob({ status: 'error', note: { k: 'noRoomThere' } }), '<bdi>Trip 2024</bdi>', esc(STR.en.noRoomThere), ['resume', 'files'], '', 0],
    [aJob({ status: 'error', done: 3, note: { k: 'fileDiffers' } }), '<bdi>Trip 2024</bdi>', esc(STR.en.fileDiffers), ['again', 'files'], '', 0],
    [aJob({ status: 'error' }), '<bdi>Trip 2024</bdi>', esc(STR.en.error), ['resume', 'files'], '', 0],
    [aJob({ status: 'rejected' }), '<bdi>Trip 2024</bdi>', 'Rejected by that PC ✗', ['resume', 'files'], '', 0],
    [aJob({ status: 'expired' }), '<bdi>Trip 2024</bdi>', 'Timed out — that PC did not approve ✗', ['resume', 'files'], '', 0],
    [aJob({ status: 'cancelled', done: 600 }), '<bdi>Trip 2024</bdi>', 'Cancelled', ['files'], '', 0],
    // A job of empty files is whole once they are done.
    [aJob({ count: 3, size: 0, done: 2, status: 'uploading' }), '<bdi>Trip 2024</bdi>', OFFICE + ' — sending 67% · 2 of 3 files · 0 of 0 B',
      ['pause', 'cancel', 'files'], '', 67],
  ];
  for (const [j, name, line, acts, below, pct] of cases) {
    const r = jobRowParts(j, en);
    const why = j.status + (j.note ? ' ' + j.note.k : '');
    assert.deepEqual([r.name, r.line, buttons(r.acts), r.below, r.pct], [name, line, acts, below, pct], why);
  }
  // The toggle says what it does, and whether the list is open.
  assert.match(jobRowParts(aJob(), en).acts, /data-act="files" aria-expanded="false">Show files</);
  assert.match(jobRowParts(aJob(), en, true).acts, /data-act="files" aria-expanded="true">Hide files</);
  // In Bengali the counts follow Bengali word order.
  assert.equal(jobRowParts(aJob({ status: 'uploading', done: 340, held: 0.1 * MB }), k => text('bn', k)).line,
    OFFICE + STR.bn.sending + '34% · 1,000টির মধ্যে 340টি ফাইল · 2.1 GB-এর মধ্যে 0.7');
  // Names are the sender's own words, not markup, and isolated from the words around them.
  const hostile = jobRowParts(aJob({ name: 'שלום <img src=x>', destName: '<b>PC</b>' }), en);
  assert.equal(hostile.name, '<bdi>שלום &lt;img src=x&gt;</bdi>');
  assert.equal(hostile.line, '<bdi>&lt;b&gt;PC&lt;/b&gt;</bdi> — waiting to send…');
});

test('a job\'s files are listed with their sizes and where each stands, names isolated', () => {
  const j = aJob({ name: 'T', count: 4, size: 1000, done: 1, held: 250 });
  setState(j, 2, SENDING);
  j.files.rels[3] = 'T/<b>x</b>.txt';
  const rows = [0, 1, 2, 3].map(i => jobFileHTML(j, i));
  const states = rows.map(r => /<span class="vstate">([^<]*)<\/span>/.exec(r)[1]);
  assert.deepEqual(states, ['✓', '25%', '0%', '']);
  assert.ok(rows.every(r => r.startsWith('<div class="vrow" role="listitem"><span class="vname"><bdi>')));
  assert.match(rows[0], /<bdi>T\/f0\.jpg<\/bdi><\/span><span class="vsize">1000 B<\/span>/);
  assert.match(rows[3], /<bdi>T\/&lt;b&gt;x&lt;\/b&gt;\.txt<\/bdi>/);
});

test('the approval card of a job: who sends how many files and how much, its warnings, one answer, its files on demand', () => {
  const GB = 1024 ** 3;
  const folder = { kind: 'job', id: 'j1', name: 'Trip 2024', size: 2.1 * GB, count: 1000, senderName: 'Rina\'s phone',
    senderIP: '10.0.0.5', programs: 3, noRoom: true, mixedScripts: true };
  const loose = { kind: 'job', id: 'j2', name: '', size: 2.1 * GB, count: 12, senderName: 'Rina', senderIP: '10.0.0.5' };
  const cases = [
    // [item, language, title, detail line, warnings shown]
    [folder, 'en', '<bdi>Trip 2024</bdi>', '<bdi>Rina&#39;s phone</bdi> (10.0.0.5) wants to send the folder <bdi>Trip 2024</bdi>: 1,000 files, 2.1 GB',
      ['programs', 'noRoom', 'mixedScripts']],
    [loose, 'en', '12 files', '<bdi>Rina</bdi> (10.0.0.5) wants to send 12 files: 2.1 GB', []],
    [folder, 'bn', '<bdi>Trip 2024</bdi>', '<bdi>Rina&#39;s phone</bdi> (10.0.0.5) <bdi>Trip 2024</bdi> ফোল্ডারটি পাঠাতে চায়: 1,000টি ফাইল, 2.1 GB',
      ['programs', 'noRoom', 'mixedScripts']],
    [loose, 'bn', '12টি ফাইল', '<bdi>Rina</bdi> (10.0.0.5) 12টি ফাইল পাঠাতে চায়: 2.1 GB', []],
  ];
  for (const [item, lang, title, detail, warnings] of cases) {
    const tt = k => text(lang, k);
    const card = pendingHTML([item], tt);
    const why = lang + ' ' + (item.name || 'loose');
    assert.ok(card.startsWith('<div class="row pending job" data-count="' + item.count + '"><div class="name">' + title +
      '</div><div class="meta">' + detail + '</div>'), why + ': ' + card);
    const shown = [...card.matchAll(/class="(?:warn|caution) (programs|noRoom|mixedScripts)"/g)].map(m => m[1]);
    assert.deepEqual(shown, warnings, why);
    if (warnings.includes('programs')) assert.ok(card.includes(esc(STR[lang].jobExeWarn.replace('{count}', '3'))), why);
    if (warnings.includes('noRoom')) assert.ok(card.includes(esc(STR[lang].jobNoRoom)), why);
    assert.deepEqual(buttons(card), ['approve', 'trust', 'reject', 'files'], why);
    assert.equal([...card.matchAll(/data-kind="job" data-id="(\w+)"/g)].length, 3, why + ': the answers name the job');
    assert.match(card, new RegExp('data-act="files" data-id="' + item.id + '" aria-expanded="false">' + esc(STR[lang].showFiles) + '<'));
  }
  assert.match(pendingHTML([folder], en, new Set(['j1'])), /aria-expanded="true">Hide files</);
  assert.doesNotMatch(pendingHTML([{ ...folder, programs: 0 }], en), /programs/);
  // Names from the sender are text, isolated.
  const hostile = pendingHTML([{ ...loose, name: '<i>x</i>', senderName: 'שלום' }], en);
  assert.match(hostile, /^<div class="row pending job" data-count="12"><div class="name"><bdi>&lt;i&gt;x&lt;\/i&gt;<\/bdi><\/div><div class="meta"><bdi>שלום<\/bdi> \(10\.0\.0\.5\)/);
  // A file of the list on demand: its receive path, its size, a mark for a program.
  assert.equal(pendingFileHTML({ name: 'Trip/<b>setup</b>.exe', size: 2048, executable: true }, en),
    '<div class="vrow" role="listitem"><span class="vname"><bdi>Trip/&lt;b&gt;setup&lt;/b&gt;.exe</bdi></span><span class="vsize">2.0 KB</span>' +
    '<span class="vstate warn">program</span></div>');
  assert.doesNotMatch(pendingFileHTML({ name: 'a.txt', size: 1 }, en), /warn/);
});

// What a screen reader reads from the markup: every answer named for its item, described by the
// warnings its card carries (by ids that are there, once in the whole list); the cards to choose
// from a radio group, the chosen one checked and the only one Tab reaches.
test('answer buttons carry their item\'s name and their card\'s warnings as description; PC cards are radios', () => {
  const list = pendingHTML([
    { kind: 'file', id: 'f1', name: 'setup.exe', size: 1, senderName: 'Rina "R"', senderIP: '10.0.0.5', executable: true,
      noRoom: true, mixedScripts: true },
    { kind: 'file', id: 'f2', name: 'a.txt', size: 1, senderName: 'Sam', senderIP: '10.0.0.6' },
    { kind: 'job', id: 'j1', name: 'Trip', size: 1, count: 3, senderName: 'Sam', senderIP: '10.0.0.6', programs: 2 },
  ], en);
  const ids = [...list.matchAll(/\sid="([^"]+)"/g)].map(m => m[1]);
  assert.equal(new Set(ids).size, ids.length, 'ids are unique in the list');
  const answers = [...list.matchAll(/<button[^>]*data-act="(approve|trust|reject)"[^>]*>/g)].map(m => ({
    act: m[1], label: /aria-label="([^"]*)"/.exec(m[0])?.[1], by: /aria-describedby="([^"]*)"/.exec(m[0])?.[1] }));
  assert.deepEqual(answers.map(a => a.label), [
    'Accept setup.exe from Rina &quot;R&quot;', 'Accept + trust this device (Rina &quot;R&quot;): setup.exe',
    'Reject setup.exe from Rina &quot;R&quot;',
    'Accept a.txt from Sam', 'Accept + trust this device (Sam): a.txt', 'Reject a.txt from Sam',
    'Accept the folder Trip from Sam', 'Accept + trust this device (Sam): the folder Trip', 'Reject the folder Trip from Sam']);
  assert.deepEqual(answers.map(a => a.by), ['pend0-exe pend0-room pend0-mixed', 'pend0-exe pend0-room pend0-mixed',
    'pend0-exe pend0-room pend0-mixed', undefined, undefined, undefined, 'pend2-exe', 'pend2-exe', 'pend2-exe']);
  for (const id of answers.flatMap(a => (a.by ? a.by.split(' ') : []))) assert.ok(ids.includes(id), id);
  // Each described warning holds the words of its warning.
  const around = id => new RegExp('<div id="' + id + '">(.*?)</div>').exec(list)[1];
  assert.ok(around('pend0-exe').includes(esc(STR.en.exeWarn)));
  assert.ok(around('pend0-room').includes(esc(STR.en.noRoom)));
  assert.ok(around('pend0-mixed').includes(esc(STR.en.senderMixedWarn)));
  assert.ok(around('pend2-exe').includes('program files (2)'));

  const cards = peerCards(SELF, PEERS, SERVED);
  const radios = html => [...html.matchAll(/<div class="peer[^"]*" role="radio" aria-checked="(\w+)" tabindex="(-?\d)" aria-label="([^"]*)" aria-describedby="([^"]*)"/g)]
    .map(m => m.slice(1));
  const none = peersHTML(cards, null, en);
  assert.match(none, /^<div role="radiogroup" aria-label="1\. Who are you sending to\?">/);
  assert.deepEqual(radios(none), [['false', '0', 'Office, this PC', 'peer0-ip'], ['false', '-1', 'Bravo', 'peer1-ip']]);
  const chosen = peersHTML(cards, { base: 'http://10.0.0.9:8765' }, en);
  assert.deepEqual(radios(chosen).map(r => r.slice(0, 2)), [['false', '-1'], ['true', '0']]);
  assert.match(chosen, /<div class="ip" id="peer1-ip">10\.0\.0\.9:8765 · v3\.0\.1<\/div>/);
  assert.equal(radios(peersHTML(cards, null, k => text('bn', k)))[0][2], 'Office, এই পিসি');
  // A card with warnings is described by them too.
  const marked = peersHTML(peerCards(SELF, [{ ...PEERS[0], sameName: true }], null), null, en);
  assert.deepEqual(radios(marked)[0].slice(2), ['Bravo', 'peer0-ip peer0-marks']);
  assert.match(marked, /<div id="peer0-marks"><div class="caution sameNameWarn">/);
});
