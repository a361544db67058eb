// The requests the page makes, and the shape their failures take.

// A POST; a body, when there is one, goes as JSON. headers, when given, go with it.
export function post(url, body, headers) {
  const opts = { method: 'POST' };
  if (body !== undefined) {
    opts.headers = { 'Content-Type': 'application/json' };
    opts.body = JSON.stringify(body);
  }
  if (headers) opts.headers = { ...opts.headers, ...headers };
  return fetch(url, opts);
}

// GET and parse; throws on a failed request, a refusal or a reply that is not JSON.
export async function getJSON(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error('HTTP ' + r.status);
  return r.json();
}

// A GET of a route this PC's page alone may use: its JSON, or null when the request failed or
// was refused (the next poll asks again).
export async function getLocal(url) {
  try {
    const r = await fetch(url);
    if (!r.ok) return null;
    return await r.json();
  } catch (e) {
    return null;
  }
}

// The page is on the PC that refused, so "is Velquora running there" says nothing: the server's
// own reason does ("bad device name", "could not create receive folder", "could not save
// settings: …"). t gives the page's texts.
export async function refusalText(r, t) {
  let reason = '';
  try {
    const d = await r.json();
    if (d && typeof d.error === 'string') reason = d.error;
  } catch (e) { /* no JSON: the general text */ }
  return reason ? t('notSaved') + ' ' + reason : t('error');
}
