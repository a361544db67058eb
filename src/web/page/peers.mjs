// The destination view: this PC's name and addresses with their QR code, the PCs found on the
// network as cards to choose from (the serving PC first on a visitor's page), and an address
// typed by hand.
import { $, setHTML, show, copyText, selectText, say } from './dom.mjs';
import { esc, nameHTML } from './format.mjs';
import { state, t } from './state.mjs';

export async function loadPeers() {
  let d;
  try { d = await (await fetch('/api/peers')).json(); } catch (e) { return; }
  if (!d || !d.self || typeof d.self !== 'object') return;
  const self = d.self;
  const peers = Array.isArray(d.peers) ? d.peers : [];
  if (!state.myName && self.name) state.myName = String(self.name);

  const port = location.port || '80';
  // With encrypted connections on, phones are given the https address (the page on the PC
  // itself stays at http://localhost).
  const scheme = location.protocol === 'https:' || self.https === true ? 'https://' : 'http://';
  const addrs = (Array.isArray(self.ips) ? self.ips : []).map(ip => scheme + ip + ':' + port);
  state.firstAddr = addrs.length ? addrs[0] : location.origin;

  let line = esc(t('thisPC')) + '<b>' + nameHTML(self.name) + '</b>';
  if (addrs.length) {
    line += ' · ' + esc(t('addr')) + addrs.map(a => '<b class="a">' + esc(a) + '</b>').join(' &nbsp; ');
  }
  if (state.isLocal && typeof self.fingerprint === 'string') line += ' · SHA-256 <code>' + esc(self.fingerprint) + '</code>';
  setHTML($('addrText'), line);
  show($('selfNameWarn'), self.sameName === true);
  showQR(state.isLocal && addrs.length ? addrs[0] : '');

  const cards = peerCards(self, peers, state.infoKnown && !state.isLocal ? location : null);
  setHTML($('peers'), peersHTML(cards, state.dest, t));

  // Which destination is obvious is known once "/api/info" has answered.
  if (!state.dest && state.infoKnown) {
    const pick = obviousCard(cards, peers.length);
    if (pick) {
      state.dest = { name: pick.name, base: pick.base };
      loadPeers();
    }
  }
}

// The cards to choose from. A page opened from another device lists the PC that served it
// first, from the address the page was loaded from (served: the page's location; null on the
// PC itself or before "/api/info" has answered): the phone that just opened OFFICE's address
// can send to OFFICE without typing that address again.
export function peerCards(self, peers, served) {
  const cards = [];
  if (served) {
    cards.push({ name: String(self.name == null ? '' : self.name), base: served.origin, addr: served.host,
      version: self.version, self: true, marks: marksOf(self) });
  }
  for (const p of peers) {
    cards.push({ name: String(p.name), base: 'http://' + p.ip + ':' + p.port, addr: p.ip + ':' + p.port, version: p.version,
      marks: marksOf(p) });
  }
  return cards;
}

// The warnings a card carries, as keys of the language tables: the server marks an id heard from
// a second address, a name that looks like another PC's (or this PC's), and a name that mixes
// alphabets as look-alikes do.
function marksOf(p) {
  return [['sameId', 'sameIdWarn'], ['sameName', 'sameNameWarn'], ['mixedScripts', 'mixedWarn']]
    .filter(([key]) => p[key] === true).map(([, k]) => k);
}

// The serving PC is the obvious destination of its visitors; on the PC itself, a single
// other PC on the network is. None otherwise. A card heard on the network whose name may not be
// what it says is never chosen for the user: they click it themselves. The serving PC's card is
// chosen even when another PC claims its name: it is the address this page was loaded from,
// whatever the others announce (and the other card carries the mark).
export function obviousCard(cards, peerCount) {
  if (cards.length && cards[0].self) return cards[0];
  return peerCount === 1 && !cards[0].marks.length ? cards[0] : null;
}

// The list's markup, the chosen card marked; with no card, the reasons a PC may be missing. The
// cards are a group of radio buttons (one destination of several): the chosen one is checked and
// is the one Tab reaches (the first card while none is), the arrow keys go through the others. A
// card is named by its name and badge apart ("Office, this PC"), and described by its address
// and its warnings.
export function peersHTML(cards, dest, t) {
  if (!cards.length) return '<div class="empty">' + esc(t('noPeers')) + '</div>' + noPeersHelp(t);
  const chosen = cards.findIndex(c => dest && dest.base === c.base);
  return '<div role="radiogroup" aria-label="' + esc(t('step1')) + '">' + cards.map((c, i) => {
    const on = i === chosen;
    const id = 'peer' + i;
    const name = c.self ? c.name + ', ' + t('servingPC') : c.name;
    return '<div class="peer' + (on ? ' sel' : '') + '" role="radio" aria-checked="' + on + '" tabindex="' +
      (i === Math.max(0, chosen) ? 0 : -1) + '" aria-label="' + esc(name) + '" aria-describedby="' + id + '-ip' +
      (c.marks.length ? ' ' + id + '-marks' : '') + '" data-name="' + esc(c.name) +
      '" data-base="' + esc(c.base) + '"><span class="dot"></span><div><div class="nm">' + nameHTML(c.name) +
      (c.self ? '<span class="mark">' + esc(t('servingPC')) + '</span>' : '') +
      '</div><div class="ip" id="' + id + '-ip">' + esc(c.addr) + (c.version ? ' · v' + esc(c.version) : '') + '</div>' +
      (c.marks.length ? '<div id="' + id + '-marks">' + c.marks.map(k => '<div class="caution ' + k + '">' + esc(t(k)) + '</div>').join('') + '</div>' : '') +
      '</div></div>';
  }).join('') + '</div>';
}

// What usually keeps a PC out of the list, and the way around it.
function noPeersHelp(t) {
  const why = ['whyNotRunning', 'whyFirewall', 'whyIsolation', 'whyOtherNet', 'whyManual'];
  return '<div class="why" data-why>' + esc(t('noPeersWhy')) + '<ul>' +
    why.map(k => '<li>' + esc(t(k)) + '</li>').join('') + '</ul></div>';
}

// The QR code of the address a phone should open, beside the address line, a button that shows it
// large. The address is part of the image's address, so a new address fetches a new code.
function showQR(addr) {
  const img = $('qrImg');
  $('qrBtn').setAttribute('aria-label', t('qrOpen'));
  $('qrBig').setAttribute('aria-label', t('qrHint'));
  show($('qrBtn'), !!addr);
  if (!addr) { show($('qrBig'), false); return; }
  const src = '/qr.svg?for=' + encodeURIComponent(addr);
  if (img.getAttribute('src') !== src) {
    img.src = src;
    $('qrBigImg').src = src;
  }
  img.alt = img.title = t('qrHint');
  $('qrBigImg').alt = t('qrHint');
  $('qrBigAddr').textContent = addr;
}

// The card chosen keeps the focus: the list drawn again gives it back to the same card.
function pickPeer(card) {
  state.dest = { name: card.dataset.name, base: card.dataset.base };
  loadPeers();
}

// The arrow keys move through the cards as through radio buttons: to the next or the one before
// (round), Home and End to the first and the last, choosing the card they land on.
const STEPS = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };
function stepTo(card, key) {
  const all = [...$('peers').querySelectorAll('.peer')];
  const at = all.indexOf(card);
  const to = key === 'Home' ? 0 : key === 'End' ? all.length - 1 : (at + STEPS[key] + all.length) % all.length;
  return all[to];
}

// The large code is a view over the page, holding the focus while it is shown: a click, Escape,
// Enter or Space closes it and gives the focus back to the code's button (Enter and Space open it,
// as any button).
function initQR() {
  const big = $('qrBig');
  const close = () => {
    show(big, false);
    $('qrBtn').focus();
  };
  $('qrBtn').addEventListener('click', () => {
    show(big, true);
    big.focus();
  });
  big.addEventListener('click', close);
  big.addEventListener('keydown', e => {
    if (e.key === 'Escape' || e.key === 'Enter' || e.key === ' ') { e.preventDefault(); close(); }
    else if (e.key === 'Tab') e.preventDefault();
  });
}

export function initPeers() {
  initQR();

  $('peers').addEventListener('click', e => {
    const card = e.target.closest('.peer');
    if (card) pickPeer(card);
  });
  $('peers').addEventListener('keydown', e => {
    const card = e.target.closest('.peer');
    if (!card) return;
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); pickPeer(card); return; }
    if (e.key in STEPS || e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      const to = stepTo(card, e.key);
      to.focus();
      pickPeer(to);
    }
  });

  $('manualBtn').addEventListener('click', () => {
    let a = $('manualIp').value.trim();
    if (!a) return;
    a = a.replace(/^https?:\/\//, '').replace(/\/$/, '');
    if (!a.includes(':')) a += ':8765';
    state.dest = { name: a, base: 'http://' + a };
    alert(t('destSelected') + a + t('nowPick'));
  });
  $('manualIp').addEventListener('keydown', e => {
    if (e.key === 'Enter') $('manualBtn').click();
  });

  // A click always answers: "Copied", or the address selected and the user told to copy it. Before
  // "/api/peers" has answered, the address is the page's own.
  let copyAddrTimer = 0;
  $('copyAddr').addEventListener('click', () => {
    const btn = $('copyAddr');
    const addr = state.firstAddr || location.origin;
    copyText(addr).then(ok => {
      if (!ok) {
        const shown = [...$('addrText').querySelectorAll('b.a')].find(b => b.textContent === addr);
        selectText(shown || $('addrText'));
      }
      btn.textContent = t(ok ? 'copied' : 'copyManual');
      say(btn.textContent);
      clearTimeout(copyAddrTimer);
      // Time to read the longer text too.
      copyAddrTimer = setTimeout(() => { btn.textContent = t('copyAddr'); }, ok ? 1500 : 6000);
    });
  });
}
