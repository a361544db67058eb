// The keep-awake videos the program serves (src/web/awake/) are the media of the pinned npm
// package nosleep.js, byte for byte, with its licence; scripts/make-awake-video.mjs refreshes them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { packageDir, differences, awakeFiles } from '../../scripts/make-awake-video.mjs';

test('the committed keep-awake videos and licence match the pinned nosleep.js', {
  skip: existsSync(packageDir) ? false : 'nosleep.js is not installed: npm ci in tests/browser',
}, () => {
  assert.deepEqual(differences(), []);
  const media = awakeFiles();
  assert.equal(media['awake.webm'].subarray(0, 4).toString('hex'), '1a45dfa3', 'a Matroska/WebM file');
  assert.equal(media['awake.mp4'].subarray(4, 8).toString(), 'ftyp', 'an MP4 file');
  assert.match(media['LICENSE-nosleep.txt'].toString(), /^The MIT License/);
});
