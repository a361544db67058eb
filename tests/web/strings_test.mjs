// The page's two language tables: the same keys in the same order, the English texts exact, the
// Bengali ones fitting the same joins, and every key the markup names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { STR, text } from '../../src/web/page/strings.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const html = readFileSync(path.join(here, '..', '..', 'src', 'web', 'page', 'index.html'), 'utf8');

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

// Keys added with jobs: a folder or several files as one row and one approval.
const JOBS = [
  ['nFiles', '{count} files'],
  ['oneFile', '1 file'],
  ['jobCounts', '{done} of {count} files · {sent} of {size}'],
  ['jobOf', '{done} of {count} files'],
  ['showFiles', 'Show files'],
  ['hideFiles', 'Hide files'],
  ['filesOf', 'Files of {name}'],
  ['allVerified', 'Verified: every file arrived as it was sent'],
  ['tooManyFiles', 'Too many files for that PC in one go — send the folder in parts ✗'],
  ['noRoomThere', 'Not enough free space on that PC ✗'],
  ['jobFolder', '{sender} wants to send the folder {name}: {files}, {size}'],
  ['jobLoose', '{sender} wants to send {files}: {size}'],
  ['jobExeWarn', 'Warning: some of these are program files ({count}) — running one could harm this PC. Reject if unsure.'],
  ['jobNoRoom', 'Not enough free space on this PC for these files.'],
  ['programMark', 'program']
];

// Keys added with the page's landmarks: the link past the header to the main content.
const LANDMARKS = [
  ['skipToMain', 'Skip to the main content']
];

// Keys added with what the page says to a screen reader, and the wording of touch screens.
const SPOKEN = [
  ['folderItem', 'the folder {name}'],
  ['acceptItem', 'Accept {item} from {sender}'],
  ['trustItem', 'Accept + trust this device ({sender}): {item}'],
  ['rejectItem', 'Reject {item} from {sender}'],
  ['themeName', 'Light theme'],
  ['qrOpen', 'Show this page\'s QR code large, to scan with a phone'],
  ['dropTitleTouch', 'Choose the files to send'],
  ['dropSubTouch', 'Large files are fine; resume if interrupted.']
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
  const last = 64 + ADDED.length + ADDED_LATER.length;
  assert.deepEqual(Object.keys(STR.en).slice(last, last + ADDED_LAST.length), ADDED_LAST.map(([k]) => k));
  const jobs = last + ADDED_LAST.length;
  assert.deepEqual(Object.keys(STR.en).slice(jobs, jobs + JOBS.length), JOBS.map(([k]) => k));
  const tail = [...LANDMARKS, ...SPOKEN];
  assert.deepEqual(Object.keys(STR.en).slice(-tail.length), tail.map(([k]) => k));
  assert.equal(Object.keys(STR.en).length, jobs + JOBS.length + tail.length);
  assert.deepEqual(Object.keys(STR.bn), Object.keys(STR.en));
  assert.equal(new Set(ENGLISH.map(([k]) => k)).size, 64);
});

test('English texts are exact', () => {
  for (const [key, text] of [...ENGLISH, ...ADDED, ...ADDED_LATER, ...ADDED_LAST, ...JOBS, ...LANDMARKS, ...SPOKEN]) assert.equal(STR.en[key], text, key);
});

test('the fixed Bengali rows are exact', () => {
  for (const [key, text] of BENGALI) assert.equal(STR.bn[key], text, key);
});

test('Bengali texts fit the same joins as the English ones', () => {
  const bengaliScript = /[\u0980-\u09FF]/;
  for (const [key, en] of [...ENGLISH, ...ADDED, ...ADDED_LATER, ...ADDED_LAST, ...JOBS, ...LANDMARKS, ...SPOKEN]) {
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

// A text with places is filled in where it is shown: the Bengali sentence names the same places
// (in its own order), and a text without places has none in either language.
test('both languages name the same places in a text', () => {
  const places = s => [...s.matchAll(/\{([a-zA-Z]+)\}/g)].map(m => m[1]).sort();
  for (const key of Object.keys(STR.en)) assert.deepEqual(places(STR.bn[key]), places(STR.en[key]), key);
  assert.deepEqual(places(STR.en.jobCounts), ['count', 'done', 'sent', 'size']);
});

// A button's name holds the words the button shows, whole, so that a user who says what they see
// ("click Accept + trust this device") reaches the button that is named for its item; on a
// touch screen the drop zone speaks neither of dragging nor of Ctrl+V.
test('the names of the answer buttons hold their visible texts, in both languages; touch wording has no drag or Ctrl+V', () => {
  for (const lang of ['en', 'bn']) {
    for (const [named, shown] of [['acceptItem', 'accept'], ['trustItem', 'acceptTrust'], ['rejectItem', 'reject']]) {
      assert.ok(STR[lang][named].includes(STR[lang][shown]), lang + ' ' + named + ' holds "' + STR[lang][shown] + '"');
      assert.ok(STR[lang][named].includes('{item}') && STR[lang][named].includes('{sender}'), lang + ' ' + named);
    }
    assert.match(STR[lang].dropSub, /Ctrl\+V/, lang + ': the mouse wording it replaces');
    for (const k of ['dropTitleTouch', 'dropSubTouch']) assert.doesNotMatch(STR[lang][k], /Ctrl|drag|টেনে/i, lang + ' ' + k);
  }
});

test('every data-k key of the markup is in both tables', () => {
  const keys = [...html.matchAll(/data-k="([^"]+)"/g)].map(m => m[1]);
  assert.ok(keys.includes('sub') && keys.includes('clearHistory'));
  for (const k of keys) {
    assert.ok(STR.en[k] && STR.bn[k], k);
  }
});

test('text looks up the language and falls back to the key', () => {
  const cases = [
    ['bn', 'copy', STR.bn.copy],
    ['en', 'copy', 'Copy'],
    ['en', 'nowPick', '\nNow choose files.'],
    ['en', 'noSuchKey', 'noSuchKey'],
    ['bn', 'noSuchKey', 'noSuchKey'],
    ['fr', 'copy', 'copy']
  ];
  for (const [lang, key, want] of cases) assert.equal(text(lang, key), want, lang + ' ' + key);
});
