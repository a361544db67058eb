// The approval row says what the user needs to decide: the name a file will be saved under when
// its own is taken, and that it does not fit in the free space of the receive folder. The receive
// folder is a small tmpfs, mounted in a mount namespace of the receiver's own.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmdirSync, statfsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  sendingScene, screenshot, sha256, openPage, chooseByAddress, cardNamed, until, pickEach,
} from './support.mjs';

// The receiver mounts a tmpfs of this size on its receive folder before it starts.
const DISK = '1m';
const MOUNT = ['unshare', '--mount', '--propagation', 'private', 'sh', '-c',
  'mount -t tmpfs -o size=' + DISK + ',mode=0755 vq-receive "$0" && exec "$@"'];

// Whether a tmpfs can be mounted in a mount namespace of its own here.
function mountWhy() {
  const dir = mkdtempSync(join(tmpdir(), 'vq-mount-probe-'));
  const r = spawnSync(MOUNT[0], [...MOUNT.slice(1), dir, 'true'], { encoding: 'utf8' });
  rmdirSync(dir);
  return r.status === 0 ? '' : 'cannot mount a tmpfs here (needs root or a user and mount namespace): ' +
    (r.stderr || r.error || '').toString().trim();
}

let scene, sender, receiver, browser, files, recvDir;
const why = mountWhy();
before(async () => {
  if (why) return;
  recvDir = mkdtempSync(join(tmpdir(), 'vq-small-disk-'));
  scene = await sendingScene({ name: 'Juliet' }, { name: 'Kilo', dir: recvDir, wrap: [...MOUNT, recvDir] });
  ({ sender, receiver, browser, files } = scene);
});
after(async () => {
  await scene?.end();
  if (recvDir) rmdirSync(recvDir);
});

// The receive folder as the receiver sees it: its tmpfs is mounted in its own namespace only.
function onDisk(rel = '') {
  return join('/proc', String(receiver.proc.pid), 'root', recvDir, rel);
}

test('the row shows the clash name and a does-not-fit warning', { skip: why || false }, async () => {
  writeFileSync(onDisk('report.pdf'), 'an older report');
  const local = await openPage(browser.context, receiver.url);
  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, receiver);
  const report = files.file('report.pdf', 3000);
  const big = files.file('big.bin', 600 * 1024);
  await pickEach(page, '#fileInput', [report, big]);

  const row = name => cardNamed(local, '#pendingList .pending', name);
  await row('big.bin').waitFor();
  await row('report.pdf').waitFor();
  assert.equal(await row('report.pdf').locator('.saveAs').textContent(),
    'A file of this name is already here; this one will be saved as report (1).pdf');
  assert.equal(await row('big.bin').locator('.saveAs').count(), 0);
  assert.equal(await local.locator('#pendingList .noRoom').count(), 0);

  // Another program fills the disk up to 128 KiB: the big file no longer fits, the small one does.
  const free = Number(statfsSync(onDisk()).bavail) * Number(statfsSync(onDisk()).bsize);
  writeFileSync(onDisk('other.bin'), Buffer.alloc(free - 128 * 1024));
  await row('big.bin').locator('.noRoom').waitFor();
  assert.equal(await row('big.bin').locator('.noRoom').textContent(), 'Not enough free space on this PC for this file.');
  assert.equal(await row('report.pdf').locator('.noRoom').count(), 0);
  await screenshot(local, 'local-pending-details');
  await local.click('#langBtn');
  await row('big.bin').locator('.noRoom', { hasText: 'এই পিসিতে এই ফাইলের জন্য যথেষ্ট জায়গা নেই।' }).waitFor();
  await screenshot(local, 'local-pending-details-bn');
  await local.click('#langBtn');

  // Accepted, the file is saved under the name the row gave.
  await row('report.pdf').locator('button', { hasText: /^Accept$/ }).click();
  await until(async () => {
    try { return sha256(onDisk('report (1).pdf')) === sha256(report); } catch (e) { return false; }
  }, 'report (1).pdf');
  await row('big.bin').locator('button', { hasText: 'Reject' }).click();
  await page.close();
  await local.close();
});
