// Where files come from: the drop zone (files and whole folders), pasting, and the two pickers. A
// touch screen's zone speaks of choosing, since there is nothing to drag and no Ctrl+V there.
import { $, show, say } from './dom.mjs';
import { filesOfEntries, withPlainFiles } from './entries.mjs';
import { t } from './state.mjs';

let addFiles = () => {};

// Names what a drop could not read; nothing when all of it was read.
function showDropNote(paths) {
  $('dropNote').textContent = paths.length ? t('unreadable') + paths.join(', ') : '';
  show($('dropNote'), paths.length > 0);
  say($('dropNote').textContent);
}

// A touch screen without hover (a phone, a tablet) is one that cannot drag files in nor paste
// them with Ctrl+V.
const TOUCH = '(pointer: coarse) and (hover: none)';
function touchOnly() {
  return typeof matchMedia === 'function' && matchMedia(TOUCH).matches;
}

// The zone's two lines in the words of the screen it is on (the page sets their texts from data-k).
export function chooseWording() {
  const touch = touchOnly();
  $('drop').querySelector('.dropTitle').dataset.k = touch ? 'dropTitleTouch' : 'dropTitle';
  $('drop').querySelector('.dropSub').dataset.k = touch ? 'dropSubTouch' : 'dropSub';
}

// iPhone browsers have no folder picker (no webkitdirectory on a file input): there the folder
// button goes, and the drop zone says that files can be chosen instead.
export function offerFolderPicker() {
  const can = 'webkitdirectory' in document.createElement('input');
  show($('pickFolder'), can);
  show($('noFolderPick'), !can);
}

// add(files, rels, opts): queues files (rels: their paths below a dropped folder; opts.folder:
// they came from a folder, picked or dropped, and are one job even when there is one file);
// hasDest(): whether a destination is chosen, else the user is told to choose one first.
// onWording: the texts to set again when the screen changes between touch and mouse.
export function initDrop(add, hasDest, onWording) {
  addFiles = add;
  if (typeof matchMedia === 'function') {
    const m = matchMedia(TOUCH);
    const changed = () => { chooseWording(); onWording(); };
    if (typeof m.addEventListener === 'function') m.addEventListener('change', changed);
  }
  const drop = $('drop');
  for (const type of ['dragenter', 'dragover']) {
    drop.addEventListener(type, e => { e.preventDefault(); drop.classList.add('over'); });
  }
  for (const type of ['dragleave', 'drop']) {
    drop.addEventListener(type, e => { e.preventDefault(); drop.classList.remove('over'); });
  }
  drop.addEventListener('drop', e => {
    const dt = e.dataTransfer;
    if (!dt) return;
    // The entries must be taken while the event lasts.
    const items = Array.from(dt.items || []).filter(it => it.kind === 'file');
    const entries = items.map(it => (typeof it.webkitGetAsEntry === 'function' ? it.webkitGetAsEntry() : null));
    if (entries.length && entries.every(Boolean)) {
      if (!hasDest()) { alert(t('pickFirst')); return; }
      const plain = Array.from(dt.files || []);
      const unread = [];
      filesOfEntries(entries, unread).then(read => {
        const { found, lost } = withPlainFiles(read, unread, plain);
        showDropNote(lost);
        // Files from below a dropped folder make a job even when there is one; a folder that could
        // not be read beside a loose file leaves that file a row of its own.
        if (found.length) addFiles(found.map(f => f.file), found.map(f => f.rel), { folder: found.some(f => f.rel.includes('/')) });
      });
      return;
    }
    showDropNote([]);
    const files = dt.files;
    if (files && files.length) addFiles(files);
  });
  // Files dropped beside the zone must not make the browser open them and lose the queue.
  for (const type of ['dragover', 'drop']) {
    window.addEventListener(type, e => {
      if (e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files')) e.preventDefault();
    });
  }

  document.addEventListener('paste', e => {
    const cd = e.clipboardData;
    if (!cd) return;
    let files = Array.from(cd.files || []);
    if (!files.length && cd.items) {
      files = Array.from(cd.items).filter(it => it.kind === 'file').map(it => it.getAsFile()).filter(Boolean);
    }
    if (!files.length) return;
    // In the text box a paste is the user's text; single-line fields do not count.
    const focused = document.activeElement;
    if (focused && focused.tagName === 'TEXTAREA') return;
    e.preventDefault();
    addFiles(files);
  });

  $('pickFiles').addEventListener('click', () => $('fileInput').click());
  $('pickFolder').addEventListener('click', () => $('folderInput').click());
  for (const id of ['fileInput', 'folderInput']) {
    $(id).addEventListener('change', e => {
      const input = e.target;
      const files = Array.from(input.files || []);
      input.value = '';  // so the same choice can be made again
      if (files.length) addFiles(files, null, { folder: id === 'folderInput' });
    });
  }
  offerFolderPicker();
}
