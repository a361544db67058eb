// Small helpers for the page's elements: look-up, drawing that leaves identical markup alone,
// showing and hiding, and copying to the clipboard in every engine.

export const $ = id => document.getElementById(id);

// Views are redrawn by timers; leaving identical markup in place keeps a button
// from being swapped out under the pointer between press and release.
const drawn = new WeakMap();
export function setHTML(el, html) {
  if (drawn.get(el) === html) return;
  drawn.set(el, html);
  el.innerHTML = html;
}
// The next setHTML of el draws, whatever it drew before (its buttons were changed by hand).
export function redraw(el) {
  drawn.delete(el);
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
