// What the whole page shares: the browser's stored choices, who this browser is, where it sends,
// and whether it is the page of the PC it was loaded from. Views read and set these fields; the
// texts of the current language come through t.
import { text } from './strings.mjs';

export function stored(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}
export function store(key, value) {
  try { localStorage.setItem(key, value); } catch (e) { /* storage off: keep it for this visit */ }
}

// One identity per browser (and per serving PC, storage being per origin); the
// receiver keys trust and resumable uploads on it.
function senderIdOfThisBrowser() {
  let id = stored('vq-sender-id');
  if (!id) {
    id = 'dev-' + Math.random().toString(36).slice(2) + Date.now().toString(36);
    store('vq-sender-id', id);
  }
  return id;
}

export const state = {
  lang: stored('vq-lang') === 'en' ? 'en' : 'bn',
  theme: stored('vq-theme') || 'dark',
  senderId: senderIdOfThisBrowser(),
  myName: stored('vq-my-name') || '',
  dest: null,        // {name, base}: where new files and texts go
  isLocal: false,    // page opened on the serving PC itself
  infoKnown: false,  // "/api/info" has answered, so isLocal is settled
  firstAddr: '',     // the first LAN address of the serving PC, as a URL
};

export function t(key) {
  return text(state.lang, key);
}
