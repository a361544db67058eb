// A dropped folder keeps its tree. Playwright cannot drop a real folder, so the drop event is made
// in the page with a DataTransfer-like object whose items give FileSystemEntry-like entries, as
// Chromium's are: folders read in batches until an empty one, paths from the dropped item on.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startCopy, openBrowser, screenshot, listFiles, openPage, chooseByAddress, allDone, jobFiles } from './support.mjs';

let sender, receiver, browser;
before(async () => {
  sender = await startCopy({ name: 'Lima' });
  receiver = await startCopy({ name: 'Mike', autoAccept: true });
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await sender?.stop();
  await receiver?.stop();
});

// Dropped: the folder Trip (files, sub-folders, an empty folder, one folder of seven files read
// two at a time) and, beside it, a loose file. Contents name their own path.
const TREE = {
  'Trip/notes.txt': 'notes',
  'Trip/day 1/a.jpg': 'a'.repeat(5000),
  'Trip/day 1/b.jpg': 'b',
  'Trip/day 1/deeper/c.txt': 'c',
  ...Object.fromEntries([1, 2, 3, 4, 5, 6, 7].map(n => ['Trip/many/f' + n + '.txt', 'file ' + n])),
  'loose.txt': 'loose',
};
const EMPTY_FOLDERS = ['Trip/empty'];

function dropTree([tree, emptyFolders]) {
  const BATCH = 2;
  const dirs = new Map();  // path -> child entries
  const folder = path => {
    if (!dirs.has(path)) {
      dirs.set(path, []);
      const cut = path.lastIndexOf('/');
      const entry = {
        isFile: false, isDirectory: true, name: path.slice(cut + 1), fullPath: '/' + path,
        createReader() {
          let at = 0;
          const kids = dirs.get(path);
          return { readEntries(ok) { setTimeout(() => { ok(kids.slice(at, at + BATCH)); at += BATCH; }, 0); } };
        },
      };
      if (cut > 0) folder(path.slice(0, cut)).push(entry); else dirs.get('').push(entry);
    }
    return dirs.get(path);
  };
  dirs.set('', []);
  for (const path of emptyFolders) folder(path);
  for (const [path, text] of Object.entries(tree)) {
    const cut = path.lastIndexOf('/');
    const name = path.slice(cut + 1);
    const entry = {
      isFile: true, isDirectory: false, name, fullPath: '/' + path,
      file(ok) { setTimeout(() => ok(new File([text], name)), 0); },
    };
    if (cut > 0) folder(path.slice(0, cut)).push(entry); else dirs.get('').push(entry);
  }
  const tops = dirs.get('');
  const files = tops.filter(e => e.isFile).map(e => new File([tree[e.fullPath.slice(1)]], e.name));
  const dataTransfer = {
    types: ['Files'],
    files,
    items: tops.map(e => ({ kind: 'file', type: '', webkitGetAsEntry: () => e, getAsFile: () => null })),
  };
  const drop = document.getElementById('drop');
  for (const type of ['dragenter', 'dragover', 'drop']) {
    const ev = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(ev, 'dataTransfer', { value: dataTransfer });
    drop.dispatchEvent(ev);
  }
}

test('a dropped folder and a file beside it arrive with the folder\'s whole tree', async () => {
  const page = await openPage(browser.context, sender.url);
  await chooseByAddress(page, receiver);
  await page.evaluate(dropTree, [TREE, EMPTY_FOLDERS]);
  // A drop of several items is one job; not all in one folder, it goes as "N files".
  await page.waitForFunction(() => vq.sender.jobs.length === 1);
  await allDone(page);
  assert.deepEqual(await jobFiles(page), [Object.keys(TREE).sort()]);
  assert.equal(await page.evaluate(() => vq.sender.jobs[0].name), '');
  assert.equal(await page.locator('#queue .job .name').textContent(), Object.keys(TREE).length + ' files');
  assert.deepEqual(listFiles(receiver.receiveDir), Object.keys(TREE).sort());
  for (const [rel, text] of Object.entries(TREE)) {
    assert.equal(readFileSync(join(receiver.receiveDir, rel), 'utf8'), text, rel);
  }
  assert.equal(await page.evaluate(() => document.getElementById('drop').classList.contains('over')), false);
  await screenshot(page, 'folder-drop');
  await page.close();
});

test('a drop with no destination chosen alerts and reads nothing', async () => {
  const page = await openPage(browser.context, sender.url);
  const alerts = [];
  page.removeAllListeners('dialog');
  page.on('dialog', d => { alerts.push(d.message()); d.accept(); });
  await page.evaluate(dropTree, [{ 'Solo/x.txt': 'x' }, []]);
  await page.waitForTimeout(500);
  assert.deepEqual(alerts, ['First select who you are sending to, above.']);
  assert.equal(await page.evaluate(() => vq.sender.jobs.length), 0);
  await page.close();
});
