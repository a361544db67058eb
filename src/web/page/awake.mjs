// Keeping a phone sending. A phone whose screen goes off suspends the page, and the transfer
// stalls. While anything is queued or under way the page holds a screen wake lock where it may
// (a secure context, such as the page opened on this PC); elsewhere (a visitor's plain-http page,
// or a lock refused) it plays a muted, inline, looping video, which mobile browsers keep the
// screen on for. The video comes from the program (/awake.webm, /awake.mp4): the page's policy
// allows media from its own origin only. Both are let go when the queue has nothing left to send.
import { $, show } from './dom.mjs';

export const awake = { want: false, asking: false, lock: null, video: null, how: '' };

function onPhone() {
  return !!(window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
}

// Runs after every change of a row, so the first call with something to send comes from the
// user's own tap (adding or resuming files), which the video needs to start. want: whether
// anything is to be sent.
export function keepAwake(want) {
  show($('keepOpen'), want && onPhone());
  if (want === awake.want) return;
  awake.want = want;
  if (want) holdAwake(); else letSleep();
}

function holdAwake() {
  if (awake.lock || awake.asking) return;
  if (window.isSecureContext && navigator.wakeLock && typeof navigator.wakeLock.request === 'function') {
    awake.asking = true;
    navigator.wakeLock.request('screen').then(lock => {
      awake.asking = false;
      if (!awake.want) { lock.release().catch(() => {}); return; }
      awake.lock = lock;
      awake.how = 'lock';
      // The system lets the lock go while the page is hidden; it is asked again when seen.
      lock.addEventListener('release', () => { if (awake.lock === lock) awake.lock = null; });
    }, () => {
      awake.asking = false;
      if (awake.want) playAwakeVideo();
    });
    return;
  }
  playAwakeVideo();
}

function playAwakeVideo() {
  let v = awake.video;
  if (!v) {
    v = document.createElement('video');
    v.muted = true;
    v.setAttribute('muted', '');
    v.setAttribute('playsinline', '');  // inline on an iPhone, never full screen
    v.loop = true;
    v.setAttribute('loop', '');
    for (const [src, type] of [['/awake.webm', 'video/webm'], ['/awake.mp4', 'video/mp4']]) {
      const source = document.createElement('source');
      source.src = src;
      source.type = type;
      v.appendChild(source);
    }
    awake.video = v;
  }
  Promise.resolve(v.play()).then(() => { if (awake.want) awake.how = 'video'; }, () => {});
}

function letSleep() {
  awake.how = '';
  if (awake.lock) {
    const lock = awake.lock;
    awake.lock = null;
    lock.release().catch(() => {});
  }
  if (awake.video) awake.video.pause();
}

// Back on screen: the wake lock the system let go is asked for again.
export function wakeAgain() {
  if (!awake.want) return;
  if (awake.video && !awake.lock && awake.how === 'video') playAwakeVideo(); else holdAwake();
}
