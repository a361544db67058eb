// Lighthouse's figures for the page, in Debian's Chromium: the page on the PC itself (at
// localhost, with a program file and a text waiting, a received text and history, so its boxes
// fill after it loads) and a visitor's page (at a LAN address of this network namespace), each as
// Lighthouse's phone (slow network and CPU simulated) and desktop. Per build: the scores of
// accessibility, best practices and performance, first and largest contentful paint, cumulative
// layout shift and the bytes of a first visit, the median of RUNS loads. With two builds, the ratio of the
// second's figures to the first's, measured in the same run.
//   node bench.mjs BINARY [BINARY_AFTER]   (run.sh builds this tree and runs this in a namespace)
import lighthouse, { desktopConfig } from 'lighthouse';
import * as chromeLauncher from 'chrome-launcher';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fillHistory, keepWaiting } from '../../tests/browser/filled_pages.mjs';
import { lanAddress } from '../../tests/browser/support.mjs';

const RUNS = Number(process.env.RUNS || 3);
const LAN = '10.251.72.20';
const bins = process.argv.slice(2);

async function start(bin, port) {
  const home = mkdtempSync(join(tmpdir(), 'vq-lighthouse-'));
  const proc = spawn(bin, ['-no-open', '-port', String(port), '-discovery-port', String(port + 1),
    '-config', join(home, 'config.json'), '-dir', join(home, 'recv'), '-name', 'OFFICE'],
  { stdio: ['ignore', 'pipe', 'ignore'], env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'cfg') } });
  await new Promise(ok => proc.stdout.on('data', d => { if (String(d).includes('Keep this window open')) ok(); }));
  const copy = { proc, home, port, url: 'http://localhost:' + port };
  await fillHistory(copy);
  return copy;
}

async function stop(copy) {
  copy.proc.kill('SIGKILL');
  await new Promise(r => copy.proc.once('exit', r));
  rmSync(copy.home, { recursive: true, force: true });
}

// One Lighthouse load; a fresh profile each time, so every load is a first visit.
async function audit(url, form) {
  const chrome = await chromeLauncher.launch({
    chromePath: process.env.VQ_CHROMIUM || '/usr/bin/chromium',
    chromeFlags: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const flags = { port: chrome.port, output: 'json', logLevel: 'error',
      onlyCategories: ['accessibility', 'best-practices', 'performance'] };
    const r = await lighthouse(url, flags, form === 'desktop' ? desktopConfig : undefined);
    const lhr = r.lhr;
    const score = c => Math.round(lhr.categories[c].score * 100);
    return {
      accessibility: score('accessibility'), bestPractices: score('best-practices'), performance: score('performance'),
      fcpMs: Math.round(lhr.audits['first-contentful-paint'].numericValue),
      lcpMs: Math.round(lhr.audits['largest-contentful-paint'].numericValue),
      cls: Math.round(lhr.audits['cumulative-layout-shift'].numericValue * 1000) / 1000,
      bytes: Math.round(lhr.audits['total-byte-weight'].numericValue),
      failed: Object.values(lhr.audits).filter(a => a.score === 0 && a.scoreDisplayMode === 'binary').map(a => a.id),
    };
  } finally {
    await chrome.kill();
  }
}

const COLS = ['accessibility', 'bestPractices', 'performance', 'fcpMs', 'lcpMs', 'cls', 'bytes'];
const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(copy, lan) {
  const out = {};
  const pages = { local: copy.url + '/' };
  if (lan.remove) pages.visitor = 'http://' + LAN + ':' + copy.port + '/';
  for (const [where, url] of Object.entries(pages)) {
    for (const form of ['mobile', 'desktop']) {
      const runs = [];
      for (let i = 0; i < RUNS; i++) {
        await keepWaiting(copy);  // what waits expires after two minutes
        runs.push(await audit(url, form));
      }
      const m = {};
      for (const k of COLS) m[k] = median(runs.map(r => r[k]));
      m.failed = [...new Set(runs.flatMap(r => r.failed))];
      out[where + ' ' + form] = m;
    }
  }
  return out;
}

const lan = lanAddress(LAN, 'vqlh' + process.pid);
if (!lan.remove) console.log('no visitor page (no LAN address: ' + lan.why + ')');
const results = [];
try {
  for (const [i, bin] of bins.entries()) {
    const copy = await start(bin, 24600 + i * 20);
    try {
      results.push(await measure(copy, lan));
    } finally {
      await stop(copy);
    }
  }
} finally {
  lan.remove?.();
}

const cols = COLS;
for (const [i, r] of results.entries()) {
  console.log('\n' + bins[i] + ' (median of ' + RUNS + ')');
  console.log('| page | ' + cols.join(' | ') + ' | audits failed |');
  console.log('|' + ' --- |'.repeat(cols.length + 2));
  for (const [k, m] of Object.entries(r)) console.log('| ' + k + ' | ' + cols.map(c => m[c]).join(' | ') + ' | ' + m.failed.join(', ') + ' |');
}
if (results.length === 2) {
  console.log('\nsecond / first');
  console.log('| page | ' + cols.join(' | ') + ' |');
  console.log('|' + ' --- |'.repeat(cols.length + 1));
  for (const k of Object.keys(results[1])) {
    const a = results[0][k], b = results[1][k];
    console.log('| ' + k + ' | ' + cols.map(c => (a[c] ? (b[c] / a[c]).toFixed(2) : (b[c] === a[c] ? '1.00' : b[c] + ' vs 0'))).join(' | ') + ' |');
  }
}
