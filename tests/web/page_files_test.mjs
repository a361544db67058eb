// The page's files as the program serves them: markup that loads its style sheet and modules
// and holds no script or style of its own, every element a view looks up, every font the style
// sheet names (made at build time from the fonts folder), and modules whose pure half imports
// nothing that needs a page.
// Run: node --test tests/web/page_files_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.join(here, '..', '..', 'src', 'web');
const pageDir = path.join(webDir, 'page');
const html = readFileSync(path.join(pageDir, 'index.html'), 'utf8');
const css = readFileSync(path.join(pageDir, 'style.css'), 'utf8');
const modules = Object.fromEntries(readdirSync(pageDir).filter(f => f.endsWith('.mjs'))
  .map(f => [f, readFileSync(path.join(pageDir, f), 'utf8')]));
const importsOf = src => [...src.matchAll(/^import\b[^'"]*['"]\.\/([^'"]+)['"]/gm)].map(m => m[1]);

test('the markup loads its style sheet and its modules from the page\'s own files, and holds no script or style', () => {
  assert.ok(html.startsWith('<!doctype html>'), 'starts with the doctype');
  assert.match(html, /<title>Velquora — সরাসরি ফাইল পাঠান<\/title>/);
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.deepEqual(scripts.map(s => [s[1].trim(), s[2]]), [['type="module" src="/page/main.mjs"', '']]);
  assert.doesNotMatch(html, /<style\b/i, 'no style element');
  assert.doesNotMatch(html, /\sstyle\s*=/i, 'no style attribute');
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no event handler attribute');
  assert.match(html, /<link rel="stylesheet" href="\/page\/style.css">/);
  assert.doesNotMatch(html, /(?:src|href)\s*=\s*["']?(?:https?:)?\/\//i, 'no outside resource');
  assert.doesNotMatch(css, /url\(\s*["']?(?:https?:)?\/\//i, 'no outside font or image in the style sheet');
  // Every module is fetched at once, not one import after another.
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="\/page\/([^"]+)">/g)].map(m => m[1]);
  assert.deepEqual(preloaded.sort(), Object.keys(modules).sort());
});

test('no markup a view writes carries a style attribute or a handler', () => {
  for (const [name, src] of Object.entries(modules)) {
    assert.doesNotMatch(src, /['"][^'"]*<[a-z][^'"]*\sstyle=/i, name);
    assert.doesNotMatch(src, /['"][^'"]*<[a-z][^'"]*\son[a-z]+=/i, name);
  }
});

// The served fonts are made at build time from the files fonts/served.txt names beside them.
test('every font the style sheet names is made under that name from a file of the fonts folder', () => {
  const urls = [...css.matchAll(/url\((\/fonts\/[^)]+)\)/g)].map(m => m[1]);
  assert.deepEqual(urls.sort(), [
    '/fonts/hind-siliguri-400.woff2', '/fonts/hind-siliguri-600.woff2', '/fonts/hind-siliguri-700.woff2',
    '/fonts/solaimanlipi-bold.woff2', '/fonts/solaimanlipi-normal.woff2'
  ]);
  const served = Object.fromEntries(readFileSync(path.join(webDir, 'fonts', 'served.txt'), 'utf8').split('\n')
    .map(l => l.replace(/#.*/, '').trim()).filter(Boolean).map(l => l.split(/\s+/)));
  assert.deepEqual(Object.keys(served).map(n => '/fonts/' + n).sort(), urls);
  for (const source of Object.values(served)) assert.ok(existsSync(path.join(webDir, 'fonts', source)), source + ' exists');
  assert.match(css, /src:url\(\/fonts\/hind-siliguri-400\.woff2\) format\("woff2"\)/);
});

test('the markup carries every element the views look up, once', () => {
  const declared = [...html.matchAll(/\sid="([^"]+)"/g)].map(m => m[1]);
  const looked = new Set(Object.values(modules).flatMap(src => [...src.matchAll(/\$\('([^']+)'\)/g)].map(m => m[1])));
  assert.ok(looked.size > 30, 'the views look up their elements with $');
  for (const id of looked) assert.equal(declared.filter(d => d === id).length, 1, 'id ' + id);
  assert.match(html, /<input[^>]*id="folderInput"[^>]*webkitdirectory/);
  assert.match(html, /<input[^>]*id="fileInput"[^>]*multiple/);
  assert.match(html, /<div id="noFolderPick" class="meta hidden" data-k="noFolderPick"><\/div>/);
});

// The pure modules are what Node imports and tests without a page: none of them may import a
// view or the element helpers, and views never import each other (main wires them). The element
// helpers (look-up and drawing, the list drawn only where it is seen) import only each other.
const PURE = ['strings.mjs', 'format.mjs', 'state.mjs', 'api.mjs', 'hashing.mjs', 'chunks.mjs', 'jobstate.mjs',
  'jobstore.mjs', 'jobsend.mjs', 'sender.mjs', 'entries.mjs', 'speech.mjs'];
const VIEWS = ['peers.mjs', 'offers.mjs', 'approvals.mjs', 'texts.mjs', 'history.mjs', 'settings.mjs', 'queue.mjs',
  'drop.mjs', 'awake.mjs'];
const ELEMENTS = ['dom.mjs', 'vlist.mjs'];

test('modules by concern: the pure ones import only pure ones, views only pure ones and the element helpers', () => {
  assert.deepEqual([...PURE, ...VIEWS, ...ELEMENTS, 'main.mjs'].sort(), Object.keys(modules).sort(), 'every module has its place');
  for (const name of PURE) {
    for (const dep of importsOf(modules[name])) assert.ok(PURE.includes(dep), name + ' imports ' + dep);
    assert.doesNotMatch(modules[name], /\bdocument\b|\bwindow\./, name + ' touches no page');
  }
  for (const name of VIEWS) {
    for (const dep of importsOf(modules[name])) assert.ok(PURE.includes(dep) || ELEMENTS.includes(dep), name + ' imports ' + dep);
  }
  for (const name of ELEMENTS) {
    for (const dep of importsOf(modules[name])) assert.ok(ELEMENTS.includes(dep), name + ' imports ' + dep);
  }
  assert.deepEqual(importsOf(modules['dom.mjs']), []);
});
