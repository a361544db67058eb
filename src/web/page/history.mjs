// The history view, on this PC only: what arrived, newest first, each file with its SHA-256.
import { getLocal, post } from './api.mjs';
import { $, setHTML } from './dom.mjs';
import { esc, fmtSize, digestMark, nameHTML } from './format.mjs';
import { t } from './state.mjs';

export async function loadHistory() {
  const d = await getLocal('/api/history');
  if (!d || !Array.isArray(d.history)) return;
  setHTML($('historyList'), historyHTML(d.history, t));
}

// The list's markup: the newest 50 entries, or the line that says nothing came yet.
export function historyHTML(history, t) {
  if (!history.length) return '<div class="empty">' + esc(t('noHistory')) + '</div>';
  return history.slice(0, 50).map(h => {
    const at = esc(new Date(h.at).toLocaleString());
    if (h.kind === 'text') {
      return '<div class="row"><div class="msg">' + esc(h.text) + '</div><div class="meta">' +
        esc(t('from')) + nameHTML(h.from) + ' · ' + at + '</div></div>';
    }
    // A file the receiver checked against the sender's digest says so; one sent without
    // digests shows its SHA-256 all the same.
    const sha = typeof h.sha256 === 'string' ? digestMark(h.sha256, h.verified === true, t) : '';
    return '<div class="row"><div class="name">' + esc(h.name) + '</div><div class="meta">' +
      esc(fmtSize(h.size || 0)) + ' · ' + esc(t('from')) + nameHTML(h.from) + ' · ' + at + '</div>' +
      (sha ? '<div class="note">' + sha + '</div>' : '') + '</div>';
  }).join('');
}

export function initHistory() {
  $('clearHistory').addEventListener('click', () => {
    post('/api/history/clear').then(() => loadHistory(), () => {});
  });
}
