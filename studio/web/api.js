// The studio's interface, as the page uses it. The session cookie carries
// the token, so requests name only what they want.

async function answer(response) {
  const type = response.headers.get('Content-Type') || '';
  const body = type.startsWith('application/json') ? await response.json() : await response.text();
  if (!response.ok) {
    const message = typeof body === 'object' && body && body.error ? body.error : String(body).trim();
    throw new Error(message || `${response.status} ${response.statusText}`);
  }
  return body;
}

const send = (method, path, value) =>
  fetch(path, { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) }).then(answer);

export const getComposition = () => fetch('/api/composition').then(answer);
export const setInput = (patch, port, value) =>
  send('PUT', `/api/inputs/${encodeURIComponent(patch)}/${encodeURIComponent(port)}`, value);
export const setTransport = (change) => send('PUT', '/api/transport', change);
export const save = (file) => send('POST', '/api/save', file ? { file } : {});
export const exportUrl = (format, output, view, time) =>
  `/api/export?${new URLSearchParams({ format, output, view, time: String(time) })}`;

// The stream of frames and state messages; reconnects after a pause when
// the connection drops.
export function openStream({ onFrame, onState, onStatus }) {
  let socket = null;
  const connect = () => {
    socket = new WebSocket(`ws://${location.host}/api/stream`);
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
