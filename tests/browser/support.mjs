// Starts real copies of the program and a headless Chromium for the page tests.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.VQ_BUILD_DIR || resolve(here, '../../build-test');
export const binary = process.env.VQ_BINARY || join(buildDir, 'velquora');
export const shotsDir = join(buildDir, 'screenshots');

let nextPort = 23000;

// One copy of the program with its own folders and ports. Resolves once its report is printed.
// opts.home starts it again on the folders of an earlier copy (stopped with keepHome).
export async function startCopy(opts = {}) {
  const home = opts.home || mkdtempSync(join(tmpdir(), 'vq-browser-'));
  const port = opts.port || (nextPort += 20);
  const args = ['-no-open', '-port', String(port), '-discovery-port', String(opts.discoveryPort || port + 1),
    '-config', join(home, 'config.json'), '-dir', opts.dir || join(home, 'received'),
    '-name', opts.name || 'PC-' + port];
  if (opts.autoAccept) args.push('-auto-accept');
  if (opts.https) args.push('-https');
  if (opts.offers && opts.offers.length) args.push('--', ...opts.offers);
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'cfg') };
  const cmd = opts.wrap ? [...opts.wrap, binary, ...args] : [binary, ...args];
  const proc = spawn(cmd[0], cmd.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', d => { out += d; });
  proc.stderr.on('data', d => { out += d; });
  await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('no report from the program:\n' + out)), 20000);
    const check = () => {
      if (out.includes('Keep this window open')) { clearTimeout(timer); ok(); }
    };
    proc.stdout.on('data', check);
    proc.on('exit', code => { clearTimeout(timer); fail(new Error('program ended with ' + code + ':\n' + out)); });
  });
  const copy = {
    port, home, proc,
    receiveDir: opts.dir || join(home, 'received'),
    url: 'http://localhost:' + port,
    output: () => out,
    async stop({ keepHome = false } = {}) {
      if (proc.exitCode === null) {
        proc.kill('SIGKILL');
        await new Promise(r => proc.once('exit', r));
      }
      if (!keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
  return copy;
}

// A fresh headless Chromium profile; options (viewport, hasTouch, isMobile…) go to its context.
export async function openBrowser(options = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'vq-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    ...options,
    executablePath: process.env.VQ_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    acceptDownloads: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(shotsDir, { recursive: true });
  await page.screenshot({ path: join(shotsDir, name + '.png'), fullPage: true });
}

// A folder of files for the page to pick, removed by remove().
export function tempFiles() {
  const dir = mkdtempSync(join(tmpdir(), 'vq-pick-'));
  return {
    dir,
    // Writes rel (sub-folders made) with the given bytes, or that many random bytes.
    file(rel, content) {
      const path = join(dir, rel);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, typeof content === 'number' ? randomBytes(content) : content);
      return path;
    },
    remove() { rmSync(dir, { recursive: true, force: true }); },
  };
}

export function sha256(path) {
  return createHash('sha256').update(readFileSync(path)).digest('hex');
}

// Every file below dir, as "/"-separated paths relative to it, sorted.
export function listFiles(dir) {
  const out = [];
  const walk = (sub) => {
    for (const e of readdirSync(join(dir, sub), { withFileTypes: true })) {
      const rel = sub ? sub + '/' + e.name : e.name;
      if (e.isDirectory()) walk(rel); else out.push(rel);
    }
  };
  if (existsSync(dir)) walk('');
  return out.sort();
}

// Polls fn until it gives a truthy value, which it returns.
export async function until(fn, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 50));
  }
}

// A page of the copy at url, once it has asked the server what it is (local or visitor).
export async function openPage(context, url, { english = true } = {}) {
  const page = await context.newPage();
  page.on('dialog', d => d.accept());
  await loaded(page, () => page.goto(url));
  // English is chosen before the page draws anything: switched after its first drawing, the lists
  // it draws again arrive later, and a test could read the first ones, in Bengali.
  if (english && await page.evaluate(() => vq.state.lang) !== 'en') {
    await page.evaluate(() => localStorage.setItem('vq-lang', 'en'));
    await loaded(page, () => page.reload());
  }
  return page;
}

async function loaded(page, navigate) {
  const info = page.waitForResponse(r => r.url().endsWith('/api/info'));
  await navigate();
  await info;
  await page.waitForFunction(() => document.readyState === 'complete');
}

// Chooses the copy as destination by typing its address, as a user of another PC would.
export async function chooseByAddress(page, copy) {
  await page.fill('#manualIp', '127.0.0.1:' + copy.port);
  await page.click('#manualBtn');
  await page.waitForFunction(b => vq.state.dest && vq.state.dest.base === b, 'http://127.0.0.1:' + copy.port);
}

// The card in list (a selector) whose .name reads exactly name.
export function cardNamed(page, list, name) {
  return page.locator(list).filter({ has: page.locator('.name', { hasText: new RegExp('^' + escapeRe(name) + '$') }) });
}

// The queue row of the job sending rel.
export function rowOf(page, rel) {
  return cardNamed(page, '#queue .job', rel);
}

// Each row's status by what it sends: a file's path, or a job's name ('' for loose files).
export async function jobStatuses(page) {
  return page.evaluate(() => Object.fromEntries(vq.sender.jobs.map(j => [j.kind === 'job' ? j.name : j.rel, j.status])));
}

// Files picked one after another, each a pick of its own (and a row of its own): a pick of several
// at once is one job.
export async function pickEach(page, selector, paths) {
  for (const p of paths) await page.setInputFiles(selector, p);
}

// The paths of the files of the page's jobs, each job's in its order.
export async function jobFiles(page) {
  return page.evaluate(() => vq.sender.jobs.filter(j => j.kind === 'job').map(j => j.files.rels.slice()));
}

// Waits until every job has ended in done (or fails on another end).
export async function allDone(page, timeout = 60000) {
  await page.waitForFunction(() => vq.sender.jobs.length > 0 && vq.sender.jobs.every(j => j.status === 'done' || j.status === 'error'),
    null, { timeout });
  const st = await jobStatuses(page);
  for (const [rel, s] of Object.entries(st)) {
    if (s !== 'done') throw new Error(rel + ' ended as ' + s);
  }
}

// Chunk requests the page makes: offset from the address and the body's length. Seen through a
// route (the browser hands request bodies over only to intercepted requests); routes added later
// run first, and this one passes each request on to those added earlier.
export async function watchChunks(page) {
  const chunks = [];
  await page.route('**/api/upload/chunk*', route => {
    const u = new URL(route.request().url());
    const body = route.request().postDataBuffer();
    chunks.push({ id: u.searchParams.get('id'), offset: Number(u.searchParams.get('offset')), bytes: body ? body.length : -1 });
    return route.fallback();
  });
  return chunks;
}

export function escapeRe(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// CRC-32 as PNG chunks carry it (zlib.crc32 is missing from the Node of Debian 12).
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return (c ^ 0xffffffff) >>> 0;
}

// A small PNG of solid colour, made here so no binary fixture is needed.
export function makePNG(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([len, Buffer.from(type), data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = 2;  // truecolour
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) raw.set([r, g, b], y * (width * 3 + 1) + 1 + x * 3);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A LAN address of this network namespace, on a veth pair of its own (removed by remove()): a
// copy of the program then lists it among its addresses, and a browser that opens it reaches
// the program from that address, not from the loopback one, as a visitor does. null, with the
// reason in why, when the namespace does not let the test add links.
export function lanAddress(addr, name = 'vqlan' + process.pid) {
  const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const peer = name + 'p';
  const remove = () => spawnSync('ip', ['link', 'delete', name], { stdio: 'ignore' });
  try {
    ip('link', 'add', name, 'type', 'veth', 'peer', 'name', peer);
    ip('addr', 'add', addr + '/24', 'dev', name);
    ip('link', 'set', name, 'up');
    ip('link', 'set', peer, 'up');
  } catch (e) {
    remove();
    return { why: String(e.stderr || e.message).trim() };
  }
  return { addr, remove };
}

// A sender copy, a receiver copy, a browser and a folder of files to pick: the scene of the
// scenarios that send from one copy's page to another. end() stops what was started, also the
// receiver that replaced the first one (scene.receiver may be reassigned).
export async function sendingScene(senderOpts, receiverOpts) {
  const scene = { files: tempFiles() };
  scene.end = async () => {
    await scene.browser?.close();
    await scene.sender?.stop();
    await scene.receiver?.stop();
    scene.files.remove();
  };
  scene.sender = await startCopy(senderOpts);
  scene.receiver = await startCopy(receiverOpts);
  scene.browser = await openBrowser();
  return scene;
}

// Upload requests the page makes, as they leave the browser: path, offset, headers (names in lower
// case) and, for a chunk, its length and the SHA-256 of its body in base64, the form of a
// Content-Digest. Seen through a route, as watchChunks does, and passed on unchanged.
export async function watchUploads(page) {
  const seen = [];
  await page.route('**/api/upload/**', route => {
    const req = route.request();
    const u = new URL(req.url());
    const body = req.postDataBuffer();
    seen.push({
      path: u.pathname, offset: Number(u.searchParams.get('offset')), headers: req.headers(),
      bytes: body ? body.length : 0,
      sha256: body ? createHash('sha256').update(body).digest('base64') : null,
      json: u.pathname.endsWith('/start') && body ? JSON.parse(body.toString()) : undefined,
    });
    return route.fallback();
  });
  return seen;
}

// The SHA-256 of a file in the form a Repr-Digest carries it.
export function reprDigest(path) {
  return 'sha-256=:' + createHash('sha256').update(readFileSync(path)).digest('base64') + ':';
}
