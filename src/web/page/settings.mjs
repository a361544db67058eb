// The settings view, on this PC only: its name, auto-accept, the receive folder and starting
// with the system; the receive folder opened on request. What saving came to is said to a screen
// reader too.
import { getJSON, post, refusalText } from './api.mjs';
import { $, show, say } from './dom.mjs';
import { state, store, t } from './state.mjs';

export async function loadSettings() {
  let s;
  try { s = await getJSON('/api/settings'); } catch (e) { return; }
  if (!s || typeof s !== 'object') return;
  $('setName').value = s.name || '';
  $('setAuto').checked = s.autoAccept === true;
  $('setDir').value = s.receiveDir || '';
  let a;
  try { a = await getJSON('/api/autostart'); } catch (e) { return; }
  if (a && a.supported === true) {
    show($('autostartRow'), true);
    $('setAutostart').checked = a.enabled === true;
  }
}

// onSaved: what else shows the name (the peer list).
export function initSettings(onSaved) {
  $('saveSettings').addEventListener('click', async () => {
    const name = $('setName').value.trim();
    const body = { name, autoAccept: $('setAuto').checked, receiveDir: $('setDir').value.trim() };
    let r;
    try { r = await post('/api/settings', body); } catch (e) { return; }
    if (!r.ok) { $('settingsStatus').textContent = await refusalText(r, t); say($('settingsStatus').textContent); return; }
    state.myName = name;
    store('vq-my-name', name);
    $('settingsStatus').textContent = t('saved');
    say(t('saved'));
    onSaved();
    if (!$('autostartRow').classList.contains('hidden')) {
      post('/api/autostart', { enabled: $('setAutostart').checked }).catch(() => {});
    }
  });
  $('openFolder').addEventListener('click', () => { post('/api/open-folder').catch(() => {}); });
}
