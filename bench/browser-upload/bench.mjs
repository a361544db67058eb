// Runs inside the benchmark's private network namespace (see run.sh): one Chromium uploads the
// same file through our page to another copy, verified (as shipped) and with the page's digests
// switched off, and to nginx in one fetch and in the page's slices, round after round; then the
// page's hash worker alone hashes the file.
import { spawn } from 'node:child_process';
import { createWriteStream, mkdirSync, mkdtempSync, readFileSync, rmSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { startCopy, openBrowser } from '../../tests/browser/support.mjs';

const rounds = Number(process.env.VQ_BENCH_ROUNDS || 5);
const size = Number(process.env.VQ_BENCH_MB || 1024) * 1024 * 1024;
const CHUNK = 4 * 1024 * 1024;  // the page's chunk size

const work = mkdtempSync(join(tmpdir(), 'vq-browser-bench-'));
const cleanups = [() => rmSync(work, { recursive: true, force: true })];

async function main() {
  const file = join(work, 'payload.bin');
  await writeRandom(file, size);

  const sender = await startCopy({ name: 'Sender' });
  cleanups.unshift(() => sender.stop());
  const receiver = await startCopy({ name: 'Receiver', autoAccept: true });
  cleanups.unshift(() => receiver.stop());
  const nginx = await startNginx();
  cleanups.unshift(() => nginx.stop());
  const browser = await openBrowser();
  cleanups.unshift(() => browser.close());

  const ours = await browser.context.newPage();
  ours.on('dialog', d => d.accept());
  await ours.goto(sender.url);
  await ours.fill('#manualIp', '127.0.0.1:' + receiver.port);
  await ours.click('#manualBtn');
  await ours.waitForFunction(() => dest !== null);

  const theirs = await browser.context.newPage();
  await theirs.goto(nginx.url);

  // One upload through the page's queue: from the pick until its row says done. digests is the
  // page's switch: on, every chunk and the finish carry SHA-256 digests, as the page ships. Also
  // counts the processor time Chromium and the receiving copy spent on it, which a busy machine
  // does not inflate the way it stretches the wall time.
  const cpu = { true: { browser: [], receiver: [] }, false: { browser: [], receiver: [] } };
  const runOurs = async (digests) => {
    await ours.evaluate(d => { vq.hasher.digests = d; }, digests);
    const before = await ours.evaluate(() => vq.sender.jobs.length);
    const cpu0 = cpuSeconds(receiver.proc.pid);
    const t0 = performance.now();
    await ours.setInputFiles('#fileInput', file);
    await ours.waitForFunction(n => vq.sender.jobs.length > n && ['done', 'error'].includes(vq.sender.jobs[n].status), before,
      { polling: 10, timeout: 0 });
    const ms = performance.now() - t0;
    const { status, verified } = await ours.evaluate(n => ({ status: vq.sender.jobs[n].status, verified: vq.sender.jobs[n].verified }), before);
    if (status !== 'done') throw new Error('our upload ended as ' + status);
    if (!!verified !== digests) throw new Error('our upload ' + (verified ? 'was' : 'was not') + ' verified');
    const cpu1 = cpuSeconds(receiver.proc.pid);
    cpu[digests].browser.push(cpu1.browser - cpu0.browser);
    cpu[digests].receiver.push(cpu1.receiver - cpu0.receiver);
    const got = join(receiver.receiveDir, 'payload.bin');
    if (statSync(got).size !== size) throw new Error('our copy received ' + statSync(got).size + ' bytes');
    for (const f of readdirSync(receiver.receiveDir)) rmSync(join(receiver.receiveDir, f), { force: true });
    return size / ms / 1000;
  };
  // The same file sent by a page of nginx's, in one request or in our slices: from the pick
  // until the last reply has come.
  const runNginx = async (mode) => {
    await theirs.evaluate(m => { window.mode = m; window.result = null; }, mode);
    const t0 = performance.now();
    await theirs.setInputFiles('#f', file);
    await theirs.waitForFunction(() => window.result !== null, null, { polling: 10, timeout: 0 });
    const ms = performance.now() - t0;
    const status = await theirs.evaluate(() => window.result);
    if (status !== 201 && status !== 204) throw new Error('nginx answered ' + status);
    const dir = join(nginx.root, 'upload');
    const got = readdirSync(dir).reduce((n, f) => n + statSync(join(dir, f)).size, 0);
    if (got !== size) throw new Error('nginx received ' + got + ' bytes');
    for (const f of readdirSync(dir)) rmSync(join(dir, f));
    return size / ms / 1000;
  };

  // The page's hash worker alone: the whole file read and hashed by one worker, as the worker that
  // follows an upload does it; the first question loads the library first.
  await ours.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'benchFile';
    input.hidden = true;
    document.body.append(input);
  });
  await ours.setInputFiles('#benchFile', file);
  const runWorker = () => ours.evaluate(async () => {
    const file = document.getElementById('benchFile').files[0];
    const w = new Worker('/hash-worker.js');
    const ask = q => new Promise((ok, fail) => {
      w.onmessage = e => (e.data.error ? fail(new Error(e.data.error)) : ok(e.data));
      w.postMessage({ ...q, n: 1 });
    });
    try {
      await ask({ op: 'chunk', file, from: 0, to: 1 });
      const t0 = performance.now();
      await ask({ op: 'whole', key: 'bench', file });
      return file.size / (performance.now() - t0) / 1000;
    } finally {
      w.terminate();
    }
  });

  // The worker that follows an upload hashes bytes it is given, not read: the same worker fed
  // 256 MiB from memory in the page's 4 MiB chunks, as the page hands them over.
  const runWorkerMemory = () => ours.evaluate(async () => {
    const w = new Worker('/hash-worker.js');
    const answers = new Map();
    w.onmessage = e => answers.get(e.data.n)(e.data);
    const ask = (q, handed) => new Promise(ok => { answers.set(q.n, ok); w.postMessage(q, handed || []); });
    const piece = 4 * 1024 * 1024, pieces = 64;
    const file = new Blob([]);
    const chunks = [];
    let x = 12345;
    for (let i = 0; i < pieces; i++) {
      const c = new Uint32Array(piece / 4);
      for (let j = 0; j < c.length; j++) c[j] = (x = (x * 1103515245 + 12345) >>> 0);
      chunks.push(new Uint8Array(c.buffer));
    }
    try {
      await ask({ op: 'drop', key: 'warm', n: 0 });
      const t0 = performance.now();
      const done = chunks.map((bytes, i) => ask({ op: 'advance', key: 'm', file, from: i * piece, to: (i + 1) * piece, bytes, n: i + 1 },
        [bytes.buffer]));
      await Promise.all(done);
      return piece * pieces / (performance.now() - t0) / 1000;
    } finally {
      w.terminate();
    }
  });

  // One unmeasured pass: the first writes of a run pay for memory the later ones reuse.
  await runOurs(true);
  await runOurs(false);
  await runNginx('whole');
  await runNginx('chunks');

  const runs = {
    ours: () => runOurs(true), plain: () => runOurs(false), nginx: () => runNginx('whole'),
    slices: () => runNginx('chunks'), worker: runWorker, memory: runWorkerMemory,
  };
  const got = { ours: [], plain: [], nginx: [], slices: [], worker: [], memory: [], ratio: [], ratioSlices: [], ratioPlain: [] };
  for (let round = 1; round <= rounds; round++) {
    // The order turns round by round, so no sender always follows the same one.
    const order = Object.keys(runs);
    for (let i = 0; i < (round - 1) % order.length; i++) order.push(order.shift());
    const r = {};
    for (const k of order) r[k] = await runs[k]();
    for (const k of order) got[k].push(r[k]);
    got.ratio.push(r.ours / r.nginx);
    got.ratioSlices.push(r.ours / r.slices);
    got.ratioPlain.push(r.ours / r.plain);
    console.log(`round ${round}: ours ${r.ours.toFixed(1)} MB/s, without digests ${r.plain.toFixed(1)} MB/s, ` +
      `nginx ${r.nginx.toFixed(1)} MB/s, nginx in 4 MiB PUTs ${r.slices.toFixed(1)} MB/s, ` +
      `hash worker ${r.worker.toFixed(1)} MB/s (from memory ${r.memory.toFixed(1)}), verified/unverified ${(r.ours / r.plain).toFixed(3)}, ` +
      `ours/nginx ${(r.ours / r.nginx).toFixed(3)}`);
  }
  console.log();
  console.log(`browser upload benchmark: ${size / 1048576} MiB from Chromium over loopback, medians of ${rounds} rounds (ratios paired per round)`);
  console.log(`ours (the page's client, 4 MiB chunks, verified): ${median(got.ours).toFixed(1)} MB/s`);
  console.log(`ours without digests (the page's switch off): ${median(got.plain).toFixed(1)} MB/s`);
  console.log(`nginx (one fetch, PUT to a file): ${median(got.nginx).toFixed(1)} MB/s`);
  console.log(`nginx (the same 4 MiB slices, one PUT after the other): ${median(got.slices).toFixed(1)} MB/s`);
  console.log(`the page's hash worker alone (the file read and hashed): ${median(got.worker).toFixed(1)} MB/s`);
  console.log(`the page's hash worker alone, given the bytes (as the one that follows an upload): ${median(got.memory).toFixed(1)} MB/s`);
  const perGiB = v => (median(v) * 1073741824 / size).toFixed(2);
  console.log(`processor time per GiB, verified: Chromium ${perGiB(cpu.true.browser)} s, receiver ${perGiB(cpu.true.receiver)} s; ` +
    `unverified: Chromium ${perGiB(cpu.false.browser)} s, receiver ${perGiB(cpu.false.receiver)} s`);
  console.log(`verified/unverified: ${median(got.ratioPlain).toFixed(3)} (target >= 0.9)`);
  console.log(`ours/nginx: ${median(got.ratio).toFixed(3)} (target >= 0.8)`);
  console.log(`ours/nginx in the same slices: ${median(got.ratioSlices).toFixed(3)}`);
}

// Processor seconds (user and system) so far of this process's descendants: the receiving copy
// (receiverPid) on its own, and everything else but the program's copies and nginx: Chromium.
function cpuSeconds(receiverPid) {
  const tick = 100;  // USER_HZ on Linux
  const procs = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync('/proc/' + name + '/stat', 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const f = stat.slice(close + 2).split(' ');
      procs.set(Number(name), { comm, ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) / tick });
    } catch { /* ended meanwhile */ }
  }
  const below = pid => { for (let p = procs.get(pid); p; p = procs.get(p.ppid)) if (p.ppid === process.pid) return true; return false; };
  let browser = 0;
  for (const [pid, p] of procs) if (pid !== receiverPid && !['velquora', 'nginx'].includes(p.comm) && below(pid)) browser += p.cpu;
  return { browser, receiver: procs.get(receiverPid)?.cpu || 0 };
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

async function writeRandom(path, bytes) {
  const out = createWriteStream(path);
  const block = 8 * 1024 * 1024;
  for (let done = 0; done < bytes; done += block) {
    if (!out.write(randomBytes(Math.min(block, bytes - done)))) await once(out, 'drain');
  }
  out.end();
  await once(out, 'finish');
}

async function freePort() {
  const srv = createServer().listen(0, '127.0.0.1');
  await once(srv, 'listening');
  const { port } = srv.address();
  srv.close();
  await once(srv, 'close');
  return port;
}

// nginx on a free loopback port, serving a one-input page that PUTs the picked file.
async function startNginx() {
  const dir = join(work, 'nginx');
  const root = join(dir, 'root');
  for (const d of [root + '/upload', dir + '/tmp']) mkdirSync(d, { recursive: true });
  const port = await freePort();
  // "whole": the file in one PUT. "chunks": the same 4 MiB slices our page sends, one PUT after
  // the other, each to a file of its own: the browser's cost per request without our server.
  writeFileSync(join(root, 'index.html'), `<!doctype html><meta charset="utf-8"><input type="file" id="f">
<script>
window.mode = 'whole';
window.result = null;
document.getElementById('f').addEventListener('change', async e => {
  const file = e.target.files[0];
  e.target.value = '';
  try {
    if (window.mode === 'whole') {
      window.result = (await fetch('/upload/payload.bin', { method: 'PUT', body: file })).status;
      return;
    }
    let status = 0;
    for (let offset = 0, i = 0; offset < file.size; offset += ${CHUNK}, i++) {
      const r = await fetch('/upload/part' + i, { method: 'PUT', body: file.slice(offset, offset + ${CHUNK}) });
      await r.arrayBuffer();
      status = r.status;
      if (!r.ok) break;
    }
    window.result = status;
  } catch (err) {
    window.result = 0;
  }
});
</script>`);
  writeFileSync(join(dir, 'nginx.conf'), `user root;
daemon off;
worker_processes auto;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path ${dir}/tmp;
  client_body_buffer_size 256k;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:${port};
    root ${root};
    location /upload/ { dav_methods PUT; create_full_put_path on; }
  }
}
`);
  const proc = spawn('nginx', ['-p', dir, '-e', join(dir, 'error.log'), '-c', join(dir, 'nginx.conf')],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  const url = 'http://127.0.0.1:' + port + '/';
  for (let i = 0; ; i++) {
    try { if ((await fetch(url)).ok) break; } catch { /* not listening yet */ }
    if (i > 100 || proc.exitCode !== null) throw new Error('nginx did not start');
    await new Promise(r => setTimeout(r, 50));
  }
  return {
    url, root,
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await once(proc, 'exit');
      }
    },
  };
}

try {
  await main();
} finally {
  for (const c of cleanups) await c();
}
