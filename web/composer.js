// The composer beside the phone: a push's payload as JSON, started from a template, and its
// headers (push type, priority, collapse id, expiration). corvane judges every change with
// lib/payload's rules (a "check" message, answered by "checked") so that the page, payload
// files and corvane-push agree on what the provider API takes; the page holds no rule of its
// own. A change on a local socket is answered well within a keystroke.

import {setData, setText} from './dom.js';

// The templates, each a payload and the headers it needs.
export const TEMPLATES = {
  alert: {
    label: 'Alert',
    payload: {aps: {alert: {title: 'Hello', body: 'A push from the composer'}}},
  },
  badgeAndSound: {
    label: 'Alert with badge and sound',
    payload: {aps: {alert: {title: 'New message', body: 'You have mail'}, badge: 1, sound: 'default'}},
  },
  localized: {
    label: 'Localized alert',
    payload: {aps: {alert: {'title-loc-key': 'GAME_PLAY_REQUEST_FORMAT', 'loc-key': 'GAME_PLAY_REQUEST_FORMAT',
      'loc-args': ['Jenna', 'Frank']}}},
  },
  background: {
    label: 'Silent background push',
    payload: {aps: {'content-available': 1}, refresh: 'inbox'},
    headers: {pushType: 'background', priority: 5},
  },
  collapsing: {
    label: 'Collapsing update',
    payload: {aps: {alert: {title: 'Score', body: 'Home 2 – 1 Away'}}},
    headers: {collapseId: 'score'},
  },
  passive: {
    label: 'Passive',
    payload: {aps: {alert: {title: 'Daily summary', body: 'Nothing urgent'}, 'interruption-level': 'passive'}},
    headers: {priority: 5},
  },
};

const DEFAULT_HEADERS = {pushType: 'alert', priority: 10, collapseId: '', expiration: ''};

// fields: {template, payload, pushType, priority, collapseId, expiration, status}, the form's
// elements. check(request): asks corvane to judge it (protocol.js). onReady(ready): the text as
// it stands now is judged fit to send (true) or not, or not judged yet (false).
export function createComposer({fields, check: askCheck, onReady = () => {}}) {
  let lastCheckId = 0;

  function headers() {
    return {
      pushType: fields.pushType.value,
      priority: Number(fields.priority.value),
      collapseId: fields.collapseId.value,
    };
  }

  function check() {
    lastCheckId += 1;
    onReady(false);
    setData(fields.status, 'state', 'checking');
    askCheck({id: lastCheckId, payload: fields.payload.value, ...headers()});
  }

  function useTemplate(name) {
    const template = TEMPLATES[name];
    if (!template) return;
    fields.payload.value = JSON.stringify(template.payload, null, 2);
    const chosen = {...DEFAULT_HEADERS, ...template.headers};
    fields.pushType.value = chosen.pushType;
    fields.priority.value = String(chosen.priority);
    fields.collapseId.value = chosen.collapseId;
    fields.expiration.value = chosen.expiration;
    check();
  }

  // message: corvane's "checked" answer. Answers to older text are dropped.
  function checked(message) {
    if (message.id !== lastCheckId) return;
    onReady(message.ok);
    if (message.ok) {
      setData(fields.status, 'state', 'ok');
      setText(fields.status, `Ready to send: ${message.bytes} bytes of 4096.`);
    } else {
      setData(fields.status, 'state', 'problem');
      setText(fields.status, message.problem);
    }
  }

  for (const [name, template] of Object.entries(TEMPLATES)) {
    const option = document.createElement('option');
    option.value = name;
    option.textContent = template.label;
    fields.template.appendChild(option);
  }
  fields.template.addEventListener('change', () => useTemplate(fields.template.value));
  for (const field of [fields.payload, fields.pushType, fields.priority, fields.collapseId, fields.expiration]) {
    field.addEventListener('input', check);
  }

  // A new connection is a new corvane, perhaps with other rules: judge the text again.
  function connected() {
    check();
  }

  // The push as the form holds it, headers and all, for a send.
  function current() {
    return {payload: fields.payload.value, ...headers(), expiration: fields.expiration.value};
  }

  useTemplate(fields.template.value);
  return {checked, connected, current};
}
