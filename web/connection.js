// The WebSocket to corvane, which carries the messages of protocol.js: corvane sends the whole
// phone state after every change; the page sends what the user does. The socket reconnects by
// itself with a growing delay when it drops. The page counts as connected once the first
// message of a socket has come: that is corvane's state, which the page then takes as it is.
// corvane also serves the page with its latest state inside, so that the first frame need not
// wait for the socket.

const RECONNECT_FIRST_MS = 250;
const RECONNECT_MAX_MS = 5000;

// url: the socket's address. initialText: the message the page was served with, if any.
// onText(text): a message arrived. onState(name, text): the connection is now 'connected'
// (called just before the first message's onText) or 'disconnected', with a note for the user.
export function createConnection({url, initialText, onText, onState}) {
  let socket = null;
  let retryMs = RECONNECT_FIRST_MS;
  let retryTimer = null;

  // message: one of protocol.js's, as an object.
  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  // Opens the socket, then hands on the page's own message while the socket opens. The page
  // does not count as connected for it: the app may have moved on since it was served.
  function connect() {
    open();
    if (initialText) onText(initialText);
  }

  function open() {
    retryTimer = null;
    let opened;
    try {
      opened = new WebSocket(url);
    } catch (error) {
      scheduleReconnect();
      return;
    }
    socket = opened;
    let heard = false;
    opened.addEventListener('open', () => {
      retryMs = RECONNECT_FIRST_MS;
    });
    opened.addEventListener('message', (event) => {
      if (!heard) {
        heard = true;
        onState('connected', 'connected');
      }
      onText(event.data);
    });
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
    retryTimer = setTimeout(open, delay);
  }

  return {send, connect};
}
