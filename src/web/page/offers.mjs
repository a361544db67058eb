// The offers view: the files this PC offers for download, with thumbnails of images, and on the
// PC itself the button that withdraws them.
import { post } from './api.mjs';
import { $, setHTML } from './dom.mjs';
import { esc, fmtSize, nameHTML } from './format.mjs';
import { state, t } from './state.mjs';

export async function loadOffers() {
  let d;
  try { d = await (await fetch('/api/offers')).json(); } catch (e) { return; }
  if (!d || !('offers' in d)) return;
  setHTML($('offers'), offersHTML(d, state.isLocal, t));
}

// The section's markup: a heading with the offering PC's name and a row per file; on this PC
// the button that withdraws them. Nothing when nothing is offered.
export function offersHTML(d, local, t) {
  const offers = Array.isArray(d.offers) ? d.offers : [];
  if (!offers.length) return '';
  let html = '<h2>' + nameHTML(d.from) + esc(t('offersFrom')) + '</h2>';
  for (const o of offers) {
    const idx = esc(o.index);
    html += '<div class="row line">' +
      (o.image === true ? '<img class="thumb" src="/offer-thumb/' + idx + '" alt="">' : '') +
      '<div class="grow"><div class="name">' + esc(o.name) + '</div><div class="meta">' +
      esc(fmtSize(o.size || 0)) + '</div></div><a class="dl" href="/offer/' + idx + '">' +
      esc(t('download')) + '</a></div>';
  }
  if (local) html += '<button type="button" id="clearOffers" class="ghost small">' + esc(t('clearOffers')) + '</button>';
  return html;
}

export function initOffers() {
  $('offers').addEventListener('click', e => {
    if (!e.target.closest('#clearOffers')) return;
    post('/api/offers/clear').then(() => loadOffers(), () => {});
  });
}
