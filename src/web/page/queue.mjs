// The queue view: one row per file this page sends, newest on top, with its status, progress,
// buttons and, once delivered, the proof that it arrived whole; "Resume all" for stopped rows.
import { $, setHTML, show } from './dom.mjs';
import { esc, fmtSize, fmtETA, digestMark, nameHTML } from './format.mjs';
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
  // Below the status: how a resumed file stands, and the proof that a delivered one is whole.
  let below = '';
  if (st === 'uploading' && note === 'resumingFrom') below = esc(t('resumingFrom')) + job.note.pct + '%';
  else if (st === 'uploading' && (note === 'checking' || note === 'startingOver')) below = esc(t(note));
  else if (st === 'done' && job.verified) below = digestMark(job.verified, true, t);
  return { line, acts, below, pct };
}

export function renderJob(job) {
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
  setHTML(job.el.querySelector('.acts'), acts);
  job.el.querySelector('.bar > i').style.width = pct + '%';
  show($('queueBar'), sender.jobs.some(stalled));
}

// The status line of a row in "error": what went wrong where the page knows it, else the
// general text. A finish without an answer is no error yet: the file may be there.
function errorLine(job, to, t) {
  const note = job.note ? job.note.k : '';
  if (note === 'finishLost') return to + esc(t('finishLost'));
  if (note === 'chunkFailed' || note === 'fileDiffers') return esc(t(note));
  return esc(t('error'));
}

// Every row drawn again (the language changed).
export function renderAll() {
  sender.jobs.forEach(renderJob);
}

// A click, a tap or Enter on the 8 digits of a digest shows the rest, and hides it again.
function toggleDigest(e) {
  const mark = e.target && e.target.closest ? e.target.closest('.sha') : null;
  if (!mark || (e.type === 'keydown' && e.key !== 'Enter')) return;
  mark.classList.toggle('open');
}

export function initQueue(theSender) {
  sender = theSender;
  document.addEventListener('click', toggleDigest);
  document.addEventListener('keydown', toggleDigest);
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
  });
}
