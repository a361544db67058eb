// The three browser engines behind one small interface, so a scenario is written once and run in
// each: Chromium through playwright-core (as the other page tests), Firefox ESR through
// puppeteer-core over WebDriver BiDi (Debian has no geckodriver), and WebKitGTK's MiniBrowser
// through selenium-webdriver and WebKitWebDriver on a private X display (Xvfb).
//
// A page of any engine offers: goto, reload, evaluate(fn, arg), waitFor(fn, arg), click, fill,
// paste (Ctrl+V into a field, which reads the clipboard back), press (a key, by its name: Enter,
// Space, Escape, Tab, ArrowDown, ArrowUp, at the focused element, as the user's keyboard), setFiles, setViewport, screenshot,
// errors (what the page reported as errors; null where it cannot be known), close. What an engine's driver cannot do is said
// where it is asked for, by throwing Unsupported with the reason.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import puppeteer from 'puppeteer-core';
import { Builder, By, Key } from 'selenium-webdriver';
import { shotsDir } from './support.mjs';

export const ENGINES = ['chromium', 'firefox', 'webkit'];

export class Unsupported extends Error {}

const FIREFOX = process.env.VQ_FIREFOX || '/usr/bin/firefox-esr';
const WEBKIT_DRIVER = process.env.VQ_WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver';
const MINIBROWSER = process.env.VQ_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// What each engine needs that the machine may lack, or '' when it is all there.
export function missing(engine) {
  const need = { chromium: [process.env.VQ_CHROMIUM || '/usr/bin/chromium'], firefox: [FIREFOX],
    webkit: [WEBKIT_DRIVER, MINIBROWSER, '/usr/bin/Xvfb'] }[engine];
  return need.filter(p => !existsExecutable(p)).join(', ');
}

function existsExecutable(path) {
  try {
    return (statSync(path).mode & 0o111) !== 0;
  } catch (e) {
    return false;
  }
}

// Source text of fn called with arg, for drivers that take a script as text.
function callText(fn, arg) {
  return '(' + fn.toString() + ')(' + (arg === undefined ? '' : JSON.stringify(arg)) + ')';
}

// Runs act again when the element it was given was replaced meanwhile (views redrawn by timers),
// a few times.
async function again(act) {
  for (let i = 0; ; i++) {
    try {
      return await act();
    } catch (e) {
      if (i >= 4 || !/detached|stale/i.test(e.message + ' ' + e.name)) throw e;
      await new Promise(r => setTimeout(r, 100));
    }
  }
}

// Polls page.evaluate(fn, arg) until it gives a truthy value, which it returns.
async function waitFor(page, fn, arg, { timeout = 20000, what = fn.toString() } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(page.engine + ': timed out waiting for ' + what);
    await new Promise(r => setTimeout(r, 100));
  }
}

function shotPath(name) {
  mkdirSync(shotsDir, { recursive: true });
  return join(shotsDir, name + '.png');
}

// ---- Chromium ------------------------------------------------------------------------------
// insecure: the engine accepts any certificate (a copy's own, self-signed), as a user who has
// accepted it once does.
async function openChromium({ insecure = false } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.VQ_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    name: 'chromium',
    // A phone is a context of its own: touch and the mobile viewport are set per context.
    async newPage({ phone = false, width = 1280, height = 900 } = {}) {
      const context = await browser.newContext({ ...(phone
        ? { viewport: { width, height }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 }
        : { viewport: { width, height } }), ignoreHTTPSErrors: insecure });
      const p = await context.newPage();
      const errors = [];
      p.on('console', m => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
      p.on('pageerror', e => errors.push('uncaught: ' + e.message));
      p.on('dialog', d => d.accept());
      const page = {
        engine: 'chromium',
        goto: url => p.goto(url),
        reload: () => p.reload(),
        evaluate: (fn, arg) => p.evaluate(fn, arg),
        waitFor: (fn, arg, o) => waitFor(page, fn, arg, o),
        // A phone is tapped: a mouse click would make Chromium take the mouse for the primary
        // pointer, and "(pointer: coarse)" would stop matching.
        click: sel => (phone ? p.tap(sel) : p.click(sel)),
        fill: (sel, text) => p.fill(sel, text),
        async paste(sel) {
          await p.fill(sel, '');
          await p.focus(sel);
          await p.keyboard.press('Control+V');
          return p.inputValue(sel);
        },
        press: key => p.keyboard.press(key),
        setFiles: (sel, paths) => p.setInputFiles(sel, paths),
        setViewport: (w, h) => p.setViewportSize({ width: w, height: h }),
        // Playwright's whole-page picture resets the device emulation afterwards, and a phone
        // page would lose its touch screen ("(pointer: coarse)" stops matching). A phone's
        // viewport is made as tall as the page for the picture instead, then given its height back.
        async screenshot(name) {
          if (!phone) return p.screenshot({ path: shotPath(name), fullPage: true });
          const size = p.viewportSize();
          const full = await p.evaluate(() => document.documentElement.scrollHeight);
          if (full > size.height) await p.setViewportSize({ width: size.width, height: Math.min(full, 6000) });
          await p.screenshot({ path: shotPath(name) });
          if (full > size.height) await p.setViewportSize(size);
        },
        errors: () => errors.slice(),
        close: () => context.close(),
      };
      return page;
    },
    close: () => browser.close(),
  };
}

// ---- Firefox ESR ---------------------------------------------------------------------------
async function openFirefox({ insecure = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'vq-firefox-'));
  const browser = await puppeteer.launch({
    browser: 'firefox',
    acceptInsecureCerts: insecure,
    executablePath: FIREFOX,
    headless: true,
    userDataDir: profile,
    extraPrefsFirefox: {
      // Nothing of the browser's own goes onto the network of the test.
      'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false,
      'browser.safebrowsing.malware.enabled': false,
      'browser.safebrowsing.phishing.enabled': false,
    },
  });
  // Pages are tabs of one window: the one acted on is brought to the front first, as a user
  // would, since Firefox renders a background tab only now and then (a click or a screenshot
  // there waits for it).
  let front = null;
  const activate = async p => {
    if (front !== p) {
      await p.bringToFront();
      front = p;
    }
  };
  return {
    name: 'firefox',
    async newPage({ phone = false, width = 1280, height = 900 } = {}) {
      const p = await browser.newPage();
      front = p;
      const errors = [];
      p.on('console', m => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
      p.on('pageerror', e => errors.push('uncaught: ' + (e && e.message)));
      p.on('dialog', d => d.accept());
      // Touch is emulated over BiDi where Firefox offers it (it takes effect at the next load).
      await p.setViewport({ width, height, hasTouch: phone });
      const page = {
        engine: 'firefox',
        goto: url => p.goto(url),
        reload: () => p.reload(),
        evaluate: (fn, arg) => p.evaluate(fn, arg),
        waitFor: (fn, arg, o) => waitFor(page, fn, arg, o),
        async click(sel) {
          await activate(p);
          await again(() => p.click(sel));
        },
        async fill(sel, text) {
          await activate(p);
          await p.$eval(sel, el => { el.value = ''; });
          await p.type(sel, text);
        },
        async paste(sel) {
          await activate(p);
          await p.$eval(sel, el => { el.value = ''; });
          await p.focus(sel);
          await p.keyboard.down('Control');
          await p.keyboard.press('v');
          await p.keyboard.up('Control');
          return p.$eval(sel, el => el.value);
        },
        async press(key) {
          await activate(p);
          await p.keyboard.press(key === 'Space' ? ' ' : key);
        },
        async setFiles(sel, paths) {
          const input = await p.$(sel);
          await input.uploadFile(...paths);
        },
        setViewport: (w, h) => p.setViewport({ width: w, height: h, hasTouch: phone }),
        async screenshot(name) {
          await activate(p);
          await p.screenshot({ path: shotPath(name), fullPage: true });
        },
        errors: () => errors.slice(),
        close: () => p.close(),
      };
      return page;
    },
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---- WebKitGTK -----------------------------------------------------------------------------
let nextDisplay = 90 + (process.pid % 100);
let nextDriverPort = 24900 + (process.pid % 50) * 2;

function startProcess(cmd, args, env) {
  const proc = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  proc.stderr.on('data', d => { err = (err + d).slice(-4000); });
  return { proc, output: () => err };
}

async function stopProcess(p) {
  if (!p || p.proc.exitCode !== null) return;
  p.proc.kill('SIGTERM');
  await new Promise(r => { p.proc.once('exit', r); setTimeout(r, 3000); });
  if (p.proc.exitCode === null) p.proc.kill('SIGKILL');
}

// The driver has no console log (WebKitWebDriver offers no log command and no BiDi), so each page
// is opened by window.open from a small launcher on its origin, which first puts listeners on the
// new window. A window opened this way keeps its Window object when its first document comes in
// (same origin), so the listeners see that document's load: uncaught errors, rejected promises
// nobody handles, resources that fail to load, policy violations and console.error calls.
// A reload gives a new Window, unwatched; the load the scenarios check is the first one.
function watchAndOpen(url) {
  const button = document.createElement('button');
  button.id = 'vqOpen';
  button.textContent = 'open';
  document.body.appendChild(button);
  button.onclick = () => {
    const w = window.open(url, '_blank');
    const errors = [];
    w.__vqErrors = errors;
    w.addEventListener('error', e => errors.push('error: ' + (e.message ||
      (e.target && (e.target.src || e.target.href)) || String(e.target))), true);
    w.addEventListener('unhandledrejection', e => errors.push('unhandled rejection: ' + e.reason));
    w.addEventListener('securitypolicyviolation', e => errors.push('policy: ' + e.violatedDirective + ' ' + e.blockedURI));
    const ce = w.console.error.bind(w.console);
    w.console.error = (...a) => { errors.push('console: ' + a.join(' ')); ce(...a); };
  };
}

// The keys press names, as WebDriver's key actions write them.
const WEBDRIVER_KEYS = { Enter: Key.ENTER, Space: Key.SPACE, Escape: Key.ESCAPE, Tab: Key.TAB, ArrowDown: Key.ARROW_DOWN,
  ArrowUp: Key.ARROW_UP };

async function openWebKit({ insecure = false } = {}) {
  const display = ':' + (nextDisplay++);
  const port = nextDriverPort++;
  const xvfb = startProcess('Xvfb', [display, '-screen', '0', '1600x2000x24', '-nolisten', 'tcp'], {});
  const env = { DISPLAY: display };
  await new Promise(r => setTimeout(r, 500));
  const driver = startProcess(WEBKIT_DRIVER, ['--port=' + port], env);
  let session;
  for (let tries = 0; ; tries++) {
    try {
      session = await new Builder().usingServer('http://127.0.0.1:' + port).withCapabilities({
        browserName: 'MiniBrowser',
        unhandledPromptBehavior: 'accept',
        acceptInsecureCerts: insecure,
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
      }).build();
      break;
    } catch (e) {
      if (tries > 40) throw new Error('WebKitWebDriver did not start: ' + e.message + '\n' + driver.output());
      await new Promise(r => setTimeout(r, 250));
    }
  }
  const launcher = await session.getWindowHandle();
  let current = launcher;
  const use = async handle => {
    if (current !== handle) {
      await session.switchTo().window(handle);
      current = handle;
    }
  };
  const run = async (handle, fn, arg) => {
    await use(handle);
    return session.executeScript('return ' + callText(fn, arg));
  };
  return {
    name: 'webkit',
    async newPage({ phone = false, width = 1280, height = 900 } = {}) {
      let handle = null;
      const page = {
        engine: 'webkit',
        async goto(url) {
          if (handle) {
            await use(handle);
            await session.get(url);
            return;
          }
          await use(launcher);
          await session.get(new URL('/api/info', url).href);
          const before = await session.getAllWindowHandles();
          await session.executeScript('return ' + callText(watchAndOpen, url));
          await session.findElement(By.id('vqOpen')).click();
          for (let i = 0; !handle; i++) {
            handle = (await session.getAllWindowHandles()).find(h => !before.includes(h)) || null;
            if (!handle && i > 100) throw new Error('webkit: the page window did not open');
            if (!handle) await new Promise(r => setTimeout(r, 100));
          }
          await page.setViewport(width, height);
          await page.waitFor(() => document.readyState === 'complete' && location.href !== 'about:blank');
        },
        async reload() {
          await use(handle);
          await session.navigate().refresh();
        },
        evaluate: (fn, arg) => run(handle, fn, arg),
        waitFor: (fn, arg, o) => waitFor(page, fn, arg, o),
        async click(sel) {
          await use(handle);
          await again(async () => (await session.findElement(By.css(sel))).click());
        },
        async fill(sel, text) {
          await use(handle);
          const el = await session.findElement(By.css(sel));
          await el.clear();
          await el.sendKeys(text);
        },
        async paste(sel) {
          await use(handle);
          const el = await session.findElement(By.css(sel));
          await el.clear();
          await el.click();
          await session.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
          return session.executeScript('return arguments[0].value', el);
        },
        async press(key) {
          await use(handle);
          await session.actions().sendKeys(WEBDRIVER_KEYS[key] || key).perform();
        },
        async setFiles(sel, paths) {
          await use(handle);
          await session.findElement(By.css(sel)).sendKeys(paths.join('\n'));
        },
        // The window's size is set so that the page's own viewport gets the size asked for. (A
        // window with MiniBrowser's toolbar cannot be narrower than the toolbar, 447 px here; the
        // pages are opened windows without one.)
        async setViewport(w, h) {
          await use(handle);
          const [iw, ih, ow, oh] = await session.executeScript('return [innerWidth, innerHeight, outerWidth, outerHeight]');
          await session.manage().window().setRect({ width: w + (ow - iw), height: h + (oh - ih) });
          // The new size is drawn a moment later: wait for it and for two frames after it.
          await page.waitFor(([w2, h2]) => innerHeight === h2 && innerWidth <= w2 + 60 &&
            new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))), [w, h],
          { what: 'the window to take its new size' });
        },
        // Whole page: the driver shoots the viewport only, so the window is made as tall as the
        // page for the picture, then given its height back.
        async screenshot(name) {
          await use(handle);
          const [iw, ih, full] = await session.executeScript(
            'return [innerWidth, innerHeight, document.documentElement.scrollHeight]');
          if (full > ih) await page.setViewport(iw, Math.min(full, 6000));
          writeFileSync(shotPath(name), Buffer.from(await session.takeScreenshot(), 'base64'));
          if (full > ih) await page.setViewport(iw, ih);
        },
        async errors() {
          if (!handle) return [];
          // null after a reload: the new window is not watched.
          return run(handle, () => window.__vqErrors || null);
        },
        async close() {
          if (!handle) return;
          await use(handle);
          await session.close();
          current = null;
          await use(launcher);
        },
      };
      return page;
    },
    async close() {
      await session.quit().catch(() => {});
      await stopProcess(driver);
      await stopProcess(xvfb);
    },
  };
}

export async function openEngine(name, options = {}) {
  if (name === 'chromium') return openChromium(options);
  if (name === 'firefox') return openFirefox(options);
  if (name === 'webkit') return openWebKit(options);
  throw new Error('no engine ' + name);
}
