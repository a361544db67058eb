// How the page writes sizes, times left, digests and outside text, and how a refusal reads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { esc, fmtSize, fmtSizeIn, fmtCount, fmtFiles, fill, fillHTML, fmtETA, hexOf, digestField, digestMark } from '../../src/web/page/format.mjs';
import { refusalText } from '../../src/web/page/api.mjs';
import { STR, text } from '../../src/web/page/strings.mjs';

const en = k => text('en', k);
const bn = k => text('bn', k);

test('fmtSize', () => {
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [102400, '100 KB'],
    [1048576, '1.0 MB'], [1024 ** 3 * 5.25, '5.3 GB'], [1024 ** 4, '1.0 TB'], [1024 ** 5, '1024 TB'],
    [512.5, '512.5 B']
  ];
  for (const [n, want] of cases) assert.equal(fmtSize(n), want, String(n));
});

test('counts and the part of a size in the whole\'s unit', () => {
  const GB = 1024 ** 3;
  const cases = [
    // [written, want]
    [fmtCount(0), '0'], [fmtCount(999), '999'], [fmtCount(1000), '1,000'], [fmtCount(1234567), '1,234,567'],
    [fmtSizeIn(0.7 * GB, 2.1 * GB), '0.7'], [fmtSizeIn(2.1 * GB, 2.1 * GB), '2.1'], [fmtSizeIn(0, 2.1 * GB), '0.0'],
    [fmtSizeIn(300, 800), '300'], [fmtSizeIn(50 * 1024, 150 * 1024), '50'], [fmtSizeIn(512, 2048), '0.5'],
    [fmtFiles(1, en), '1 file'], [fmtFiles(1000, en), '1,000 files'], [fmtFiles(12, bn), '12টি ফাইল'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('texts with places: filled as text, or as markup whose text is escaped and whose values are not', () => {
  assert.equal(fill('{a} of {b} {c}', { a: '<1>', b: 2 }), '<1> of 2 {c}');
  assert.equal(fillHTML('<{a}> & {b}', { a: '<bdi>x</bdi>', b: '1' }), '&lt;<bdi>x</bdi>&gt; &amp; 1');
  assert.equal(fillHTML('{toString} {a}', { a: 'y' }), '{toString} y', 'only the places given are filled');
});

test('fmtETA', () => {
  const cases = [
    [en, 42.1, 'about 43 sec left'], [en, 89.5, 'about 90 sec left'], [en, 90, 'about 2 min left'],
    [en, 150, 'about 3 min left'], [en, 0, 'about 0 sec left'], [en, -1, ''], [en, Infinity, ''],
    [en, NaN, ''], [bn, 42.1, 'বাকি প্রায় 43 সেকেন্ড'], [bn, 150, 'বাকি প্রায় 3 মিনিট']
  ];
  for (const [t, s, want] of cases) assert.equal(fmtETA(s, t), want, t('eta') + s);
});

test('esc turns markup into plain text', () => {
  const cases = [
    ['<b class="x">Tom & \'Jerry\'</b>', '&lt;b class=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/b&gt;'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['&amp;', '&amp;amp;'],
    [42, '42'],
    [null, ''],
    [undefined, ''],
    ['plain বাংলা', 'plain বাংলা']
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, String(input));
});

test('digests: hex, the structured field, and the mark that shows 8 digits of 64', () => {
  const bytes = Uint8Array.from({ length: 32 }, (_, i) => i * 8);
  const hex = hexOf(bytes);
  assert.equal(hex, Buffer.from(bytes).toString('hex'));
  assert.equal(digestField(bytes), 'sha-256=:' + Buffer.from(bytes).toString('base64') + ':');
  assert.equal(digestMark(hex, true, en), '<button type="button" class="sha" data-focus="sha:' + hex + '" aria-expanded="false" title="SHA-256 ' + hex +
    '">Verified <b>' + hex.slice(0, 8) + '</b><span class="more">' + hex.slice(8) + '</span></button>');
  // Not checked against the sender's digest: the digits are named all the same.
  assert.match(digestMark(hex, false, en), new RegExp('title="SHA-256 ' + hex + '">SHA-256 <b>' + hex.slice(0, 8) + '</b>'));
  assert.match(digestMark(hex, true, bn), new RegExp('">' + STR.bn.verified + '<b>'));
  for (const bad of ['<b>x</b>', hex.toUpperCase(), hex.slice(1), hex + '0']) assert.equal(digestMark(bad, true, en), '', bad);
});

test('a refusal reads as the server\'s own reason, else the general text', async () => {
  const json = body => ({ json: async () => body });
  const cases = [
    [json({ error: 'bad device name' }), 'Not saved: bad device name'],
    [json({ error: 'could not save settings: mkdir /x: permission denied' }),
      'Not saved: could not save settings: mkdir /x: permission denied'],
    // A refusal without the JSON envelope gets the general text.
    [{ json: async () => { throw new SyntaxError('not JSON'); } }, STR.en.error],
    [json({ error: 42 }), STR.en.error]
  ];
  for (const [reply, want] of cases) assert.equal(await refusalText(reply, en), want);
});
