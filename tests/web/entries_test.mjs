// The files below a drop: folders walked to their last batch, unreadable entries named, and the
// drop's plain list standing in for a dropped file whose entry cannot be read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { filesOfEntries, withPlainFiles } from '../../src/web/page/entries.mjs';

const fileEntry = path => ({ isFile: true, isDirectory: false, name: path.split('/').pop(), fullPath: '/' + path,
  file: ok => setImmediate(() => ok({ name: path.split('/').pop(), size: 1 })) });
const broken = path => ({ isFile: true, isDirectory: false, name: path.split('/').pop(), fullPath: '/' + path,
  file: (ok, fail) => setImmediate(() => fail(new Error('NotReadableError'))) });
// A folder whose reader gives its entries `batch` at a time, then an empty batch.
const folder = (path, kids, batch = 2) => ({
  isFile: false, isDirectory: true, name: path.split('/').pop(), fullPath: '/' + path,
  createReader() { let at = 0; return { readEntries(ok) { setImmediate(() => { ok(kids.slice(at, at + batch)); at += batch; }); } }; }
});

test('dropped entries give every file below them with its path, folders read until an empty batch', async () => {
  const tree = [
    folder('A', [fileEntry('A/1'), fileEntry('A/2'), fileEntry('A/3'), folder('A/B', [fileEntry('A/B/4')]),
      folder('A/empty', []), broken('A/bad.txt')]),
    fileEntry('loose.txt')
  ];
  const found = await filesOfEntries(tree);
  assert.deepEqual(found.map(f => f.rel), ['A/1', 'A/2', 'A/3', 'A/B/4', 'loose.txt']);
  assert.deepEqual(found.map(f => f.file.name), ['1', '2', '3', '4', 'loose.txt']);
});

test('an unreadable entry is named with its path and whether it was dropped itself; the rest is read', async () => {
  const locked = { isFile: false, isDirectory: true, name: 'Locked', fullPath: '/Locked',
    createReader: () => ({ readEntries: (ok, fail) => setImmediate(() => fail(new Error('SecurityError'))) }) };
  const unread = [];
  const found = await filesOfEntries([folder('A', [fileEntry('A/1'), broken('A/2')], 5), broken('top.jpg'), locked,
    fileEntry('loose.txt')], unread);
  assert.deepEqual(found.map(f => f.rel), ['A/1', 'loose.txt']);
  assert.deepEqual(unread.map(u => [u.path, u.top]), [['A/2', false], ['top.jpg', true], ['Locked', true]]);

  // The drop's plain list has the dropped file, but not what lay in a folder or a folder itself.
  const plain = [{ name: 'top.jpg', size: 3 }, { name: '2', size: 1 }];
  const { found: all, lost } = withPlainFiles(found, unread, plain);
  assert.deepEqual(all.map(f => f.rel), ['A/1', 'loose.txt', 'top.jpg']);
  assert.equal(all[2].file, plain[0]);
  assert.deepEqual(lost, ['A/2', 'Locked']);
});
