// The page's start: every view wired to the sending client and to the shared state, the
// language and the theme, the question of what this page is ("/api/info"), and the timers that
// keep the lists fresh.
import { $, show } from './dom.mjs';
import { Hasher } from './hashing.mjs';
import { Sender, RETRY_EVERY, sendingNow } from './sender.mjs';
import { state, stored, store, t } from './state.mjs';
import { awake, keepAwake, wakeAgain } from './awake.mjs';
import { initApprovals, loadPending, canNotify } from './approvals.mjs';
import { initDrop, offerFolderPicker, chooseWording } from './drop.mjs';
import { initHistory, loadHistory } from './history.mjs';
import { initOffers, loadOffers } from './offers.mjs';
import { initPeers, loadPeers } from './peers.mjs';
import { initQueue, renderJob, renderAll } from './queue.mjs';
import { initSettings, loadSettings } from './settings.mjs';
import { initTexts, loadTexts } from './texts.mjs';

const hasher = new Hasher(() => new Worker('/hash-worker.js'));
const sender = new Sender({
  io: {
    fetch: (url, opts) => fetch(url, opts),
    sleep: ms => new Promise(resolve => setTimeout(resolve, ms)),
    now: () => performance.now(),
    isHidden: () => document.visibilityState === 'hidden',
  },
  hasher,
  identity: () => ({ senderName: state.myName || 'Browser', senderId: state.senderId }),
  storage: { get: stored, set: store },
  onChange: job => {
    renderJob(job);
    keepAwake(sender.jobs.some(sendingNow));
  },
});

function addFiles(files, rels, opts) {
  if (!state.dest) { alert(t('pickFirst')); return; }
  sender.add(files, rels, state.dest, opts);
}

function loadLocalLists() {
  return [loadPending(), loadTexts(), loadHistory()];
}

// ---- Language and theme -----------------------------------------------------
function applyTexts() {
  chooseWording();
  document.querySelectorAll('[data-k]').forEach(el => { el.textContent = t(el.dataset.k); });
}

// The language button is named by the other language's name, in that language and marked so (a
// reader speaks it in that language's voice); the theme button, two symbols on screen, is named
// "Light theme" and says whether it is on.
function langButton() {
  const other = state.lang === 'bn' ? 'en' : 'bn';
  $('langBtn').lang = other;
  $('langBtn').textContent = other === 'en' ? 'English' : 'বাংলা';
}

function themeButton() {
  $('themeBtn').setAttribute('aria-label', t('themeName'));
  $('themeBtn').setAttribute('aria-pressed', String(state.theme === 'light'));
}

// Settles once the lists it asked for are drawn.
function applyLang() {
  document.documentElement.lang = state.lang;
  applyTexts();
  $('manualIp').placeholder = t('manualPh');
  $('textInput').placeholder = t('textPh');
  langButton();
  themeButton();
  const lists = [loadPeers(), loadOffers()];
  renderAll();
  keepAwake(sender.jobs.some(sendingNow));
  if (state.isLocal) lists.push(...loadLocalLists());
  return Promise.allSettled(lists);
}

function applyTheme() {
  document.body.classList.toggle('light', state.theme === 'light');
  themeButton();
}

// ---- This PC, or a visitor's page ---------------------------------------------------
// Settles once the lists that the answer asks for are drawn.
async function loadInfo() {
  let info;
  try { info = await (await fetch('/api/info')).json(); } catch (e) { return; }
  if (!info || typeof info !== 'object') return;
  state.isLocal = info.isLocalhost === true;
  state.infoKnown = true;
  if (info.version != null) $('verBadge').textContent = 'v' + info.version;
  // The autostart row names the system it runs on; Windows keeps the original text.
  if (info.os === 'linux') {
    $('autostartText').dataset.k = 'autostartLinux';
    $('autostartText').textContent = t('autostartLinux');
  }
  // A visitor's list gains the serving PC at once; the local page gains its QR code.
  const lists = [loadPeers()];
  if (!state.isLocal) return Promise.allSettled(lists);
  show($('notifyBtn'), canNotify() && Notification.permission === 'default');
  show($('settingsBox'), true);
  lists.push(loadSettings(), ...loadLocalLists());
  setInterval(loadPending, 2000);
  setInterval(() => { loadTexts(); loadHistory(); }, 8000);
  return Promise.allSettled(lists);
}

// The main part is shown once its first lists are drawn (at most FIRST_DRAWING ms after the start,
// with what came by then), so that boxes filling one after another do not push down what the
// user began to read. Without this script, the style sheet shows it after a while all the same.
const FIRST_DRAWING = 2500;
function showMain() {
  $('main').classList.remove('filling');
}

// ---- Start-up -------------------------------------------------------------------------
$('langBtn').addEventListener('click', () => {
  state.lang = state.lang === 'bn' ? 'en' : 'bn';
  store('vq-lang', state.lang);
  applyLang();
});
$('themeBtn').addEventListener('click', () => {
  state.theme = state.theme === 'light' ? 'dark' : 'light';
  store('vq-theme', state.theme);
  applyTheme();
});

initPeers();
initOffers();
initApprovals(() => { loadTexts(); loadHistory(); });
initTexts(sender);
initSettings(loadPeers);
initHistory();
initQueue(sender);
initDrop(addFiles, () => !!state.dest, applyTexts);

// Back on screen: rows that stopped while the page was hidden go on, and the screen is kept on
// again.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible') return;
  sender.resumeHidden();
  wakeAgain();
});

// The page's parts by name, for the browser tests and the browser benchmark, which look at the
// queue and the state and switch the digests off; nothing of the page reads it.
window.vq = { state, sender, hasher, awake, loadPeers, loadPending, loadTexts, loadHistory, offerFolderPicker };

applyTheme();
Promise.allSettled([applyLang(), loadInfo()]).then(showMain);
setTimeout(showMain, FIRST_DRAWING);
setInterval(loadPeers, 5000);
setInterval(loadOffers, 15000);
setInterval(() => sender.retryLost(), RETRY_EVERY);
