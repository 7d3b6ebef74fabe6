// The messages between the page and corvane, defined once (host/README.md, "Browser messages";
// corvane reads and writes them in host/phone/PageMessages and HostMessages). Every part of the
// page sends through pageMessages(); none builds a message of its own.

// The types of corvane's messages to the page.
export const HOST_MESSAGE = Object.freeze({
  phone: 'phone',
  refused: 'refused',
  checked: 'checked',
  sent: 'sent',
  recent: 'recent',
  inspector: 'inspector',
});

// The page's messages to corvane, one function each, handing the message to send(message).
export function pageMessages(send) {
  return Object.freeze({
    // What the user does to the phone.
    setText: (id, text) => send({type: 'setText', id, text}),
    tap: (id) => send({type: 'tap', id}),
    answerAlert: (allow) => send({type: 'alert', allow}),
    home: () => send({type: 'home'}),
    openApp: () => send({type: 'openApp'}),
    tapBanner: (id) => send({type: 'tapBanner', id}),
    allowNotifications: (allowed) => send({type: 'settings', notificationsAllowed: allowed}),
    showNotificationCenter: (shown) => send({type: 'notificationCenter', shown}),
    openNotification: (id) => send({type: 'openNotification', id}),
    clearNotifications: () => send({type: 'clearNotifications'}),
    // A stack of the Notification Center, named by its thread id ('' for the app's own).
    expandStack: (threadId) => send({type: 'expandStack', threadId}),
    foldStack: (threadId) => send({type: 'foldStack', threadId}),
    clearStack: (threadId) => send({type: 'clearStack', threadId}),
    ringSwitch: (silent) => send({type: 'ringSwitch', silent}),
    sideButton: () => send({type: 'sideButton'}),
    unlock: () => send({type: 'unlock'}),
    touchLockScreen: () => send({type: 'lockScreenTouched'}),
    openLockScreenNotification: (id) => send({type: 'openLockScreenNotification', id}),
    removeApp: () => send({type: 'removeApp'}),
    installApp: () => send({type: 'installApp'}),
    focus: (on) => send({type: 'focus', on}),
    showControlCenter: (shown) => send({type: 'controlCenter', shown}),
    allowCriticalAlerts: (allowed) => send({type: 'criticalAlerts', allowed}),
    // The composer's requests, each numbered by the page; the answer carries the number back.
    check: ({id, payload, pushType, priority, collapseId}) =>
      send({type: 'check', id, payload, pushType, priority, collapseId}),
    send: ({id, payload, pushType, priority, collapseId, expiration}) =>
      send({type: 'send', id, payload, pushType, priority, collapseId, expiration}),
    sendFile: ({id, name, text}) => send({type: 'sendFile', id, name, text}),
  });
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
  if (message.type === HOST_MESSAGE.phone && message.phone && typeof message.phone === 'object') {
    return {phone: message.phone};
  }
  if (message.type === HOST_MESSAGE.refused && typeof message.id === 'string' &&
      typeof message.message === 'string') {
    const refused = {id: message.id, message: message.message};
    if (typeof message.text === 'string') refused.text = message.text;
    return {refused};
  }
  if (message.type === HOST_MESSAGE.inspector && Array.isArray(message.records)) {
    return {inspector: {full: message.full === true, records: message.records}};
  }
  if (message.type === HOST_MESSAGE.checked && typeof message.ok === 'boolean') {
    return {checked: {id: message.id, ok: message.ok, bytes: message.bytes, problem: String(message.problem ?? '')}};
  }
  if (message.type === HOST_MESSAGE.sent && typeof message.ok === 'boolean') {
    return {sent: message};
  }
  if (message.type === HOST_MESSAGE.recent && Array.isArray(message.recent)) {
    return {recent: message.recent.filter((push) => push && typeof push.payload === 'string')};
  }
  return null;
}
