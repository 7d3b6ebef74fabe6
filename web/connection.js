// The WebSocket to corvane, and the messages on it (host/README.md, "Browser messages"):
// corvane sends the whole phone state after every change; the page sends what the user does.
// The socket reconnects by itself with a growing delay when it drops. The page counts as
// connected once the first message of a socket has come: that is corvane's state, which the
// page then takes as it is. corvane also serves the page with its latest state inside, so that
// the first frame need not wait for the socket.

const RECONNECT_FIRST_MS = 250;
const RECONNECT_MAX_MS = 5000;

// url: the socket's address. initialText: the message the page was served with, if any.
// onText(text): a message arrived. onState(name, text): the connection is now 'connected'
// (called just before the first message's onText) or 'disconnected', with a note for the user.
export function createConnection({url, initialText, onText, onState}) {
  let socket = null;
  let retryMs = RECONNECT_FIRST_MS;
  let retryTimer = null;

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

// A message from corvane as {phone} (the phone state), {refused: {id, message, text}} (a
// text field update the app did not take; text, when given, is what the app holds), or
// {checked: {id, ok, bytes, problem}} (the composer's payload judged), {sent} (a push sent
// from the page answered), {recent: [push, …]} (the pushes sent lately), {inspector: {full,
// records}} (pushes aimed at the phone and their fates), or null for anything else.
export function messageOf(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch (error) {
    return null;
  }
  if (!message || typeof message !== 'object') return null;
  if (message.type === 'phone' && message.phone && typeof message.phone === 'object') {
    return {phone: message.phone};
  }
  if (message.type === 'refused' && typeof message.id === 'string' &&
      typeof message.message === 'string') {
    const refused = {id: message.id, message: message.message};
    if (typeof message.text === 'string') refused.text = message.text;
    return {refused};
  }
  if (message.type === 'inspector' && Array.isArray(message.records)) {
    return {inspector: {full: message.full === true, records: message.records}};
  }
  if (message.type === 'checked' && typeof message.ok === 'boolean') {
    return {checked: {id: message.id, ok: message.ok, bytes: message.bytes, problem: String(message.problem ?? '')}};
  }
  if (message.type === 'sent' && typeof message.ok === 'boolean') {
    return {sent: message};
  }
  if (message.type === 'recent' && Array.isArray(message.recent)) {
    return {recent: message.recent.filter((push) => push && typeof push.payload === 'string')};
  }
  return null;
}

// What the user can do, each as the message that tells corvane.
export function phoneActions(send) {
  return {
    setText: (id, text) => send({type: 'setText', id, text}),
    tap: (id) => send({type: 'tap', id}),
    answerAlert: (allow) => send({type: 'alert', allow}),
    home: () => send({type: 'home'}),
    openApp: () => send({type: 'openApp'}),
    tapBanner: (id) => send({type: 'tapBanner', id}),
    allowNotifications: (allowed) => send({type: 'settings', notificationsAllowed: allowed}),
  };
}
