// A list of delivered notifications as corvane groups them (by thread, newest first), drawn the
// one way both the Notification Center and the lock screen show it: each entry with the app's
// icon and name, its time, title, subtitle and body; tapping one hands its id on.

import {element, textElement} from '../dom.js';
import {appIcon} from '../symbols.js';

// A notification's time as the phone shows it: "now" within a minute, else the clock time.
function timeText(time) {
  if (!Number.isFinite(time)) return '';
  if (Date.now() - time < 60_000) return 'now';
  const at = new Date(time);
  return `${at.getHours() % 12 || 12}:${String(at.getMinutes()).padStart(2, '0')}`;
}

function entry(notification, {appName, open}) {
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
  made.setAttribute('aria-label', [name, ...texts].join(', '));
  made.addEventListener('click', () => open(notification.notificationId));
  return made;
}

// A key for what `items` draw, so that a caller can skip drawing the same list again (and keep
// the focus in it): the times read "now" for a minute only.
export function notificationListKey(items, appName) {
  return JSON.stringify([items, appName, Math.floor(Date.now() / 60_000)]);
}

// Draws `items` ([{threadId, notifications: [...]}], newest first) into `container`, afresh:
// the lists hold a bounded number of entries. handlers: open(notificationId) for a tapped
// entry, and appName for an entry that names no app. Returns how many groups it drew.
export function renderNotificationList(container, items, handlers) {
  const drawn = [];
  for (const group of Array.isArray(items) ? items : []) {
    const notifications = Array.isArray(group?.notifications) ? group.notifications : [];
    if (notifications.length === 0) continue;
    const box = element('div', 'nc-group', {'data-testid': 'nc-group'});
    if (typeof group.threadId === 'string' && group.threadId) box.dataset.thread = group.threadId;
    box.dataset.count = String(notifications.length);
    for (const notification of notifications) box.appendChild(entry(notification, handlers));
    drawn.push(box);
  }
  container.replaceChildren(...drawn);
  return drawn.length;
}
