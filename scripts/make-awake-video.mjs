#!/usr/bin/env node
// Refreshes the two tiny looping videos the page plays, muted and inline, to keep a phone's
// screen on while it sends from a plain-http page (where the screen wake lock is not offered).
// They are the media of the npm package nosleep.js, pinned in tests/browser/package-lock.json;
// the package carries them as data: addresses, which the page's Content-Security-Policy does
// not allow for media, so the program serves the same bytes from its own origin.
//
//   node scripts/make-awake-video.mjs           writes src/web/awake/ from the installed package
//   node scripts/make-awake-video.mjs --check   exits 1 when the committed copy differs
//
// The package is installed by `npm ci` in tests/browser (scripts/setup.sh test does it).
import { createRequire } from 'node:module';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const packageDir = join(top, 'tests/browser/node_modules/nosleep.js');
export const outDir = join(top, 'src/web/awake');

// The files of src/web/awake/ as the installed package gives them, by name.
export function awakeFiles(pkg = packageDir) {
  const media = createRequire(import.meta.url)(join(pkg, 'src/media.js'));
  const decode = (uri, type) => {
    const head = 'data:' + type + ';base64,';
    if (!uri.startsWith(head)) throw new Error('nosleep.js media is not a base64 ' + type);
    return Buffer.from(uri.slice(head.length), 'base64');
  };
  return {
    'awake.webm': decode(media.webm, 'video/webm'),
    'awake.mp4': decode(media.mp4, 'video/mp4'),
    'LICENSE-nosleep.txt': readFileSync(join(pkg, 'LICENSE')),
  };
}

// Names of the committed files that differ from the package's.
export function differences(pkg = packageDir) {
  return Object.entries(awakeFiles(pkg))
    .filter(([name, bytes]) => !existsSync(join(outDir, name)) || !readFileSync(join(outDir, name)).equals(bytes))
    .map(([name]) => name);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (!existsSync(packageDir)) {
    console.error('nosleep.js is not installed: run npm ci in tests/browser');
    process.exit(1);
  }
  const version = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8')).version;
  if (process.argv.includes('--check')) {
    const bad = differences();
    if (bad.length) {
      console.error('src/web/awake differs from nosleep.js ' + version + ': ' + bad.join(', '));
      process.exit(1);
    }
    console.log('src/web/awake matches nosleep.js ' + version);
  } else {
    mkdirSync(outDir, { recursive: true });
    for (const [name, bytes] of Object.entries(awakeFiles())) writeFileSync(join(outDir, name), bytes);
    console.log('src/web/awake written from nosleep.js ' + version);
  }
}
