// The approvals view, on this PC only: every file, text and job waiting for the user's answer,
// with Accept, Accept + trust and Reject, each named for its item and described by the card's
// warnings; the tab title counts them, each new one is announced at once to a screen reader and,
// once allowed, raises a system notification. An answer moves the focus to the next card. A job
// (a folder, or several files) is one card, answered once; its files are listed on demand, fetched
// a page at a time and drawn only where they are seen.
import { getLocal, post } from './api.mjs';
import { $, setHTML, show, redraw, say, focusOn, firstFocusableAfter } from './dom.mjs';
import { Sayings, answerNames, waitingWords } from './speech.mjs';
import { VirtualList } from './vlist.mjs';
import { esc, fmtSize, fmtCount, fmtFiles, fill, fillHTML, nameHTML } from './format.mjs';
import { t } from './state.mjs';

// Files of a job asked for at once: a page of the list on demand.
export const FILES_PAGE = 200;

let title = null;         // the tab title with nothing waiting, read at the first list
let answered = () => {};       // what to draw again once an item is answered

let shown = [];  // the waiting items last drawn

export async function loadPending() {
  const d = await getLocal('/api/pending');
  if (!d || !Array.isArray(d.pending)) return;
  announceWaiting(d.pending);
  drawPending(d.pending);
}

function drawPending(pending) {
  shown = pending;
  const box = $('pendingBox'), list = $('pendingList');
  const jobs = new Map(pending.filter(p => p.kind === 'job').map(p => [p.id, p]));
  closeLists(new Set(jobs.keys()));
  if (!pending.length) { show(box, false); setHTML(list, ''); return; }
  setHTML(list, pendingHTML(pending, t, new Set(lists.keys())));
  placeLists(jobs);
  show(box, true);
}

// The card of a waiting job: "Rina's phone (10.0.0.5) wants to send the folder Trip 2024: 1,000
// files, 2.1 GB", its warnings, its three buttons and the toggle of its files' list (open: the
// list is shown below the card).
export function jobCardHTML(p, t, open = false, at = 0) {
  const ids = ' data-kind="job" data-id="' + esc(p.id) + '"';
  const w = warnIds(p, at);
  const count = Number(p.count) || 0;
  const values = { sender: nameHTML(p.senderName) + ' (' + esc(p.senderIP) + ')', name: nameHTML(p.name),
    files: esc(fmtFiles(count, t)), size: esc(fmtSize(p.size || 0)) };
  return '<div class="row pending job" data-count="' + count + '"><div class="name">' + (p.name ? nameHTML(p.name) : esc(fmtFiles(count, t))) + '</div>' +
    '<div class="meta">' + fillHTML(t(p.name ? 'jobFolder' : 'jobLoose'), values) + '</div>' +
    (w.exe ? '<div id="' + w.exe + '"><b class="warn programs">' + fillHTML(t('jobExeWarn'), { count: esc(fmtCount(p.programs)) }) + '</b></div>' : '') +
    (w.room ? '<div id="' + w.room + '"><div class="warn noRoom">' + esc(t('jobNoRoom')) + '</div></div>' : '') +
    (w.mixed ? '<div id="' + w.mixed + '"><div class="caution mixedScripts">' + esc(t('senderMixedWarn')) + '</div></div>' : '') +
    '<div class="acts">' + answersHTML(p, ids, w, t) +
    '<button type="button" class="small ghost" data-act="files" data-id="' + esc(p.id) + '" aria-expanded="' + open + '">' +
    esc(t(open ? 'hideFiles' : 'showFiles')) + '</button>' +
    '</div><div class="files" data-files="' + esc(p.id) + '"></div></div>';
}

// One file of a waiting job in its list: its receive path, its size, and whether it is a program.
export function pendingFileHTML(f, t) {
  if (!f) return '<div class="vrow" role="listitem"><span class="vname">…</span></div>';
  return '<div class="vrow" role="listitem"><span class="vname">' + nameHTML(f.name) + '</span><span class="vsize">' +
    esc(fmtSize(f.size || 0)) + '</span>' +
    (f.executable === true ? '<span class="vstate warn">' + esc(t('programMark')) + '</span>' : '') + '</div>';
}

// One card per waiting item, in the list's order, with its three buttons; open: the ids of the
// jobs whose files are shown.
export function pendingHTML(pending, t, open = new Set()) {
  return pending.map((p, at) => {
    if (p.kind === 'job') return jobCardHTML(p, t, open.has(p.id), at);
    const isText = p.kind === 'text';
    const ids = ' data-kind="' + esc(p.kind) + '" data-id="' + esc(p.id) + '"';
    const w = warnIds(p, at);
    return '<div class="row pending"><div class="name">' + esc(isText ? t('textItem') : p.name) + '</div>' +
      '<div class="meta">' + nameHTML(p.senderName) + ' (' + esc(p.senderIP) + ')' + esc(t('wantsToSend')) +
      (p.kind === 'file' ? ' · ' + esc(fmtSize(p.size || 0)) : '') + '</div>' +
      (isText ? '<div class="msg">' + esc(p.text) + '</div>' : '') +
      (w.exe ? '<div id="' + w.exe + '"><b class="warn">' + esc(t('exeWarn')) + '</b></div>' : '') +
      (w.room ? '<div id="' + w.room + '"><div class="warn noRoom">' + esc(t('noRoom')) + '</div></div>' : '') +
      (p.saveAs ? '<div class="meta saveAs">' + esc(t('saveAs')) + '<b>' + esc(p.saveAs) + '</b></div>' : '') +
      (w.mixed ? '<div id="' + w.mixed + '"><div class="caution mixedScripts">' + esc(t('senderMixedWarn')) + '</div></div>' : '') +
      '<div class="acts">' + answersHTML(p, ids, w, t) + '</div></div>';
  }).join('');
}

// The ids of the warnings the card at place at carries (a program, no room, a look-alike sender),
// or '' for one it does not: they describe its buttons.
function warnIds(p, at) {
  const id = what => 'pend' + at + '-' + what;
  return { exe: p.executable === true || p.programs > 0 ? id('exe') : '', room: p.noRoom === true ? id('room') : '',
    mixed: p.mixedScripts === true ? id('mixed') : '' };
}

// Accept, Accept + trust and Reject as they read ("Accept"), named for what they answer ("Accept
// setup.exe from Rina's phone") and described by the card's warnings, so that a program file is
// heard on the button that would let it in.
function answersHTML(p, ids, w, t) {
  const names = answerNames(p, t);
  const warned = [w.exe, w.room, w.mixed].filter(Boolean);
  const desc = warned.length ? ' aria-describedby="' + warned.join(' ') + '"' : '';
  const button = (cls, act, key) => '<button type="button" class="small' + cls + '" data-act="' + act + '"' + ids +
    ' aria-label="' + esc(names[act]) + '"' + desc + '>' + esc(t(key)) + '</button>';
  return button(' accept', 'approve', 'accept') + button('', 'trust', 'acceptTrust') + button(' danger', 'reject', 'reject');
}

// The files' lists open, by job id: the list and the pages of files fetched for it.
const lists = new Map();

function closeLists(keep) {
  for (const [id, open] of lists) {
    if (!keep.has(id)) { open.list.close(); lists.delete(id); }
  }
}

// Each open list back in its card's place (a card drawn anew has an empty one), scrolled where
// it was.
function placeLists(jobs) {
  for (const [id, open] of lists) {
    const slot = [...$('pendingList').querySelectorAll('.files')].find(el => el.dataset.files === id);
    if (!slot) continue;
    const p = jobs.get(id);
    open.list.setLabel(fill(t('filesOf'), { name: p.name || fmtFiles(Number(p.count) || 0, t) }));
    if (open.list.el.parentNode !== slot) {
      slot.appendChild(open.list.el);
      open.list.restore();
    }
    open.list.refresh();
  }
}

function openList(id, count) {
  const open = { pages: new Map(), asked: new Set() };
  open.list = new VirtualList({
    count,
    label: '',
    rowHTML: i => {
      const page = Math.floor(i / FILES_PAGE);
      const files = open.pages.get(page);
      if (!files) fetchPage(id, open, page);
      return pendingFileHTML(files && files[i - page * FILES_PAGE], t);
    },
  });
  lists.set(id, open);
}

// A page of a job's files, asked once; the list is drawn again when it comes.
async function fetchPage(id, open, page) {
  if (open.asked.has(page)) return;
  open.asked.add(page);
  const d = await getLocal('/api/pending/files?id=' + encodeURIComponent(id) + '&from=' + page * FILES_PAGE + '&limit=' + FILES_PAGE);
  if (lists.get(id) !== open) return;  // closed meanwhile
  if (!d || !Array.isArray(d.files)) { open.asked.delete(page); return; }
  open.pages.set(page, d.files);
  if (typeof d.total === 'number') open.list.setCount(d.total);
  open.list.refresh();
}

// Nothing waits unseen: the tab title counts the waiting items, each new one is said at once to a
// screen reader (in the page's language, once however often the list is asked for), and raises a
// system notification where the user allowed them.
const announced = new Set();
const spoken = new Sayings();
function announceWaiting(pending) {
  if (title === null) title = document.title;
  document.title = pending.length ? '(' + pending.length + ') ' + title : title;
  const now = new Set(pending.map(p => p.kind + ':' + p.id));
  // An item that left the list and comes back (a file started again) is news again.
  for (const key of announced) if (!now.has(key)) announced.delete(key);
  spoken.keepOnly(now);
  for (const p of pending) if (spoken.said(p.kind + ':' + p.id, 'waiting')) say(waitingWords(p, t), true);
  if (!canNotify() || Notification.permission !== 'granted') return;
  for (const p of pending) {
    const key = p.kind + ':' + p.id;
    if (announced.has(key)) continue;
    announced.add(key);
    const what = p.kind === 'text' ? t('textItem') : p.kind === 'job' && !p.name ? fmtFiles(Number(p.count) || 0, t) : p.name;
    try {
      const n = new Notification(t('pendingTitle'), { body: p.senderName + t('wantsToSend') + ': ' + what, tag: key });
      n.onclick = () => { window.focus(); n.close(); };
    } catch (e) { /* a browser that allows notifications only from a service worker */ }
  }
}

export function canNotify() {
  return typeof Notification === 'function';
}

// onAnswered: what else to draw again once an item is answered (the texts and the history).
export function initApprovals(onAnswered) {
  answered = onAnswered;
  // The permission is asked once, from the user's click, never when the page loads.
  $('notifyBtn').addEventListener('click', () => {
    show($('notifyBtn'), false);
    if (!canNotify()) return;
    Promise.resolve(Notification.requestPermission()).then(() => loadPending(), () => {});
  });

  $('pendingList').addEventListener('click', e => {
    const btn = e.target.closest('button[data-act]');
    if (!btn) return;
    const act = btn.dataset.act;
    if (act === 'files') {
      const id = btn.dataset.id;
      if (lists.has(id)) {
        lists.get(id).list.close();
        lists.delete(id);
      } else {
        openList(id, Number(btn.closest('.pending').dataset.count) || 0);
      }
      drawPending(shown);
      return;
    }
    const body = { kind: btn.dataset.kind, id: btn.dataset.id, trust: act === 'trust' };
    // The focus goes on to the same answer of the next card (of the one before, for the last), or
    // past the list when this was the only one; then one answer per item: the card's buttons stay
    // off until the list is drawn again.
    const card = btn.closest('.pending');
    const cards = [...$('pendingList').querySelectorAll('.pending')];
    const next = cards[cards.indexOf(card) + 1] || cards[cards.indexOf(card) - 1];
    focusOn(next ? next.querySelector('button[data-act="' + act + '"]') || next.querySelector('button')
      : firstFocusableAfter($('pendingBox')));
    card.querySelectorAll('button').forEach(b => { b.disabled = true; });
    redraw($('pendingList'));
    const after = () => { loadPending(); answered(); };
    post(act === 'reject' ? '/api/pending/reject' : '/api/pending/approve', body).then(after, after);
  });
}
