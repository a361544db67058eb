// What the page tells a screen reader beyond what it shows: the names of the answer buttons in
// both languages, what a waiting item and a row are announced as, and the memory that makes a
// view drawn again every few seconds announce each change once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Sayings, answerNames, itemWords, waitingWords, rowNews, rowWords, textKey } from '../../src/web/page/speech.mjs';
import { text } from '../../src/web/page/strings.mjs';

const en = k => text('en', k);
const bn = k => text('bn', k);

test('the answer buttons name the item and its sender, in the page\'s language', () => {
  const file = { kind: 'file', id: 'f1', name: 'setup.exe', senderName: 'Rina\'s phone' };
  const folder = { kind: 'job', id: 'j1', name: 'Trip 2024', count: 1000, senderName: 'Rina' };
  const loose = { kind: 'job', id: 'j2', name: '', count: 12, senderName: 'Rina' };
  const one = { kind: 'job', id: 'j3', name: '', count: 1, senderName: 'Rina' };
  const textItem = { kind: 'text', id: 't1', text: 'hi', senderName: 'Sam' };
  const cases = [
    [file, en, ['Accept setup.exe from Rina\'s phone', 'Accept + trust this device (Rina\'s phone): setup.exe',
      'Reject setup.exe from Rina\'s phone']],
    [folder, en, ['Accept the folder Trip 2024 from Rina', 'Accept + trust this device (Rina): the folder Trip 2024',
      'Reject the folder Trip 2024 from Rina']],
    [loose, en, ['Accept 12 files from Rina', 'Accept + trust this device (Rina): 12 files', 'Reject 12 files from Rina']],
    [one, en, ['Accept 1 file from Rina', 'Accept + trust this device (Rina): 1 file', 'Reject 1 file from Rina']],
    [textItem, en, ['Accept Text / link from Sam', 'Accept + trust this device (Sam): Text / link', 'Reject Text / link from Sam']],
    [file, bn, ['Rina\'s phone-এর পাঠানো setup.exe গ্রহণ করুন',
      'গ্রহণ করুন + এই ডিভাইসকে বিশ্বাস করুন (Rina\'s phone): setup.exe', 'Rina\'s phone-এর পাঠানো setup.exe ফিরিয়ে দিন']],
    [folder, bn, ['Rina-এর পাঠানো Trip 2024 ফোল্ডারটি গ্রহণ করুন',
      'গ্রহণ করুন + এই ডিভাইসকে বিশ্বাস করুন (Rina): Trip 2024 ফোল্ডারটি', 'Rina-এর পাঠানো Trip 2024 ফোল্ডারটি ফিরিয়ে দিন']],
    [loose, bn, ['Rina-এর পাঠানো 12টি ফাইল গ্রহণ করুন', 'গ্রহণ করুন + এই ডিভাইসকে বিশ্বাস করুন (Rina): 12টি ফাইল',
      'Rina-এর পাঠানো 12টি ফাইল ফিরিয়ে দিন']],
  ];
  for (const [item, t, want] of cases) {
    const names = answerNames(item, t);
    assert.deepEqual([names.approve, names.trust, names.reject], want, item.id + ' ' + t('accept'));
  }
  // Names are plain text: markup in them is left for the attribute's escaping.
  assert.equal(itemWords({ kind: 'file', name: '<b>x</b>' }, en), '<b>x</b>');
  assert.equal(answerNames({ kind: 'file', name: 'a', senderName: null }, en).approve, 'Accept a from ');
  assert.equal(waitingWords(file, en), 'Rina\'s phone wants to send: setup.exe');
  assert.equal(waitingWords(folder, bn), 'Rina পাঠাতে চায়: Trip 2024 ফোল্ডারটি');
});

test('a row\'s news: waiting for approval and its ends are news, progress and pauses are not', () => {
  const cases = [
    ['waiting', null, ''],
    ['pending', null, 'pending'],
    ['uploading', null, ''],
    ['uploading', { k: 'resumingFrom', pct: 40 }, ''],
    ['paused', null, ''],
    ['done', null, 'done'],
    ['error', { k: 'finishLost' }, 'error finishLost'],
    ['error', { k: 'fileDiffers' }, 'error fileDiffers'],
    ['rejected', null, 'rejected'],
    ['expired', null, 'expired'],
    ['cancelled', null, 'cancelled'],
  ];
  for (const [status, note, want] of cases) assert.equal(rowNews({ status, note }), want, status);
  assert.equal(rowWords('plan.pdf', 'OFFICE — delivered ✓'), 'plan.pdf: OFFICE — delivered ✓');
});

test('each change is said once however often it is drawn; a change back is news again; a forgotten subject is new', () => {
  // [what the subject stands at, draw after draw] -> the draws that are said
  const cases = [
    [['pending', 'pending', 'pending'], [true, false, false]],
    [['', '', 'pending', 'pending', '', '', 'done', 'done'], [false, false, true, false, false, false, true, false]],
    // Approval asked again after a resume: waiting for it is news once more.
    [['pending', '', 'pending'], [true, false, true]],
    // The same news twice in a row, with nothing between, is one change.
    [['error finishLost', 'error finishLost', 'error'], [true, false, true]],
  ];
  for (const [states, want] of cases) {
    const s = new Sayings();
    assert.deepEqual(states.map(at => s.said('row', at)), want, states.join(','));
  }
  // Subjects are apart, objects as well as strings.
  const s = new Sayings();
  const a = {}, b = {};
  assert.deepEqual([s.said(a, 'done'), s.said(b, 'done'), s.said(a, 'done'), s.said('file:1', 'waiting')], [true, true, false, true]);
  // An item that left the list and comes back is said again; one that stayed is not.
  s.said('file:2', 'waiting');
  s.keepOnly(new Set(['file:2']));
  assert.equal(s.said('file:2', 'waiting'), false);
  assert.equal(s.said('file:1', 'waiting'), true);
});

test('a received text keeps its key wherever newer texts push it; equal texts get keys of their own', () => {
  const keys = list => { const seen = new Map(); return list.map(x => textKey(x, seen)); };
  const older = [{ text: 'meet at five', senderName: 'Rina' }, { text: 'ok', senderName: 'Sam' }];
  const before = keys(older);
  const after = keys([{ text: 'newest', senderName: 'Rina' }, ...older]);
  assert.deepEqual(after.slice(1), before);
  assert.equal(new Set(after).size, 3);
  const same = keys([{ text: 'ok', senderName: 'Sam' }, { text: 'ok', senderName: 'Sam' }, { text: 'ok', senderName: 'Tom' }]);
  assert.equal(new Set(same).size, 3);
  assert.match(same[0], /^[0-9a-z]+\.1$/);
  assert.equal(same[1], same[0].replace(/\.1$/, '.2'));
});
