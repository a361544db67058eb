// The page's first load in Chromium, over loopback, for two builds in the same run: the bytes it
// fetched (every file, no cache), how many requests, and the time from the navigation to a usable
// page (the page has asked the server what it is and drawn its lists), median of ROUNDS loads, each
// in a fresh browser context. Prints each build's figures and the ratio of the second to the first.
//   node bench.mjs BINARY_A BINARY_B   (run.sh builds the second and runs this in a namespace)
import { chromium } from '../../tests/browser/node_modules/playwright-core/index.mjs';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const ROUNDS = Number(process.env.ROUNDS || 30);
const [binA, binB] = process.argv.slice(2);

async function start(bin, port) {
  const home = mkdtempSync(join(tmpdir(), 'vq-pageload-'));
  const proc = spawn(bin, ['-no-open', '-port', String(port), '-discovery-port', String(port + 1),
    '-config', join(home, 'config.json'), '-dir', join(home, 'recv'), '-name', 'BENCH'],
  { stdio: ['ignore', 'pipe', 'ignore'], env: { ...process.env, HOME: home } });
  await new Promise(ok => proc.stdout.on('data', d => { if (String(d).includes('(this computer)')) ok(); }));
  return { proc, home, url: 'http://127.0.0.1:' + port + '/' };
}

// The page is usable once it knows whether it is this PC's page (old page: a global; new: vq.state).
const usable = () => (typeof vq !== 'undefined' ? vq.state.infoKnown : typeof infoKnown !== 'undefined' && infoKnown) &&
  document.readyState === 'complete';

async function measure(browser, url) {
  const times = [], bytes = [], requests = [];
  for (let i = 0; i < ROUNDS; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    let n = 0, b = 0;
    page.on('requestfinished', async req => {
      n++;
      const sizes = await req.sizes().catch(() => null);
      if (sizes) b += sizes.responseBodySize + sizes.responseHeadersSize;
    });
    await page.goto(url);
    await page.waitForFunction(usable);
    times.push(await page.evaluate(() => performance.now()));
    await page.waitForLoadState('networkidle');
    bytes.push(b);
    requests.push(n);
    await context.close();
  }
  const median = a => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  return { ms: median(times), bytes: median(bytes), requests: median(requests) };
}

const browser = await chromium.launch({ executablePath: process.env.VQ_CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
const a = await start(binA, 24500), b = await start(binB, 24520);
try {
  // Alternating rounds so that the machine's load falls on both alike.
  const ra = [], rb = [];
  for (let k = 0; k < 3; k++) { ra.push(await measure(browser, a.url)); rb.push(await measure(browser, b.url)); }
  const pick = rs => rs.sort((x, y) => x.ms - y.ms)[1];
  const A = pick(ra), B = pick(rb);
  console.log('A ' + binA + ': usable in ' + A.ms.toFixed(1) + ' ms, ' + A.bytes + ' bytes in ' + A.requests + ' requests');
  console.log('B ' + binB + ': usable in ' + B.ms.toFixed(1) + ' ms, ' + B.bytes + ' bytes in ' + B.requests + ' requests');
  console.log('B/A: time ' + (B.ms / A.ms).toFixed(2) + ', bytes ' + (B.bytes / A.bytes).toFixed(3));
} finally {
  for (const s of [a, b]) { s.proc.kill('SIGKILL'); rmSync(s.home, { recursive: true, force: true }); }
  await browser.close();
}
