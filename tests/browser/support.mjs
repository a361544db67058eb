// Starts real copies of the program and a headless Chromium for the page tests.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.VQ_BUILD_DIR || resolve(here, '../../build-test');
export const binary = process.env.VQ_BINARY || join(buildDir, 'velquora');
export const shotsDir = join(buildDir, 'screenshots');

let nextPort = 23000;

// One copy of the program with its own folders and ports. Resolves once its report is printed.
export async function startCopy(opts = {}) {
  const home = mkdtempSync(join(tmpdir(), 'vq-browser-'));
  const port = opts.port || (nextPort += 20);
  const args = ['-no-open', '-port', String(port), '-discovery-port', String(opts.discoveryPort || port + 1),
    '-config', join(home, 'config.json'), '-dir', opts.dir || join(home, 'received'),
    '-name', opts.name || 'PC-' + port];
  if (opts.autoAccept) args.push('-auto-accept');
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
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGKILL');
        await new Promise(r => proc.once('exit', r));
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
  return copy;
}

// A fresh headless Chromium profile.
export async function openBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'vq-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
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
