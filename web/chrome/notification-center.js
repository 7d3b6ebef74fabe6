// The Notification Center: pulled down from the top edge of the screen (or opened with the
// control there, which the keyboard reaches too), the delivered notifications grouped by
// thread as corvane sends them, newest first. Tapping one opens the app; "Clear" removes all.

import {element, setText, textElement} from '../dom.js';
import {appIcon} from '../symbols.js';
import {LEVEL_LABELS} from './banners.js';

// How far a pull from the top edge must go before the Notification Center comes down.
const PULL_DISTANCE_PX = 40;

// A notification's time as the phone shows it: "now" within a minute, else the clock time.
function timeText(time) {
  if (!Number.isFinite(time)) return '';
  if (Date.now() - time < 60_000) return 'now';
  const at = new Date(time);
  return `${at.getHours() % 12 || 12}:${String(at.getMinutes()).padStart(2, '0')}`;
}

// screen: the phone's screen, where the pull starts and the center is drawn. before: the
// element the center goes in front of. actions: what the user does, for corvane.
export function createNotificationCenter({screen, before, actions}) {
  const pull = element('button', 'nc-pull', {type: 'button', 'data-testid': 'nc-pull',
    'aria-label': 'Notification Center'});
  const layer = element('section', 'nc-layer', {'data-testid': 'notification-center', role: 'dialog',
    'aria-label': 'Notification Center'});
  layer.hidden = true;
  const heading = textElement('h2', 'nc-heading', 'Notification Center');
  const clear = textElement('button', 'nc-clear', 'Clear');
  clear.type = 'button';
  clear.dataset.testid = 'nc-clear';
  clear.addEventListener('click', () => actions.clearNotifications());
  const head = element('div', 'nc-head');
  head.append(heading, clear);
  const list = element('div', 'nc-list', {'data-testid': 'nc-list'});
  const empty = textElement('p', 'nc-empty', 'No Older Notifications');
  const close = element('button', 'nc-close', {type: 'button', 'data-testid': 'nc-close',
    'aria-label': 'Close the Notification Center'});
  close.appendChild(element('span'));
  close.addEventListener('click', () => actions.showNotificationCenter(false));
  layer.append(head, list, empty, close);
  // Escape puts it away wherever the focus is (Clear, once used, is gone from under it).
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !layer.hidden) actions.showNotificationCenter(false);
  });
  screen.insertBefore(layer, before);
  screen.insertBefore(pull, before);

  // A pull down from the top edge, or a click (Enter and Space too) on the control there.
  let pullStart = null;
  pull.addEventListener('pointerdown', (event) => {
    pullStart = event.clientY;
    pull.setPointerCapture(event.pointerId);
  });
  pull.addEventListener('pointermove', (event) => {
    if (pullStart !== null && event.clientY - pullStart > PULL_DISTANCE_PX) {
      pullStart = null;
      actions.showNotificationCenter(true);
    }
  });
  pull.addEventListener('pointerup', () => { pullStart = null; });
  pull.addEventListener('click', () => actions.showNotificationCenter(true));

  function entry(notification, appName) {
    const made = element('button', 'nc-entry', {type: 'button', 'data-testid': 'nc-entry'});
    made.dataset.notificationId = String(notification.notificationId);
    const icon = element('span', 'nc-entry-icon');
    icon.appendChild(appIcon('nc-entry-icon-art'));
    const content = element('span', 'nc-entry-content');
    const row = element('span', 'nc-entry-head');
    const name = typeof notification.appName === 'string' && notification.appName ? notification.appName : appName;
    row.append(textElement('span', 'nc-entry-app', name),
      textElement('span', 'nc-entry-time', timeText(notification.time)));
    content.appendChild(row);
    // Marked as its banner was: a time-sensitive or critical one, through Focus or not.
    const level = LEVEL_LABELS[notification.interruptionLevel] || '';
    if (level) {
      const mark = textElement('span', 'nc-entry-level', level);
      mark.dataset.testid = 'nc-entry-level';
      if (notification.brokeThroughFocus === true) mark.dataset.brokeThroughFocus = 'true';
      content.appendChild(mark);
    }
    const texts = [];
    for (const part of ['title', 'subtitle', 'body']) {
      const value = typeof notification[part] === 'string' ? notification[part] : '';
      if (value) {
        const text = textElement('span', `nc-entry-${part}`, value);
        text.dataset.testid = `nc-entry-${part}`;
        content.appendChild(text);
        texts.push(value);
      }
    }
    made.append(icon, content);
    made.setAttribute('aria-label', [name, level, ...texts].filter(Boolean).join(', '));
    made.addEventListener('click', () => actions.openNotification(notification.notificationId));
    return made;
  }

  let drawnKey = null;  // What the list shows, so that a state that changes nothing else keeps focus.

  // center: {shown, groups: [{threadId, notifications: [...]}]}, newest first.
  return function draw(center, appName) {
    const shown = center?.shown === true;
    const groups = Array.isArray(center?.groups) ? center.groups : [];
    pull.setAttribute('aria-expanded', shown ? 'true' : 'false');
    if (!shown) {
      if (!layer.hidden) {
        layer.hidden = true;
        list.replaceChildren();
        drawnKey = null;
      }
      return;
    }
    const key = JSON.stringify([groups, appName, Math.floor(Date.now() / 60_000)]);
    if (key === drawnKey && !layer.hidden) return;
    drawnKey = key;
    const drawn = [];
    for (const group of groups) {
      const notifications = Array.isArray(group?.notifications) ? group.notifications : [];
      if (notifications.length === 0) continue;
      const box = element('div', 'nc-group', {'data-testid': 'nc-group'});
      if (typeof group.threadId === 'string' && group.threadId) box.dataset.thread = group.threadId;
      box.dataset.count = String(notifications.length);
      for (const notification of notifications) box.appendChild(entry(notification, appName));
      drawn.push(box);
    }
    // The center holds a bounded number of entries, so it is drawn afresh each time.
    list.replaceChildren(...drawn);
    empty.hidden = drawn.length > 0;
    clear.hidden = drawn.length === 0;
    setText(heading, 'Notification Center');
    if (layer.hidden) {
      layer.hidden = false;
      close.focus({preventScroll: true});
    }
  };
}
