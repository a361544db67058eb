// The page as a user sees it once things have come and gone, for the checks that judge the
// whole page (axe-core, forced colours, Lighthouse's benchmark): on the PC a file and a text
// that wait for approval (the file a program), a received text, history entries of a file and a
// text; in a page's queue a delivered row with its digest and a row half sent, held there.
// Everything goes through the program's own routes, as senders and the user would.

const RINA = { senderName: 'Rina\'s phone', senderId: 'dev-rina-phone' };
const TOMAS = { senderName: 'Tomas laptop', senderId: 'dev-tomas-laptop' };

async function call(copy, path, body, bytes) {
  const r = await fetch(copy.url + path, {
    method: 'POST',
    headers: { 'Content-Type': bytes ? 'application/octet-stream' : 'application/json' },
    body: bytes || JSON.stringify(body),
  });
  const text = await r.text();
  if (!r.ok) throw new Error(path + ' answered ' + r.status + ': ' + text);
  return JSON.parse(text);
}

async function pending(copy) {
  return (await (await fetch(copy.url + '/api/pending')).json()).pending;
}

export async function approve(copy, kind, id) {
  await call(copy, '/api/pending/approve', { kind, id, trust: false });
}

// The id of the waiting item that matches (a file's name, or a text's words), once it waits.
export async function waitingId(copy, match, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const p = (await pending(copy)).find(x => x.name === match || x.text === match);
    if (p) return p.id;
    if (Date.now() > end) throw new Error('nothing waits as ' + match);
    await new Promise(r => setTimeout(r, 50));
  }
}

// What arrived already: a text and a file accepted (the file sent whole, so the history holds
// its SHA-256).
export async function fillHistory(copy) {
  await call(copy, '/api/text', { text: 'The door code is 4711, see you at three.', ...TOMAS });
  await approve(copy, 'text', await waitingId(copy, 'The door code is 4711, see you at three.'));
  const body = Buffer.from('Quarterly figures\n'.repeat(500));
  const start = await call(copy, '/api/upload/start', { relPath: 'report.txt', size: body.length, ...TOMAS });
  await approve(copy, 'file', start.id);
  await call(copy, '/api/upload/chunk?id=' + start.id + '&offset=0', null, body);
  await call(copy, '/api/upload/finish?id=' + start.id, {});
}

// What waits for the user: a program file and a text. Waiting items expire after two minutes, so
// a check that runs longer calls this again before each look: what still waits is left as it is
// (a start of the same file answers with the same item).
export async function keepWaiting(copy) {
  const now = await pending(copy);
  if (!now.some(p => p.name === 'setup.exe')) {
    await call(copy, '/api/upload/start', { relPath: 'setup.exe', size: 48000, ...RINA });
  }
  if (!now.some(p => p.kind === 'text' && p.text === 'Meeting moved to room 2')) {
    await call(copy, '/api/text', { text: 'Meeting moved to room 2', ...RINA });
  }
}

// In the page (run in it): chunks from `at` on are held back, so the row sending them stays
// part-way; every other request goes through.
export function holdChunksFrom(at) {
  const real = window.__realFetch || window.fetch.bind(window);
  window.__realFetch = real;
  window.fetch = (url, opts = {}) => {
    const u = String(url);
    if (u.includes('/api/upload/chunk') && Number(new URL(u, location.href).searchParams.get('offset')) >= at) {
      return new Promise(() => {});
    }
    return real(url, opts);
  };
}

export const HALF_SENT = { name: 'film.mov', size: 6 * 1024 * 1024, heldAt: 4 * 1024 * 1024 };
export const DELIVERED = { name: 'notes.txt', size: 1200 };
