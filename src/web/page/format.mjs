// How the page writes what it shows: text made safe for markup, sizes, times left, digests.
// Nothing here knows the page's elements or its language; texts it needs are handed in.

// Everything that comes from outside (names, paths, texts, addresses, versions)
// passes through here before it becomes markup; quotes too, for attributes.
export function esc(value) {
  return String(value == null ? '' : value).replace(/[&<>"']/g, c =>
    ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// A name another device chose, isolated from the text around it: a right-to-left name cannot
// carry the address or the words beside it into its own direction.
export function nameHTML(value) {
  return '<bdi>' + esc(value) + '</bdi>';
}

export function fmtSize(n) {
  if (n < 1024) return n + ' B';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let i = 0;
  n /= 1024;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return (n >= 100 ? n.toFixed(0) : n.toFixed(1)) + ' ' + units[i];
}

// A count as the page writes it, its thousands grouped: 1,000 (both languages group alike, and
// write their numbers in the same digits as the sizes beside them).
export function fmtCount(n) {
  return String(Math.max(0, Math.floor(n))).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// n bytes in the unit fmtSize writes total in, without the unit, for "0.7 of 2.1 GB": the part
// and the whole read in one unit.
export function fmtSizeIn(n, total) {
  if (total < 1024) return String(n);
  let div = 1024, v = total / 1024, i = 0;
  while (v >= 1024 && i < 3) { v /= 1024; div *= 1024; i++; }
  return (n / div).toFixed(v >= 100 ? 0 : 1);
}

// A text of the language tables with places ({name}) filled in, as markup: the text is escaped,
// the values are markup already (escaped, names isolated, by the caller). A place the values do
// not name stays as written.
export function fillHTML(template, values) {
  return String(template).split(/(\{[a-zA-Z]+\})/).map(part => {
    const m = /^\{([a-zA-Z]+)\}$/.exec(part);
    return m && Object.prototype.hasOwnProperty.call(values, m[1]) ? String(values[m[1]]) : esc(part);
  }).join('');
}

// The same, as plain text (for an attribute, or a text set as text): values are text too.
export function fill(template, values) {
  return String(template).replace(/\{([a-zA-Z]+)\}/g, (all, k) =>
    (Object.prototype.hasOwnProperty.call(values, k) ? String(values[k]) : all));
}

// "1,000 files", "1 file", in the words of t.
export function fmtFiles(count, t) {
  return count === 1 ? t('oneFile') : fill(t('nFiles'), { count: fmtCount(count) });
}

// The time left in words of t (the page's language): seconds under 90 s, minutes above.
export function fmtETA(seconds, t) {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 90) return t('eta') + Math.ceil(seconds) + t('sec');
  return t('eta') + Math.ceil(seconds / 60) + t('min');
}

export function hexOf(bytes) {
  return Array.from(bytes, b => b.toString(16).padStart(2, '0')).join('');
}

// A structured-field byte sequence of the sha-256 member, as the digest fields carry it.
export function digestField(bytes) {
  return 'sha-256=:' + btoa(String.fromCharCode(...bytes)) + ':';
}

// "Verified" (when the receiver checked the page's digest; else "SHA-256", so the digits never
// stand unnamed) and the first 8 hex digits of a file's SHA-256, as a button: the whole digest
// shows on hover, and on a click, a tap, Enter or Space (touch screens have no hover). Known by its
// digest, it keeps the focus when its list is drawn again with newer entries above it.
export function digestMark(hex, verified, t) {
  if (!/^[0-9a-f]{64}$/.test(hex)) return '';
  return '<button type="button" class="sha" data-focus="sha:' + hex + '" aria-expanded="false" title="SHA-256 ' + hex + '">' +
    (verified ? esc(t('verified')) : 'SHA-256 ') + '<b>' + hex.slice(0, 8) + '</b><span class="more">' + hex.slice(8) +
    '</span></button>';
}
