// Runs on "the phone" of bench/folders/run.sh: starts the program and nginx on "the PC" (another
// network namespace), a headless Chromium here, and sends each kind of folder through the
// program's page and through a page of nginx's, round after round, as run.sh describes.
//
// Only what a user does and sees is used of our page: it is opened at the PC's LAN address, the
// card of the PC it came from is chosen by the page itself (the card marked "sel"), and the
// folder is picked through the folder input (#folderInput; one file through #fileInput). What
// arrived is read from the receiving folder, so the benchmark measures any page and protocol.
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { closeSync, mkdirSync, openSync, readFileSync, readSync, readdirSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { once } from 'node:events';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// The copy of playwright-core the browser tests pin (run.sh installs it there).
const { chromium } = createRequire(new URL('../../tests/browser/package.json', import.meta.url))('playwright-core');

async function bench() {
  const work = process.env.VQ_WORK;
  const pcNs = process.env.VQ_PC_NS;
  const pcAddr = process.env.VQ_PC_ADDR;
  const capMs = Number(process.env.CAP_S || 900) * 1000;
  const warmupFiles = Number(process.env.WARMUP_FILES ?? 1000);
  const delayed = process.env.VQ_DELAY || '';
  const kinds = process.env.VQ_KINDS.split(/\s+/).filter(Boolean).map(parseKind);

  const cleanups = [];
  const stopAll = async () => {
    while (cleanups.length) {
      try { await cleanups.shift()(); } catch (e) { console.error('cleanup:', e.message); }
    }
  };
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { stopAll().finally(() => process.exit(130)); });

  try {
    const vq = await startProgram(work, pcNs);
    cleanups.unshift(() => vq.stop());
    const nginx = await startNginx(work, pcNs, pcAddr);
    cleanups.unshift(() => nginx.stop());
    const browser = await chromium.launch({
      executablePath: process.env.VQ_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    cleanups.unshift(() => browser.close());
    const context = await browser.newContext();
    // The page in English, chosen before it draws anything, as a returning English user has it.
    await context.addInitScript(() => { try { localStorage.setItem('vq-lang', 'en'); } catch { /* no storage */ } });
    // Playwright starts Chromium as a child of this process.
    const browserPid = childrenOf(process.pid).find(pid => /^chrom/.test(commOf(pid)));
    if (!browserPid) throw new Error('no Chromium process below this one');

    const sides = {
      ours: { url: `http://${pcAddr}:${vq.port}/`, dir: vq.receiveDir, cpu: () => cpuOf([vq.pid]), ours: true },
      reference: { url: `http://${pcAddr}:${nginx.port}/`, dir: nginx.uploadDir, cpu: () => cpuOf(nginx.pids()), ours: false },
    };

    const idle = await ping(pcAddr, { count: 20, interval: 0.05 });
    console.log(`link: ${delayed ? `vde_switch + wirefilter, ${delayed}` : 'veth pair'}; ` +
      `idle round trip ${fmtMs(median(idle))} (median of ${idle.length} pings)`);
    const wire = await wirePace(work, pcNs, pcAddr);
    console.log(`link's own pace: ${wire.toFixed(0)} MB/s (one TCP stream of 512 MiB, phone to PC)`);

    const run = (side, kind, data) => runOne({ side, sides, kind, data, context, browserPid, pcAddr, capMs });

    if (warmupFiles > 0) {
      // The receiver keeps its last 200 history entries and 1000 receipts; one unmeasured
      // folder first makes every round start from what a PC in use holds, and warms Chromium.
      const kind = parseKind(`${warmupFiles}x20k`);
      const data = makeFolder(work, kind, 'warm-up');
      for (const side of ['ours', 'reference']) {
        const r = await run(side, kind, data);
        console.log(`warm-up, ${kind.label} (unmeasured): ${side} ${r.filesPerS.toFixed(1)} files/s`);
      }
      rmSync(data.root, { recursive: true, force: true });
    }

    const summary = [];
    for (const kind of kinds) {
      console.log(`\n== ${kind.label}, ${kind.rounds} round${kind.rounds > 1 ? 's' : ''}`);
      const data = makeFolder(work, kind, kind.name);
      const got = { ours: [], reference: [] };
      for (let round = 1; round <= kind.rounds; round++) {
        // The order turns round by round, so neither side always follows the other.
        const order = round % 2 ? ['ours', 'reference'] : ['reference', 'ours'];
        const r = {};
        for (const side of order) r[side] = await run(side, kind, data);
        for (const side of order) got[side].push(r[side]);
        console.log(`round ${round}: ` + ['ours', 'reference'].map(s => `${s} ${rate(kind, r[s])}` +
          `${r[s].capped ? ` (capped: ${r[s].files} of ${kind.count} files in ${(r[s].ms / 1000).toFixed(0)} s)` : ''}`).join(', ') +
          `, ours/reference ${(r.reference.ms / r.ours.ms * r.ours.files / kind.count).toFixed(3)}` +
          `; round trip under load ${fmtMs(median(r.ours.rtt))} / ${fmtMs(median(r.reference.rtt))}`);
      }
      rmSync(data.root, { recursive: true, force: true });
      summary.push(report(kind, got));
    }

    console.log(`\n== folders benchmark: Chromium on one namespace, the PC on another; ` +
      `${delayed ? `delayed link (${delayed})` : 'veth link'}; idle round trip ${fmtMs(median(idle))}, ` +
      `link ${wire.toFixed(0)} MB/s; medians of paired rounds`);
    console.log('| folder | ours | reference | ours/reference | round trip under load (ours / reference) |');
    console.log('|---|---|---|---|---|');
    for (const s of summary) console.log(s.row);
  } finally {
    await stopAll();
  }
}

// "5000x20k" → 5,000 files of 20,000 bytes. k and m are powers of ten (KB and MB, as photos
// are counted), g is 2^30 (GiB).
function parseKind(text) {
  const m = /^(\d+)x(\d+)([kmg])(?::(\d+))?$/.exec(text);
  if (!m) throw new Error(`folder kind "${text}": write COUNTxSIZE[:ROUNDS], SIZE as 20k, 5m or 2g`);
  const unit = { k: 1e3, m: 1e6, g: 2 ** 30 }[m[3]];
  const count = Number(m[1]);
  const size = Number(m[2]) * unit;
  const unitName = { k: 'KB', m: 'MB', g: 'GiB' }[m[3]];
  return {
    name: `${m[1]}x${m[2]}${m[3]}`, count, size,
    rounds: Number(m[4] || process.env.ROUNDS || 3),
    small: size <= 1e6,
    label: count === 1 ? `one ${m[2]} ${unitName} file` : `${count.toLocaleString('en')} × ${m[2]} ${unitName}`,
  };
}

// The files of a kind, random bytes, in sub-folders of 250 as a phone's camera folder or a
// project has them; one file stands alone (a user picks it with the file input).
function makeFolder(work, kind, name) {
  const root = join(work, 'data', name);
  const top = kind.count === 1 ? `big-${kind.name}.bin` : `folder-${kind.name}`;
  const files = [];
  const block = Buffer.alloc(Math.min(kind.size, 8 << 20));
  for (let i = 0; i < kind.count; i++) {
    const rel = kind.count === 1 ? top : `${top}/part-${String(Math.floor(i / 250)).padStart(2, '0')}/file-${String(i).padStart(5, '0')}.bin`;
    const path = join(root, rel);
    if (i % 250 === 0) mkdirSync(join(path, '..'), { recursive: true });
    const fd = openSync(path, 'w');
    const hash = createHash('sha256');
    for (let done = 0; done < kind.size; done += block.length) {
      const piece = block.subarray(0, Math.min(block.length, kind.size - done));
      randomFillSync(piece);
      hash.update(piece);
      writeSync(fd, piece);
    }
    closeSync(fd);
    files.push({ rel, size: kind.size, sha256: hash.digest('hex') });
  }
  return { root, top, pick: join(root, top), files, bytes: kind.count * kind.size, single: kind.count === 1 };
}

// One side's run of one folder: a fresh tab opens the side's page, the folder is picked, and
// the receiving folder is watched until every file has taken its name with its whole size.
async function runOne({ side, sides, kind, data, context, browserPid, pcAddr, capMs }) {
  const s = sides[side];
  const page = await context.newPage();
  const dialogs = [];
  page.on('dialog', d => { dialogs.push(d.message()); d.accept().catch(() => {}); });
  try {
    await page.goto(s.url);
    // A visitor's page chooses the PC it came from once it knows it is a visitor's.
    if (s.ours) await page.waitForSelector('#peers .sel', { timeout: 30000 });
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metrics = { heap: 0, nodes: 0, rss: 0, last: {} };
    const sampleMetrics = async () => {
      // The DOM lives outside the JS heap: the page's renderer (the largest one, with a page
      // alone in the browser) says what the page holds in all.
      metrics.rss = Math.max(metrics.rss, largestRendererRss(browserPid));
      const { metrics: m } = await cdp.send('Performance.getMetrics');
      const v = Object.fromEntries(m.map(x => [x.name, x.value]));
      metrics.heap = Math.max(metrics.heap, v.JSHeapUsedSize || 0);
      metrics.nodes = Math.max(metrics.nodes, v.Nodes || 0);
      metrics.last = v;
    };
    await sampleMetrics();
    const first = metrics.last;

    spawnSync('sync');  // the last run's writes are not this one's to flush
    const dest = s.dir;
    rmSync(join(dest, data.top), { recursive: true, force: true });
    const pinger = pingWhile(pcAddr);
    const recv0 = s.cpu();
    const chrome0 = chromeCpu(browserPid);
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        await sampleMetrics().catch(() => {});
        await sleep(200);
      }
    })();

    const t0 = Date.now();
    await page.setInputFiles(data.single ? '#fileInput' : '#folderInput', data.pick);
    const arrived = await watchArrivals(dest, data, t0, capMs, () => dialogs);
    const recv1 = s.cpu();
    const chrome1 = chromeCpu(browserPid);
    sampling = false;
    await sampler;
    await sampleMetrics().catch(() => {});
    const rtt = pinger.stop();

    const times = arrived.times;  // completion times (ms since the pick), in order
    const files = times.length;
    const ms = arrived.capped ? capMs : times[times.length - 1];
    if (!arrived.capped) {
      for (const f of data.files) {
        const got = sha256Of(join(dest, f.rel));
        if (got !== f.sha256) throw new Error(`${side}: ${f.rel} arrived with other bytes`);
      }
    }
    return {
      side, ms, files, capped: arrived.capped,
      filesPerS: files / (ms / 1000), mbPerS: files * kind.size / ms / 1000,
      firstMs: times[0],
      tenths: tenths(times, kind.count),
      receiverCpu: recv1 - recv0,
      chromeCpu: chrome1 - chrome0,
      heap: metrics.heap, nodes: metrics.nodes, rss: metrics.rss,
      layouts: (metrics.last.LayoutCount || 0) - (first.LayoutCount || 0),
      rtt,
    };
  } finally {
    await page.close().catch(() => {});
    rmSync(join(sides[side].dir, data.top), { recursive: true, force: true });
  }
}

// Polls the receiving folder every 200 ms. A file counts once it has its own name and its whole
// size (both receivers write elsewhere first and rename); when it did is its change time, which
// the rename sets. Gives the completion times in ms since t0, sorted.
async function watchArrivals(dest, data, t0, capMs, dialogs) {
  const want = new Map(data.files.map(f => [f.rel, f.size]));
  const seen = new Map();
  const base = data.single ? dest : join(dest, data.top);
  let lastNew = Date.now();
  for (;;) {
    let names = [];
    try {
      names = data.single ? readdirSync(dest) : readdirSync(base, { recursive: true }).map(n => data.top + '/' + n);
    } catch { /* not made yet */ }
    for (const rel of names) {
      if (seen.has(rel) || !want.has(rel)) continue;
      let st;
      try { st = statSync(join(dest, rel), { bigint: true }); } catch { continue; }
      if (Number(st.size) !== want.get(rel)) continue;
      seen.set(rel, Number(st.ctimeNs / 1000n) / 1000 - t0);
      lastNew = Date.now();
    }
    const msgs = dialogs();
    if (msgs.length) throw new Error('the page said: ' + msgs.join(' / '));
    if (seen.size === want.size) break;
    if (Date.now() - t0 > capMs) return { times: [...seen.values()].sort((a, b) => a - b), capped: true };
    if (Date.now() - lastNew > 120000) {
      throw new Error(`nothing arrived for 120 s (${seen.size} of ${want.size} files in ${base})`);
    }
    await sleep(200);
  }
  return { times: [...seen.values()].sort((a, b) => a - b), capped: false };
}

// Files per second in each tenth of the folder (by order of arrival), from the first file's
// arrival on, so the start (the pick, the first request) is in none of them. Only the tenths
// that arrived whole.
function tenths(times, count) {
  if (count < 1000) return [];  // a tenth of fewer files lasts a few of the change time's 4 ms ticks
  const at = k => Math.max(0, Math.round(k * count / 10) - 1);
  const out = [];
  for (let k = 1; k <= 10 && at(k) < times.length; k++) {
    const a = at(k - 1), b = at(k);
    out.push((b - a) / ((times[b] - times[a]) / 1000));
  }
  return out;
}

function report(kind, got) {
  const med = (side, f) => median(got[side].map(f));
  const ratio = median(got.ours.map((o, i) => (got.reference[i].ms / o.ms) * (o.files / kind.count)));
  const value = side => (kind.small ? `${med(side, r => r.filesPerS).toFixed(kind.count < 1000 ? 0 : 1)} files/s`
    : `${med(side, r => r.mbPerS).toFixed(0)} MB/s`) +
    (got[side].some(r => r.capped) ? ` (capped: ${med(side, r => r.files).toFixed(0)} of ${kind.count} files in ` +
      `${(med(side, r => r.ms) / 1000).toFixed(0)} s)` : kind.count >= 1000 ? ` (${(med(side, r => r.ms) / 1000).toFixed(1)} s)` : '');
  const rttOf = side => fmtMs(median(got[side].flatMap(r => r.rtt)));
  const p90 = side => fmtMs(quantile(got[side].flatMap(r => r.rtt), 0.9));
  console.log(`${kind.label}: ours ${value('ours')}, reference ${value('reference')}, ours/reference ${ratio.toFixed(3)} ` +
    `(median of ${got.ours.length} paired round${got.ours.length > 1 ? 's' : ''})`);
  console.log(`  round trip under load: ours median ${rttOf('ours')} (90th percentile ${p90('ours')}), ` +
    `reference median ${rttOf('reference')} (90th percentile ${p90('reference')})`);
  const per = kind.small ? 'file' : 'MB';
  const perOf = (side, f) => med(side, r => f(r) / (kind.small ? r.files : r.files * kind.size / 1e6));
  console.log(`  receiver's processor time per ${per}: ours ${(perOf('ours', r => r.receiverCpu) * 1000).toFixed(2)} ms, ` +
    `nginx ${(perOf('reference', r => r.receiverCpu) * 1000).toFixed(2)} ms; ` +
    `Chromium's per ${per}: ours ${(perOf('ours', r => r.chromeCpu) * 1000).toFixed(2)} ms, ` +
    `reference ${(perOf('reference', r => r.chromeCpu) * 1000).toFixed(2)} ms ` +
    `(in all: ${med('ours', r => r.chromeCpu).toFixed(1)} s and ${med('reference', r => r.chromeCpu).toFixed(1)} s)`);
  const mb = b => (b / 1048576).toFixed(1) + ' MiB';
  const page = side => `JS heap ${mb(med(side, r => r.heap))}, renderer ${mb(med(side, r => r.rss))}, ` +
    `${med(side, r => r.nodes).toFixed(0)} DOM nodes, ${med(side, r => r.layouts).toFixed(0)} layouts`;
  console.log(`  page's peak: ours ${page('ours')}; reference page ${page('reference')}`);
  if (kind.count > 1) {
    console.log(`  first file arrived after: ours ${med('ours', r => r.firstMs).toFixed(0)} ms, reference ${med('reference', r => r.firstMs).toFixed(0)} ms`);
  }
  for (const side of ['ours', 'reference']) {
    const t = got[side].map(r => r.tenths).filter(x => x.length);
    if (!t.length) continue;
    const byTenth = t[0].map((_, k) => median(t.filter(x => x.length > k).map(x => x[k])));
    const lastFirst = median(t.filter(x => x.length === 10).map(x => x[9] / x[0]));
    console.log(`  ${side}: files/s in each tenth of the folder ${byTenth.map(v => v.toFixed(0)).join(' ')}` +
      (Number.isFinite(lastFirst) ? `; last tenth / first tenth ${lastFirst.toFixed(2)}` : '; the folder did not arrive whole'));
  }
  const rttCell = `${rttOf('ours')} / ${rttOf('reference')}`;
  return { row: `| ${kind.label} | ${value('ours')} | ${value('reference')} | ${ratio.toFixed(3)} | ${rttCell} |` };
}

// Read in pieces: readFileSync gives up on files of 2 GiB.
function sha256Of(path) {
  const hash = createHash('sha256');
  const buf = Buffer.alloc(8 << 20);
  const fd = openSync(path, 'r');
  try {
    for (let n; (n = readSync(fd, buf, 0, buf.length, null)) > 0;) hash.update(buf.subarray(0, n));
  } finally {
    closeSync(fd);
  }
  return hash.digest('hex');
}

function rate(kind, r) {
  return kind.small ? `${r.filesPerS.toFixed(1)} files/s` : `${r.mbPerS.toFixed(0)} MB/s`;
}

// The program on the PC, accepting without asking, with its own folders.
async function startProgram(work, pcNs) {
  const home = join(work, 'vq');
  const receiveDir = join(work, 'received');
  mkdirSync(receiveDir, { recursive: true });
  const port = 8765;
  const proc = spawn('ip', ['netns', 'exec', pcNs, process.env.VQ_BINARY, '-no-open', '-auto-accept',
    '-port', String(port), '-discovery-port', '8766', '-config', join(home, 'config.json'), '-dir', receiveDir,
    '-name', 'PC'], { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'cfg') }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', d => { out += d; });
  proc.stderr.on('data', d => { out += d; });
  // A start that fails here stops what it started: the program would go on in its namespace.
  const refuse = async why => {
    await stopChild(proc);
    throw new Error(why);
  };
  for (let i = 0; !out.includes('Keep this window open'); i++) {
    if (proc.exitCode !== null || i > 200) await refuse('the program did not start:\n' + out);
    await sleep(100);
  }
  // "ip netns exec" runs the program in its own place, so the PID is the program's (named
  // velquora: a copy under another name is not found by the measurements of its processor time).
  const comm = readFileSync(`/proc/${proc.pid}/comm`, 'utf8').trim();
  if (comm !== 'velquora') await refuse(`process ${proc.pid} is ${comm}, not the program (name the binary velquora)`);
  return { pid: proc.pid, port, receiveDir, stop: () => stopChild(proc) };
}

// nginx on the PC: the reference page at /, and PUT to /upload/ (folders made as needed),
// writing to a folder on the same disk as the program's receiving folder.
async function startNginx(work, pcNs, pcAddr) {
  const dir = join(work, 'nginx');
  const root = join(dir, 'root');
  for (const d of [join(root, 'upload'), join(dir, 'tmp')]) mkdirSync(d, { recursive: true });
  const port = 8080;
  writeFileSync(join(root, 'index.html'), REFERENCE_PAGE);
  writeFileSync(join(dir, 'nginx.conf'), `user root;
daemon off;
worker_processes auto;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${dir}/tmp;
  client_body_buffer_size 256k;
  client_max_body_size 0;
  types { text/html html; }
  server {
    listen ${pcAddr}:${port};
    root ${root};
    location /upload/ { dav_methods PUT; create_full_put_path on; }
  }
}
`);
  const proc = spawn('ip', ['netns', 'exec', pcNs, 'nginx', '-p', dir, '-e', join(dir, 'error.log'), '-c', join(dir, 'nginx.conf')],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  const url = `http://${pcAddr}:${port}/`;
  for (let i = 0; ; i++) {
    try { if ((await fetch(url)).ok) break; } catch { /* not listening yet */ }
    if (i > 100 || proc.exitCode !== null) throw new Error('nginx did not start');
    await sleep(50);
  }
  return {
    port, uploadDir: join(root, 'upload'),
    // The master and its workers.
    pids: () => [proc.pid, ...childrenOf(proc.pid)],
    stop: () => stopChild(proc),
  };
}

// The reference: the picked files PUT one by one, three requests in flight, each file to its
// path below /upload/.
const REFERENCE_PAGE = `<!doctype html><meta charset="utf-8"><title>PUT to nginx</title>
<input type="file" id="fileInput" multiple> <input type="file" id="folderInput" webkitdirectory>
<script>
window.failed = 0;
async function put(file) {
  const rel = file.webkitRelativePath || file.name;
  const r = await fetch('/upload/' + rel.split('/').map(encodeURIComponent).join('/'), { method: 'PUT', body: file });
  await r.arrayBuffer();
  if (!r.ok) window.failed++;
}
for (const id of ['fileInput', 'folderInput']) {
  document.getElementById(id).addEventListener('change', async e => {
    const files = Array.from(e.target.files);
    e.target.value = '';
    let next = 0;
    const worker = async () => {
      while (next < files.length) {
        const f = files[next++];
        try { await put(f); } catch (err) { window.failed++; }
      }
    };
    await Promise.all([worker(), worker(), worker()]);
  });
}
</script>
`;

async function wirePace(work, pcNs, pcAddr) {
  const port = 9009;
  const self = fileURLToPath(import.meta.url);
  const proc = spawn('ip', ['netns', 'exec', pcNs, process.execPath, self, '--sink', String(port), pcAddr],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await once(proc.stdout, 'data');
    const bytes = 512 * 1048576;
    const block = Buffer.alloc(4 << 20);
    const sock = createConnection(port, pcAddr);
    await once(sock, 'connect');
    const t0 = Date.now();
    let answer = '';
    sock.on('data', d => { answer += d; });
    for (let sent = 0; sent < bytes; sent += block.length) {
      if (!sock.write(block)) await once(sock, 'drain');
    }
    sock.end();
    await once(sock, 'close');
    if (Number(answer) !== bytes) throw new Error(`the sink got ${answer} of ${bytes} bytes`);
    return bytes / (Date.now() - t0) / 1000;
  } finally {
    await stopChild(proc);
  }
}

async function stopChild(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  proc.kill('SIGTERM');
  const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
  await once(proc, 'exit');
  clearTimeout(timer);
}

// Round trips (ms) of count pings.
async function ping(addr, { count, interval }) {
  const p = spawnSync('ping', ['-n', '-c', String(count), '-i', String(interval), addr], { encoding: 'utf8' });
  return [...p.stdout.matchAll(/time=([\d.]+) ms/g)].map(m => Number(m[1]));
}

// Pings every 200 ms until stop(), which gives the round trips seen (ms).
function pingWhile(addr) {
  const proc = spawn('ping', ['-n', '-i', '0.2', addr], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', d => { out += d; });
  return {
    stop() {
      proc.kill('SIGTERM');
      return [...out.matchAll(/time=([\d.]+) ms/g)].map(m => Number(m[1]));
    },
  };
}

// Processor seconds (user and system) so far of processes, from /proc.
function cpuOf(pids) {
  let s = 0;
  for (const pid of pids) {
    const f = procStat(pid);
    if (f) s += f.cpu;
  }
  return s;
}

function procStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) / 100 };  // USER_HZ is 100 on Linux
  } catch {
    return null;  // ended meanwhile
  }
}

function allProcs() {
  const procs = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const f = procStat(Number(name));
    if (f) procs.set(Number(name), f);
  }
  return procs;
}

function commOf(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; }
}

function childrenOf(pid) {
  return [...allProcs()].filter(([, p]) => p.ppid === pid).map(([k]) => k);
}

// The resident memory (bytes) of the largest renderer process of Chromium.
function largestRendererRss(browserPid) {
  const procs = allProcs();
  let most = 0;
  for (const [pid] of procs) {
    let cmd = '';
    try { cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { continue; }
    if (!cmd.includes('--type=renderer')) continue;
    let p = pid;
    while (p && p !== browserPid) p = procs.get(p)?.ppid;
    if (!p) continue;
    try {
      most = Math.max(most, Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4096);
    } catch { /* ended meanwhile */ }
  }
  return most;
}

// Processor seconds of Chromium: the browser process and all below it.
function chromeCpu(browserPid) {
  const procs = allProcs();
  const below = pid => { for (let p = pid; p; p = procs.get(p)?.ppid) if (p === browserPid) return true; return false; };
  let s = 0;
  for (const [pid, p] of procs) if (below(pid)) s += p.cpu;
  return s;
}

function median(values) {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!v.length) return NaN;
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

function quantile(values, q) {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(q * v.length))] : NaN;
}

function fmtMs(v) {
  return Number.isFinite(v) ? `${v < 1 ? v.toFixed(3) : v.toFixed(1)} ms` : 'n/a';
}

function sleep(ms) {
  return new Promise(r => setTimeout(r, ms));
}

// "--sink PORT ADDR": a plain TCP sink on the PC (started there by the benchmark), which answers
// the byte count once its sender has closed: the link's own pace for the large folders.
if (process.argv[2] === '--sink') {
  const srv = createServer(sock => {
    let n = 0;
    sock.on('data', d => { n += d.length; });
    sock.on('end', () => sock.end(String(n)));
  }).listen(Number(process.argv[3]), process.argv[4], () => console.log('listening'));
  process.on('SIGTERM', () => srv.close(() => process.exit(0)));
} else {
  await bench();
}
