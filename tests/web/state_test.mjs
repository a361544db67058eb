// What a browser keeps between visits: the language, the theme, its name and its sender id.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// The page's storage, as each visit finds it; state.mjs reads it when it is loaded.
function visit(storage) {
  globalThis.localStorage = {
    getItem: k => (storage.has(k) ? storage.get(k) : null),
    setItem: (k, v) => storage.set(k, String(v))
  };
  return import('../../src/web/page/state.mjs?visit=' + Math.random()).then(m => m.state);
}

test('first visit: Bengali, dark theme, a new sender id; the next visit keeps what was stored', async () => {
  const storage = new Map();
  const first = await visit(storage);
  assert.equal(first.lang, 'bn');
  assert.equal(first.theme, 'dark');
  assert.equal(first.myName, '');
  assert.equal(first.dest, null);
  const id = storage.get('vq-sender-id');
  assert.match(id, /^dev-[0-9a-z]+$/);
  assert.equal(first.senderId, id);

  storage.set('vq-lang', 'en');
  storage.set('vq-theme', 'light');
  storage.set('vq-my-name', 'Rina');
  const again = await visit(storage);
  assert.equal(again.senderId, id);
  assert.equal(again.lang, 'en');
  assert.equal(again.theme, 'light');
  assert.equal(again.myName, 'Rina');
  // Anything but "en" is the default language.
  storage.set('vq-lang', 'fr');
  assert.equal((await visit(storage)).lang, 'bn');
});

test('with storage switched off the page still has an id for the visit', async () => {
  globalThis.localStorage = { getItem() { throw new Error('SecurityError'); }, setItem() { throw new Error('SecurityError'); } };
  const s = await import('../../src/web/page/state.mjs?off=' + Math.random()).then(m => m.state);
  assert.match(s.senderId, /^dev-[0-9a-z]+$/);
  assert.equal(s.lang, 'bn');
});
