// The page over https in the three engines, each accepting the copy's own certificate (as a user
// does once, by hand): a visitor opening the copy's LAN address over plain http is sent to https,
// its page is a secure context that sends there, a text and a file arrive over TLS; the page on
// the PC itself stays at http://localhost and gives its address, and its QR code, as https, with
// the certificate's fingerprint.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCopy, tempFiles, sha256, lanAddress } from './support.mjs';
import { openEngine, missing, ENGINES } from './engines.mjs';

const LAN = '10.251.134.1';
let copy, lan, files;

before(async () => {
  // The address first: the copy's certificate names the addresses it has at its start.
  lan = lanAddress(LAN, 'vqhttps' + process.pid);
  copy = await startCopy({ name: 'Secure', https: true, autoAccept: true });
  files = tempFiles();
});
after(async () => {
  await copy?.stop();
  files?.remove();
  lan?.remove?.();
});

const ready = () => typeof vq !== 'undefined' && vq.state.infoKnown && document.readyState === 'complete';

for (const name of ENGINES) {
  const absent = missing(name);
  test(name + ': the page over https', { skip: absent ? 'not installed: ' + absent : false }, async (t) => {
    if (!lan.remove) return t.skip('cannot add a LAN address here: ' + lan.why);
    const httpsURL = 'https://' + LAN + ':' + copy.port;
    const engine = await openEngine(name, { insecure: true });
    try {
      const visitor = await engine.newPage();
      await visitor.goto('http://' + LAN + ':' + copy.port + '/');
      await visitor.waitFor(ready, undefined, { what: 'the visitor page' });
      assert.equal(await visitor.evaluate(() => location.origin), httpsURL, 'sent from http to https');
      assert.equal(await visitor.evaluate(() => window.isSecureContext), true);
      const info = await visitor.evaluate(async () => (await fetch('/api/info')).json());
      assert.equal(info.encrypted, true);
      assert.equal(info.isLocalhost, false);
      await visitor.waitFor(o => vq.state.dest && vq.state.dest.base === o, httpsURL);
      await visitor.waitFor(a => document.getElementById('addrText').textContent.includes(a), httpsURL,
        { what: 'the https address on the visitor page' });

      const text = 'over TLS from ' + name;
      await visitor.fill('#textInput', text);
      await visitor.click('#sendText');
      await visitor.waitFor(() => /✓/.test(document.getElementById('textStatus').textContent), undefined,
        { what: 'the text delivered' });
      const src = files.file(name + '-secure.bin', 5 * 1024 * 1024 + 321);
      await visitor.setFiles('#fileInput', [src]);
      await visitor.waitFor(() => vq.sender.jobs.length > 0 && vq.sender.jobs.every(j => j.status === 'done'),
        undefined, { what: 'the file sent', timeout: 60000 });
      assert.equal(sha256(copy.receiveDir + '/' + name + '-secure.bin'), sha256(src));
      assert.deepEqual(await visitor.errors() ?? [], []);

      const local = await engine.newPage();
      await local.goto(copy.url);
      await local.waitFor(ready, undefined, { what: 'the local page' });
      assert.equal(await local.evaluate(() => vq.state.isLocal), true);
      await local.waitFor(a => document.getElementById('addrText').textContent.includes(a), httpsURL,
        { what: 'the https address on the local page' });
      const fp = info.fingerprint;
      assert.match(fp, /^([0-9A-F]{2}:){31}[0-9A-F]{2}$/);
      await local.waitFor(f => document.getElementById('addrText').textContent.includes(f), fp,
        { what: 'the fingerprint on the local page' });
      const qrFor = await local.evaluate(() => new URL(document.getElementById('qrImg').src).searchParams.get('for'));
      assert.equal(qrFor, httpsURL);
      assert.deepEqual(await local.errors() ?? [], []);
      await local.close();
      await visitor.close();
    } finally {
      await engine.close();
    }
  });
}
