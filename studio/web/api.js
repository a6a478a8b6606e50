// The studio's interface, as the page uses it.
//
// The token comes in the address the studio printed. It is taken from there
// at once, dropped from the address bar and kept in this tab's session
// storage (which only pages of this origin, port included, can read), and
// sent with every request: as an Authorization header on calls, and in the
// stream's URL, since a browser's WebSocket cannot send headers. No cookie
// carries it: browsers send a host's cookies to all of its ports.

const TOKEN_KEY = 'quor-studio-token';

function takeToken() {
  const params = new URLSearchParams(location.search);
  const given = params.get('token');
  if (given !== null) {
    sessionStorage.setItem(TOKEN_KEY, given);
    params.delete('token');
    const rest = params.toString();
    history.replaceState(history.state, '', location.pathname + (rest ? `?${rest}` : '') + location.hash);
  }
  return sessionStorage.getItem(TOKEN_KEY) || '';
}

const token = takeToken();
const authorised = (headers = {}) => ({ ...headers, Authorization: `Bearer ${token}` });

async function answer(response) {
  const type = response.headers.get('Content-Type') || '';
  const body = type.startsWith('application/json') ? await response.json() : await response.text();
  if (!response.ok) {
    const message = typeof body === 'object' && body && body.error ? body.error : String(body).trim();
    throw new Error(message || `${response.status} ${response.statusText}`);
  }
  return body;
}

const get = (path) => fetch(path, { headers: authorised() }).then(answer);
const send = (method, path, value) =>
  fetch(path, {
    method,
    headers: authorised({ 'Content-Type': 'application/json' }),
    body: JSON.stringify(value),
  }).then(answer);

// The inline macro whose inside the edits below change (they send
// ?macro=NAME), or null for the composition itself. The page sets it for the
// length of each edit, as it was when the person made the edit.
let inside = null;
export const editInside = (macro) => { inside = macro || null; };
const scoped = (path) => (inside === null ? path : `${path}?macro=${encodeURIComponent(inside)}`);

export const getComposition = () => get('/api/composition');
export const setInput = (patch, port, value) =>
  send('PUT', scoped(`/api/inputs/${encodeURIComponent(patch)}/${encodeURIComponent(port)}`), value);
export const setTransport = (change) => send('PUT', '/api/transport', change);
export const save = (file) => send('POST', '/api/save', file ? { file } : {});
export const getState = () => get('/api/state');
// What this tab's stream previews: {patch, port} or null for nothing (see preview.js).
export const setPreview = (stream, which) =>
  send('PUT', '/api/preview', which ? { stream, patch: which.patch, port: which.port } : { stream, patch: null });

// Editing: every call changes the composition document on the studio, which
// answers a refusal with the message `quor run` gives for the same file.
const patchPath = (name) => `/api/patches/${encodeURIComponent(name)}`;
export const getClasses = () => get('/api/classes');
export const getDocument = () => get('/api/document');
export const putDocument = (document) => send('PUT', '/api/document', document);
// A change as the studio's edits answer it ({"at", "was", "now"} steps),
// made only where each place holds what the step says it was.
export const changeDocument = (change) => send('PATCH', '/api/document', { change });
export const addPatch = (patch) => send('POST', scoped('/api/patches'), patch);
export const changePatch = (name, change) => send('PUT', scoped(patchPath(name)), change);
export const removePatch = (name) => send('DELETE', scoped(patchPath(name)), {});
export const addWire = (from, to) => send('POST', scoped('/api/wires'), { from, to });
export const removeWire = (to) => send('DELETE', scoped('/api/wires'), { to });
export const setOutputs = (outputs) => send('PUT', scoped('/api/outputs'), { outputs });
export const setPlaces = (places) => send('PUT', scoped('/api/places'), places);
// Comments on the canvas: {text, at, size, colour}; a change may carry
// "places", patches moved with the comment in the same edit. The
// composition's own canvas only, never a macro's inside.
const commentPath = (name) => `/api/comments/${encodeURIComponent(name)}`;
export const addComment = (comment) => send('POST', '/api/comments', comment);
export const changeComment = (name, change) => send('PUT', commentPath(name), change);
export const removeComment = (name) => send('DELETE', commentPath(name), {});
// The inputs published, name -> "patch.port".
export const setPublishedInputs = (inputs) => send('PUT', scoped('/api/published-inputs'), { inputs });
// Macros: the named patches grouped into one use of a new inline macro, a
// use expanded back in place, a macro's inside ({name} or {file}).
export const group = (patches) => send('POST', scoped('/api/group'), { patches });
export const expand = (patch) => send('POST', scoped('/api/expand'), { patch });
export const renameMacroPort = (macro, port, name) =>
  send('PUT', `/api/macros/${encodeURIComponent(macro)}/ports/${encodeURIComponent(port)}`, { name });
export const openFile = (file) => send('POST', '/api/open', { file });
export const getMacro = (which) => get(`/api/macro?${new URLSearchParams(which)}`);
// After the file changed on disk under unsaved edits: 'disk' reads it again, 'mine' keeps the edits.
export const resolveDiskChange = (keep) => send('POST', '/api/disk-change', { keep });
// A draft kept when the file was opened: 'draft' restores it, 'file' drops it.
export const resolveDraft = (keep) => send('POST', '/api/draft', { keep });

// Fetches an export and hands it to the browser as a download, under the
// name the studio gives it.
export async function download(format, output, view, time) {
  const params = new URLSearchParams({ format, output, view, time: String(time) });
  const response = await fetch(`/api/export?${params}`, { headers: authorised() });
  if (!response.ok) await answer(response);
  const disposition = response.headers.get('Content-Disposition') || '';
  const named = /filename="([^"]*)"/.exec(disposition);
  const url = URL.createObjectURL(await response.blob());
  const a = document.createElement('a');
  a.href = url;
  a.download = named ? named[1] : `export.${format}`;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Why a stream could not be had: a browser tells a page nothing about a
// refused WebSocket, so a plain request asks the studio whether it is there.
async function whyClosed() {
  try {
    const response = await fetch('/api/state', { headers: authorised() });
    if (response.ok) return 'refused';
    return response.status === 403 ? 'forbidden' : 'refused';
  } catch {
    return 'stopped';
  }
}

// The stream of frames and state messages; reconnects after a pause when
// the connection drops, waiting longer after each failure. onStatus gets
// 'live', or why not: 'refused' (the studio is up but turned the stream
// down, as when too many pages are open), 'reconnecting' (it was open and
// closed), 'forbidden' (the token is not taken) or 'stopped' (nothing
// answers).
export function openStream({ onFrame, onState, onStatus }) {
  let socket = null, failures = 0;
  const connect = () => {
    socket = new WebSocket(`ws://${location.host}/api/stream?token=${encodeURIComponent(token)}`);
    socket.binaryType = 'arraybuffer';
    let opened = false;
    socket.onopen = () => {
      opened = true;
      failures = 0;
      socket.send(JSON.stringify({ ack: 0 }));  // paced by acknowledgements from the start
      onStatus('live');
    };
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') onState(JSON.parse(event.data));
      else onFrame(event.data);
    };
    socket.onclose = async () => {
      // A stream that was open and closes is looked for again at once; only
      // one that never opened counts as refused.
      const probed = await whyClosed();
      const why = opened && probed === 'refused' ? 'reconnecting' : probed;
      if (!opened) ++failures;
      const wait = Math.min(1000 * 2 ** Math.min(failures, 4), 15000);
      onStatus(why, wait);
      setTimeout(connect, opened ? 500 : wait);
    };
  };
  connect();
  return { send: (change) => socket && socket.readyState === WebSocket.OPEN && socket.send(JSON.stringify(change)) };
}
