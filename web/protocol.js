// The messages between this page and corvane (host/README.md, "Browser messages"): corvane
// sends the whole phone state after every change; the page sends what the user does.

// The phone state a message from corvane carries, or null for anything else.
export function phoneOf(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch (error) {
    return null;
  }
  if (message && message.type === 'phone' && message.phone && typeof message.phone === 'object') {
    return message.phone;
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
