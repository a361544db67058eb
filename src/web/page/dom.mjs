// Small helpers for the page's elements: look-up, drawing that leaves identical markup alone and
// keeps the focus where the user is, the live regions that speak, showing and hiding, and copying
// to the clipboard in every engine.

export const $ = id => document.getElementById(id);

// Views are redrawn by timers; leaving identical markup in place keeps a button
// from being swapped out under the pointer between press and release. Markup that is replaced
// while the focus is inside it gives the focus back to the same item in the new markup (by what
// the element is: its data-focus, or its action and item), else to the element in the place it
// had among the focusable ones (or the last); when none is left, lost(el) may name where it goes.
const drawn = new WeakMap();
export function setHTML(el, html, lost) {
  if (drawn.get(el) === html) return;
  drawn.set(el, html);
  const had = focusIn(el);
  el.innerHTML = html;
  if (had) regainFocus(el, had, lost);
}
// The next setHTML of el draws, whatever it drew before (its buttons were changed by hand).
export function redraw(el) {
  drawn.delete(el);
}

const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), textarea, [tabindex]';

// What an element is, whichever markup drew it: '' for one that says nothing of itself.
export function focusKey(el) {
  const d = el.dataset || {};
  if (d.focus) return d.focus;
  const parts = [d.act, d.kind, d.id, d.base, el.getAttribute('href')];
  return parts.some(Boolean) ? parts.map(p => p || '').join('|') : '';
}

function focusIn(el) {
  const a = document.activeElement;
  if (!a || a === document.body || a === el || !el.contains(a)) return null;
  return { key: focusKey(a), index: [...el.querySelectorAll(FOCUSABLE)].indexOf(a) };
}

function regainFocus(el, had, lost) {
  const now = document.activeElement;
  if (now && now !== document.body && now.isConnected) return;  // moved elsewhere meanwhile
  const all = [...el.querySelectorAll(FOCUSABLE)];
  const same = had.key ? all.find(x => focusKey(x) === had.key) : null;
  if (same) { same.focus({ preventScroll: true }); return; }
  const near = all.length && had.index >= 0 ? all[Math.min(had.index, all.length - 1)] : null;
  const target = near || (lost ? lost(el) : null);
  if (target) focusOn(target);
}

// Focus on el, which need not take it by Tab (a row, a card): it takes it from script.
export function focusOn(el) {
  if (!el) return;
  if (!el.matches(FOCUSABLE)) el.tabIndex = -1;
  el.focus();
}

// The first element after el in the page that Tab reaches and that is shown, outside el.
export function firstFocusableAfter(el) {
  return [...document.querySelectorAll(FOCUSABLE)].find(x => !el.contains(x) && x.tabIndex >= 0 &&
    (el.compareDocumentPosition(x) & Node.DOCUMENT_POSITION_FOLLOWING) && x.getClientRects().length > 0) || null;
}

// Says text to a screen reader, once: politely (after what it is saying now) or, urgent, at
// once. Each text is a line of its own in the page's live region, so the same words said twice
// are heard twice; a line leaves the region once it has been heard.
export function say(text, urgent = false) {
  const region = $(urgent ? 'saidUrgent' : 'saidPolite');
  if (!text || !region) return;
  const line = document.createElement('div');
  line.textContent = text;
  region.appendChild(line);
  setTimeout(() => line.remove(), 15000);
}

export function show(el, on) { el.classList.toggle('hidden', !on); }

// Copies text from a click; resolves to whether it reached the clipboard. navigator.clipboard
// exists only in a secure context, that is on the page opened on this PC itself: a visitor's page
// is plain http, in every engine. There a selected hidden field and execCommand('copy') still
// copy from the click, in Chromium, Firefox and WebKit alike.
export function copyText(text) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    return navigator.clipboard.writeText(text).then(() => true, () => copyThroughField(text));
  }
  return Promise.resolve(copyThroughField(text));
}

function copyThroughField(text) {
  const field = document.createElement('textarea');
  field.value = text;
  field.readOnly = true;  // no on-screen keyboard on a phone
  field.tabIndex = -1;
  field.className = 'offscreen';
  field.setAttribute('aria-hidden', 'true');
  const before = document.activeElement;
  document.body.appendChild(field);
  field.select();
  field.setSelectionRange(0, text.length);  // iOS selects a field's text only this way
  let ok = false;
  try { ok = document.execCommand('copy') === true; } catch (e) { ok = false; }
  field.remove();
  if (before && typeof before.focus === 'function') before.focus();
  return ok;
}

// Where nothing could copy: the text is selected on the page, for the user to copy it.
export function selectText(el) {
  const sel = window.getSelection ? window.getSelection() : null;
  if (!sel || !el) return;
  const range = document.createRange();
  range.selectNodeContents(el);
  sel.removeAllRanges();
  sel.addRange(range);
}
