// The approvals view, on this PC only: every file and text waiting for the user's answer, with
// Accept, Accept + trust and Reject; the tab title counts them and, once allowed, each new one
// raises a system notification.
import { getLocal, post } from './api.mjs';
import { $, setHTML, show, redraw } from './dom.mjs';
import { esc, fmtSize, nameHTML } from './format.mjs';
import { t } from './state.mjs';

let title = null;         // the tab title with nothing waiting, read at the first list
let answered = () => {};       // what to draw again once an item is answered

export async function loadPending() {
  const d = await getLocal('/api/pending');
  if (!d || !Array.isArray(d.pending)) return;
  announceWaiting(d.pending);
  const box = $('pendingBox'), list = $('pendingList');
  if (!d.pending.length) { show(box, false); setHTML(list, ''); return; }
  setHTML(list, pendingHTML(d.pending, t));
  show(box, true);
}

// One card per waiting item, in the list's order, with its three buttons.
export function pendingHTML(pending, t) {
  return pending.map(p => {
    const isText = p.kind === 'text';
    const ids = ' data-kind="' + esc(p.kind) + '" data-id="' + esc(p.id) + '"';
    return '<div class="row pending"><div class="name">' + esc(isText ? t('textItem') : p.name) + '</div>' +
      '<div class="meta">' + nameHTML(p.senderName) + ' (' + esc(p.senderIP) + ')' + esc(t('wantsToSend')) +
      (p.kind === 'file' ? ' · ' + esc(fmtSize(p.size || 0)) : '') + '</div>' +
      (isText ? '<div class="msg">' + esc(p.text) + '</div>' : '') +
      (p.executable === true ? '<div><b class="warn">' + esc(t('exeWarn')) + '</b></div>' : '') +
      (p.noRoom === true ? '<div class="warn noRoom">' + esc(t('noRoom')) + '</div>' : '') +
      (p.saveAs ? '<div class="meta saveAs">' + esc(t('saveAs')) + '<b>' + esc(p.saveAs) + '</b></div>' : '') +
      (p.mixedScripts === true ? '<div class="caution mixedScripts">' + esc(t('senderMixedWarn')) + '</div>' : '') +
      '<div class="acts">' +
      '<button type="button" class="small accept" data-act="approve"' + ids + '>' + esc(t('accept')) + '</button>' +
      '<button type="button" class="small" data-act="trust"' + ids + '>' + esc(t('acceptTrust')) + '</button>' +
      '<button type="button" class="small danger" data-act="reject"' + ids + '>' + esc(t('reject')) + '</button>' +
      '</div></div>';
  }).join('');
}

// Nothing waits unseen: the tab title counts the waiting items, and each new one raises a
// system notification where the user allowed them.
const announced = new Set();
function announceWaiting(pending) {
  if (title === null) title = document.title;
  document.title = pending.length ? '(' + pending.length + ') ' + title : title;
  const now = new Set(pending.map(p => p.kind + ':' + p.id));
  // An item that left the list and comes back (a file started again) is news again.
  for (const key of announced) if (!now.has(key)) announced.delete(key);
  if (!canNotify() || Notification.permission !== 'granted') return;
  for (const p of pending) {
    const key = p.kind + ':' + p.id;
    if (announced.has(key)) continue;
    announced.add(key);
    const what = p.kind === 'text' ? t('textItem') : p.name;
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
    const body = { kind: btn.dataset.kind, id: btn.dataset.id, trust: act === 'trust' };
    // One answer per item: the card's buttons stay off until the list is drawn again.
    btn.closest('.pending').querySelectorAll('button').forEach(b => { b.disabled = true; });
    redraw($('pendingList'));
    const after = () => { loadPending(); answered(); };
    post(act === 'reject' ? '/api/pending/reject' : '/api/pending/approve', body).then(after, after);
  });
}
