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

export const getComposition = () => get('/api/composition');
export const setInput = (patch, port, value) =>
  send('PUT', `/api/inputs/${encodeURIComponent(patch)}/${encodeURIComponent(port)}`, value);
export const setTransport = (change) => send('PUT', '/api/transport', change);
export const save = (file) => send('POST', '/api/save', file ? { file } : {});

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

// The stream of frames and state messages; reconnects after a pause when
// the connection drops.
export function openStream({ onFrame, onState, onStatus }) {
  let socket = null;
  const connect = () => {
    socket = new WebSocket(`ws://${location.host}/api/stream?token=${encodeURIComponent(token)}`);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      socket.send(JSON.stringify({ ack: 0 }));  // paced by acknowledgements from the start
      onStatus(true);
    };
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') onState(JSON.parse(event.data));
      else onFrame(event.data);
    };
    socket.onclose = () => {
      onStatus(false);
      setTimeout(connect, 1000);
    };
  };
  connect();
  return { send: (change) => socket && socket.readyState === WebSocket.OPEN && socket.send(JSON.stringify(change)) };
}
