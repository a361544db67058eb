// The page opened from another device: the program runs in a network namespace of this test,
// joined to the tests' own namespace by a veth pair on 10.251.60.0/24, and the browser opens it
// from this side, so the program sees a visitor's address. Nothing leaves the two namespaces.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startCopy, openBrowser, screenshot, tempFiles, openPage, makePNG } from './support.mjs';

const HOST_ADDR = '10.251.60.1';
const PC_ADDR = '10.251.60.2';
const ns = 'vqvisit' + process.pid;
const hostLink = ns + 'h';
const pcLink = ns + 'p';

// Root of the machine, not only of a user namespace, where "ip netns add" cannot mount.
function realRoot() {
  if (process.getuid() !== 0) return false;
  const map = readFileSync('/proc/self/uid_map', 'utf8').trim().split(/\s+/);
  return map[0] === '0' && map[1] === '0' && map[2] === '4294967295';
}

function ip(...args) {
  execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// Removing the namespace removes the veth pair with it; the host end is removed too in case the
// set-up stopped before its peer was moved in.
function removeNetwork() {
  spawnSync('ip', ['netns', 'delete', ns], { stdio: 'ignore' });
  spawnSync('ip', ['link', 'delete', hostLink], { stdio: 'ignore' });
}

let copy, browser, files;
after(async () => {
  await browser?.close();
  await copy?.stop();
  removeNetwork();
  files?.remove();
});

test('a page opened from another device shows none of the local controls', {
  skip: realRoot() ? false : 'needs the machine\'s root to make a network namespace (CI runs as root)',
}, async () => {
  ip('netns', 'add', ns);
  ip('link', 'add', hostLink, 'type', 'veth', 'peer', 'name', pcLink);
  ip('link', 'set', pcLink, 'netns', ns);
  ip('addr', 'add', HOST_ADDR + '/24', 'dev', hostLink);
  ip('link', 'set', hostLink, 'up');
  ip('-n', ns, 'link', 'set', 'lo', 'up');
  ip('-n', ns, 'addr', 'add', PC_ADDR + '/24', 'dev', pcLink);
  ip('-n', ns, 'link', 'set', pcLink, 'up');
  ip('-n', ns, 'route', 'add', 'default', 'via', HOST_ADDR);

  files = tempFiles();
  const photo = files.file('photo.png', makePNG(64, 64, [34, 197, 94]));
  copy = await startCopy({ name: 'Delta', offers: [photo], wrap: ['ip', 'netns', 'exec', ns] });
  browser = await openBrowser();
  const url = 'http://' + PC_ADDR + ':' + copy.port;
  const page = await openPage(browser.context, url);

  assert.equal(await page.evaluate(() => vq.state.isLocal), false);
  // The offers are drawn again after the answer (the language switch of openPage), yet offer no
  // clear button to a visitor; downloading stays open to everyone.
  await page.locator('#offers a.dl').waitFor();
  assert.equal(await page.locator('#clearOffers').count(), 0);
  for (const id of ['settingsBox', 'pendingBox', 'textsBox']) {
    assert.equal(await page.locator('#' + id).isVisible(), false, id);
  }
  await page.waitForFunction(a => document.getElementById('addrText').textContent.includes(a), PC_ADDR);
  assert.equal(await page.textContent('#addrText'), 'This PC: Delta · Address: http://' + PC_ADDR + ':' + copy.port);
  // The page asked for nothing that only this PC may see.
  const asked = [];
  page.on('request', r => asked.push(new URL(r.url()).pathname));
  await page.waitForTimeout(2500);
  assert.ok(!asked.some(p => /^\/api\/(pending|texts|history|settings)/.test(p)), asked.join(' '));
  await screenshot(page, 'visitor');
  await page.close();
});
