// The WebSocket to corvane: sends JSON, hands each text received on, and reconnects by itself
// with a growing delay when the socket drops.

const RECONNECT_FIRST_MS = 250;
const RECONNECT_MAX_MS = 5000;

// url: the socket's address. onText(text): a message arrived. onState(name, text): the
// connection is now 'connected' or 'disconnected', with a note for the user.
export function createConnection({url, onText, onState}) {
  let socket = null;
  let retryMs = RECONNECT_FIRST_MS;
  let retryTimer = null;

  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  function connect() {
    retryTimer = null;
    let opened;
    try {
      opened = new WebSocket(url);
    } catch (error) {
      scheduleReconnect();
      return;
    }
    socket = opened;
    opened.addEventListener('open', () => {
      retryMs = RECONNECT_FIRST_MS;
      onState('connected', 'connected');
    });
    opened.addEventListener('message', (event) => onText(event.data));
    opened.addEventListener('close', () => {
      if (socket !== opened) return;
      socket = null;
      scheduleReconnect();
    });
  }

  function scheduleReconnect() {
    if (retryTimer) return;
    const delay = retryMs;
    retryMs = Math.min(retryMs * 2, RECONNECT_MAX_MS);
    onState('disconnected', `disconnected — retrying in ${Math.max(1, Math.round(delay / 1000))} s`);
    retryTimer = setTimeout(connect, delay);
  }

  return {send, connect};
}
