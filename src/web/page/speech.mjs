// What the page tells a screen reader beyond what it shows: the names of the buttons that act on
// one item ("Accept setup.exe from Rina's phone"), and what is announced, once per change however
// often the view that shows it is drawn again. Texts come through t, in the page's language.
import { fill, fmtFiles } from './format.mjs';

// What a waiting item is called in its buttons' names and its announcement: a file by its name,
// a folder as "the folder Trip", loose files as "3 files", a text as "Text / link".
export function itemWords(p, t) {
  if (p.kind === 'text') return t('textItem');
  if (p.kind === 'job') return p.name ? fill(t('folderItem'), { name: p.name }) : fmtFiles(Number(p.count) || 0, t);
  return String(p.name == null ? '' : p.name);
}

// The names of a waiting item's three buttons, by their data-act. Each begins or ends with the
// button's own visible text, so that a user who says what they see reaches it.
export function answerNames(p, t) {
  const values = { item: itemWords(p, t), sender: String(p.senderName == null ? '' : p.senderName) };
  return { approve: fill(t('acceptItem'), values), trust: fill(t('trustItem'), values), reject: fill(t('rejectItem'), values) };
}

// The announcement of an item that just began to wait: "Rina's phone wants to send: setup.exe".
export function waitingWords(p, t) {
  return String(p.senderName == null ? '' : p.senderName) + t('wantsToSend') + ': ' + itemWords(p, t);
}

// The statuses of a sending row that are news: it waits for the user there, it arrived, it ended
// otherwise. Progress is not (it changes many times a second), nor a pause the user made.
const NEWS = new Set(['pending', 'done', 'error', 'rejected', 'expired', 'cancelled']);

// Where a row stands, as far as announcing goes: its status and note when that is news, else ''.
export function rowNews(job) {
  if (!NEWS.has(job.status)) return '';
  return job.status + (job.note ? ' ' + job.note.k : '');
}

// A row's announcement: its name and its status line as drawn ("plan.pdf: Office — delivered ✓").
export function rowWords(name, line) {
  return name + ': ' + line;
}

// Remembers what each subject (a row, an item, a text being sent) last stood at, so that a view
// drawn again every few seconds announces a change once: said(subject, at) is true only when at
// differs from what the subject stood at before. Only a subject that stands at something ('')
// may be announced, but standing at nothing is remembered too, so a row that goes on sending and
// comes back to "waiting for approval" is news again.
export class Sayings {
  constructor() {
    this.at = new Map();
  }

  said(subject, at) {
    if (this.at.get(subject) === at) return false;
    this.at.set(subject, at);
    return at !== '';
  }

  // Forgets every subject not in keep (items that left the list; one that returns is news again).
  keepOnly(keep) {
    for (const subject of this.at.keys()) if (!keep.has(subject)) this.at.delete(subject);
  }
}

// A short key for a received text, so that its Copy button keeps the user's focus when the list is
// drawn again with newer texts above it: the sender and the text (FNV-1a, 32 bits), and the
// how-manieth text of the same words it is.
export function textKey(x, seen) {
  const s = String(x.senderName == null ? '' : x.senderName) + '\n' + String(x.text == null ? '' : x.text);
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 0x01000193) >>> 0;
  const key = h.toString(36);
  const n = (seen.get(key) || 0) + 1;
  seen.set(key, n);
  return key + '.' + n;
}
