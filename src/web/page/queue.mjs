// The queue view: one row per file or job this page sends, newest on top, with its status,
// progress, buttons and, once delivered, the proof that it arrived whole; "Resume all" for
// stopped rows. A job's row carries its counts and one bar, and its files on demand, drawn only
// where they are seen. Rows are drawn at most once per frame, however often their jobs change:
// a job of 5,000 small files changes some 10,000 times. What a row comes to (waiting for approval,
// delivered, an end of another kind) is said once to a screen reader; a row whose buttons change
// under the focus keeps it (the button in that place, else the row).
import { $, setHTML, show, say } from './dom.mjs';
import { Sayings, rowNews, rowWords } from './speech.mjs';
import { VirtualList } from './vlist.mjs';
import { esc, fmtSize, fmtSizeIn, fmtCount, fmtFiles, fmtETA, fill, fillHTML, digestMark, nameHTML } from './format.mjs';
import { DONE, SENDING, jobPct, fileView } from './jobstate.mjs';
import { stalled } from './sender.mjs';
import { t } from './state.mjs';

let sender = null;

// What a row shows for its job: the status line, the buttons, the line below them and the bar's
// width in per cent. Markup: everything from outside is escaped.
export function rowParts(job, t) {
  const size = job.file.size;
  const pct = size === 0 ? 100 : Math.min(100, Math.round(job.offset / size * 100));
  const to = nameHTML(job.destName);
  let line;
  switch (job.status) {
    case 'waiting': line = to + esc(t('waiting')); break;
    case 'pending': line = to + esc(t('waitApproval')); break;
    case 'uploading': {
      line = to + esc(t('sending')) + pct + '% · ' + esc(fmtSize(job.offset)) + ' / ' + esc(fmtSize(size));
      if (job.speed !== 0) line += ' · ' + esc(fmtSize(job.speed)) + '/s';
      const eta = job.speed > 0 ? fmtETA((size - job.offset) / job.speed, t) : '';
      if (eta) line += ' · ' + esc(eta);
      break;
    }
    case 'paused': line = esc(t('paused')) + pct + '%' + esc(t('paused2')); break;
    case 'done': line = to + esc(t('done')); break;
    case 'error': line = errorLine(job, to, t); break;
    default: line = esc(t(job.status));  // rejected, expired, cancelled
  }
  const st = job.status;
  const note = job.note ? job.note.k : '';
  const acts = buttonsOf(job, t);
  // Below the status: how a resumed file stands, and the proof that a delivered one is whole.
  let below = '';
  if (st === 'uploading' && note === 'resumingFrom') below = esc(t('resumingFrom')) + job.note.pct + '%';
  else if (st === 'uploading' && (note === 'checking' || note === 'startingOver')) below = esc(t(note));
  else if (st === 'done' && job.verified) below = digestMark(job.verified, true, t);
  return { line, acts, below, pct };
}

// Pause, Resume (or Send again) and Cancel, as the row's status allows.
function buttonsOf(job, t) {
  const st = job.status;
  const note = job.note ? job.note.k : '';
  let acts = '';
  if (st === 'uploading') acts += '<button type="button" class="small ghost" data-act="pause">' + esc(t('pause')) + '</button>';
  if (st === 'error' && note === 'fileDiffers') {
    acts += '<button type="button" class="small" data-act="again">' + esc(t('sendAgain')) + '</button>';
  } else if (['paused', 'error', 'rejected', 'expired'].includes(st)) {
    acts += '<button type="button" class="small" data-act="resume">' + esc(t('resume')) + '</button>';
  }
  if (['waiting', 'pending', 'uploading', 'paused'].includes(st)) {
    acts += '<button type="button" class="small danger" data-act="cancel">' + esc(t('cancel')) + '</button>';
  }
  return acts;
}

// What a job's row shows: its name (the folder's, or "N files"), the status line with its counts
// ("340 of 1,000 files · 0.7 of 2.1 GB"), the buttons (with the files' list toggle), the line
// below and the bar. open: its files are shown.
export function jobRowParts(job, t, open = false) {
  const pct = job.status === 'cancelled' ? 0 : jobPct(job);
  const to = nameHTML(job.destName);
  const size = fmtSize(job.total);
  const counts = fillHTML(t('jobCounts'), { done: fmtCount(job.done), count: fmtCount(job.count),
    sent: esc(fmtSizeIn(job.sent, job.total)), size: esc(size) });
  let line;
  switch (job.status) {
    case 'waiting': line = to + esc(t('waiting')); break;
    case 'pending': line = to + esc(t('waitApproval')); break;
    case 'uploading': {
      line = to + esc(t('sending')) + pct + '% · ' + counts;
      if (job.speed !== 0) line += ' · ' + esc(fmtSize(job.speed)) + '/s';
      const eta = job.speed > 0 ? fmtETA((job.total - job.sent) / job.speed, t) : '';
      if (eta) line += ' · ' + esc(eta);
      break;
    }
    case 'paused':
      line = esc(t('paused')) + pct + '%' + esc(t('paused2')) + ' · ' +
        fillHTML(t('jobOf'), { done: fmtCount(job.done), count: fmtCount(job.count) });
      break;
    case 'done': line = to + esc(t('done')) + ' · ' + esc(fmtFiles(job.count, t)) + ' · ' + esc(size); break;
    case 'error': line = errorLine(job, to, t); break;
    default: line = esc(t(job.status));  // rejected, expired, cancelled
  }
  const acts = buttonsOf(job, t) + '<button type="button" class="small ghost" data-act="files" aria-expanded="' +
    open + '">' + esc(t(open ? 'hideFiles' : 'showFiles')) + '</button>';
  const below = job.status === 'done' && job.verified === job.count ? esc(t('allVerified')) : '';
  return { name: job.name ? nameHTML(job.name) : esc(fmtFiles(job.count, t)), line, acts, below, pct, size };
}

// One file of a job in its list: its path, its size and where it stands.
export function jobFileHTML(job, i) {
  const f = fileView(job, i);
  const where = f.state === DONE ? '✓' : f.state === SENDING || f.held > 0
    ? (f.size ? Math.min(100, Math.floor(f.held / f.size * 100)) : 0) + '%' : '';
  return '<div class="vrow" role="listitem"><span class="vname">' + nameHTML(f.rel) + '</span><span class="vsize">' +
    esc(fmtSize(f.size)) + '</span><span class="vstate">' + where + '</span></div>';
}

// Rows waiting to be drawn, at the next frame; a hidden page (no frames) draws at most every
// 250 ms, so its rows are right when it is seen again. A row whose status or note changed is
// drawn at once: that happens a few times in a row's life, and its buttons must be right when
// the user reaches for them.
const dirty = new Set();
let frame = 0, timer = 0;
const drawnAs = new WeakMap();  // job -> its status and note when last drawn

export function renderJob(job) {
  const as = job.status + ' ' + (job.note ? job.note.k : '');
  if (drawnAs.get(job) !== as) {
    drawnAs.set(job, as);
    dirty.delete(job);
    drawJob(job);
    show($('queueBar'), sender.jobs.some(stalled));
    return;
  }
  dirty.add(job);
  if (!frame) frame = requestAnimationFrame(flush);
  if (!timer) timer = setTimeout(flush, 250);
}

function flush() {
  if (frame) cancelAnimationFrame(frame);
  if (timer) clearTimeout(timer);
  frame = timer = 0;
  for (const job of dirty) drawJob(job);
  dirty.clear();
}

function drawJob(job) {
  if (job.kind === 'job') return drawJobRow(job);
  if (!job.el) {
    job.el = document.createElement('div');
    job.el.className = 'row job';
    job.el.innerHTML = '<div class="line"><div class="grow"><div class="name"></div><div class="meta"></div>' +
      '<div class="note"></div></div><div class="acts"></div></div><div class="bar"><i></i></div>';
    job.el.querySelector('.name').textContent = job.rel;
    $('queue').prepend(job.el);  // newest on top
  }
  const { line, acts, below, pct } = rowParts(job, t);
  setHTML(job.el.querySelector('.meta'), line);
  setHTML(job.el.querySelector('.note'), below);
  setHTML(job.el.querySelector('.acts'), acts, () => job.el);
  job.el.querySelector('.bar > i').style.width = pct + '%';
  sayNews(job, job.rel);
}

// The row's news, once: its name and its status line as drawn, in the page's language.
const news = new Sayings();
function sayNews(job, name) {
  if (news.said(job, rowNews(job))) say(rowWords(name, job.el.querySelector('.meta').textContent));
}

// The files' lists open, by job.
const lists = new Map();

function drawJobRow(job) {
  if (!job.el) {
    job.el = document.createElement('div');
    job.el.className = 'row job many';
    job.el.innerHTML = '<div class="line"><div class="grow"><div class="name"></div><div class="meta"></div>' +
      '<div class="note"></div></div><div class="acts"></div></div><div class="bar"><i></i></div>';
    $('queue').prepend(job.el);
  }
  const list = lists.get(job);
  const parts = jobRowParts(job, t, !!list);
  setHTML(job.el.querySelector('.name'), parts.name);
  setHTML(job.el.querySelector('.meta'), parts.line);
  setHTML(job.el.querySelector('.note'), parts.below);
  setHTML(job.el.querySelector('.acts'), parts.acts, () => job.el);
  job.el.querySelector('.bar > i').style.width = parts.pct + '%';
  sayNews(job, job.el.querySelector('.name').textContent);
  if (list) {
    list.setLabel(fill(t('filesOf'), { name: job.name || fmtFiles(job.count, t) }));
    list.refresh();
  }
}

function toggleFiles(job) {
  const open = lists.get(job);
  if (open) {
    open.close();
    lists.delete(job);
  } else {
    const list = new VirtualList({ count: job.count, rowHTML: i => jobFileHTML(job, i), label: '' });
    lists.set(job, list);
    job.el.appendChild(list.el);
  }
  drawJob(job);
}

// The status line of a row in "error": what went wrong where the page knows it, else the
// general text. A finish without an answer is no error yet: the file may be there.
function errorLine(job, to, t) {
  const note = job.note ? job.note.k : '';
  if (note === 'finishLost') return to + esc(t('finishLost'));
  if (['chunkFailed', 'fileDiffers', 'tooManyFiles', 'noRoomThere'].includes(note)) return esc(t(note));
  return esc(t('error'));
}

// Every row drawn again (the language changed).
export function renderAll() {
  sender.jobs.forEach(drawJob);
}

// A click, a tap, Enter or Space on the 8 digits of a digest (a button) shows the rest, and hides
// it again.
function toggleDigest(e) {
  const mark = e.target && e.target.closest ? e.target.closest('.sha') : null;
  if (!mark) return;
  mark.setAttribute('aria-expanded', String(mark.classList.toggle('open')));
}

export function initQueue(theSender) {
  sender = theSender;
  document.addEventListener('click', toggleDigest);
  $('resumeAll').addEventListener('click', () => sender.resumeAll());
  $('queue').addEventListener('click', e => {
    const btn = e.target.closest('button[data-act]');
    if (!btn) return;
    const row = btn.closest('.job');
    const job = sender.jobs.find(j => j.el === row);
    if (!job) return;
    const act = btn.dataset.act;
    if (act === 'pause') sender.pause(job);
    else if (act === 'resume' || act === 'again') sender.resume(job);
    else if (act === 'cancel') sender.cancel(job);
    else if (act === 'files') toggleFiles(job);
  });
}
