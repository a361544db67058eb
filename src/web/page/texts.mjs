// Texts: the box that sends one to the chosen PC and follows it to its answer (each answer said
// once to a screen reader), and on this PC the list of received texts with a Copy button each,
// drawn again every few seconds without taking the focus from the button the user is on.
import { getLocal } from './api.mjs';
import { $, show, copyText, selectText, setHTML, redraw, say } from './dom.mjs';
import { esc, nameHTML } from './format.mjs';
import { textKey, Sayings } from './speech.mjs';
import { state, t } from './state.mjs';

let textsShown = [];

export async function loadTexts() {
  const d = await getLocal('/api/texts');
  if (!d || !Array.isArray(d.texts)) return;
  const box = $('textsBox');
  if (!d.texts.length) { show(box, false); return; }
  textsShown = d.texts.map(x => String(x.text == null ? '' : x.text));
  setHTML($('textsList'), textsHTML(d.texts, t));
  show(box, true);
}

// One row per received text, each with the Copy button of its place in the list; the button is
// known by its text (data-focus), wherever newer texts push it.
export function textsHTML(texts, t) {
  const seen = new Map();
  return texts.map((x, i) =>
    '<div class="row"><div class="msg">' + esc(x.text) + '</div><div class="line meta"><span class="grow">' +
    esc(t('from')) + nameHTML(x.senderName) + '</span><button type="button" class="small ghost" data-copy="' + i +
    '" data-focus="text:' + textKey(x, seen) + '">' + esc(t('copy')) + '</button></div></div>').join('');
}

// The words of each state a sent text passes through.
// Each text sent is a subject of its own: its states are said once each.
const said = new Sayings();
const TEXT_STATES = { waiting: 'textWait', delivered: 'textDone', rejected: 'textRejected', expired: 'expired',
  error: 'error' };

async function sendText(sender) {
  const text = $('textInput').value.trim();
  if (!text) return;
  if (!state.dest) { alert(t('pickFirst')); return; }
  const base = state.dest.base;  // keeps polling this PC even if the destination changes
  const subject = {};
  await sender.sendText(base, text, s => {
    $('textStatus').textContent = t(TEXT_STATES[s]);
    if (said.said(subject, s)) say(t('textItem') + ': ' + t(TEXT_STATES[s]));
    if (s === 'delivered') $('textInput').value = '';
  });
}

export function initTexts(sender) {
  $('textsList').addEventListener('click', e => {
    const btn = e.target.closest('button[data-copy]');
    if (!btn) return;
    copyText(textsShown[Number(btn.dataset.copy)] || '').then(ok => {
      if (!ok) selectText(btn.closest('.row').querySelector('.msg'));
      btn.textContent = t(ok ? 'copied' : 'copyManual');
      say(btn.textContent);
      // The label stays until the list is next drawn, which puts "Copy" back.
      redraw($('textsList'));
    });
  });
  $('sendText').addEventListener('click', () => sendText(sender));
}
