// The app's notifications as the platform lists them, in stacks: drawn in the Notification
// Center, and by any other screen that shows the same list. corvane sends the stacks already
// grouped and ordered (host/phone/NotificationStacks); this module only draws them. A stack of
// one is its notification; folded, a stack is its newest notification with the edges of the
// cards beneath and "N more notifications", and tapping it expands it; expanded, every
// notification is drawn under the app's name, "Show Less" and the stack's clear control, and
// tapping one opens the app. Every control is a button, so Tab reaches it and Enter presses it.

import {element, textElement} from '../dom.js';
import {appIcon, symbol} from '../symbols.js';
import {LEVEL_LABELS} from './banners.js';

// The most card edges a folded stack shows beneath its top.
const MAX_EDGES = 2;

// A notification's time as the phone shows it: "now" within a minute, else the clock time.
function timeText(time) {
  if (!Number.isFinite(time)) return '';
  if (Date.now() - time < 60_000) return 'now';
  const at = new Date(time);
  return `${at.getHours() % 12 || 12}:${String(at.getMinutes()).padStart(2, '0')}`;
}

function moreText(count) {
  return count === 1 ? '1 more notification' : `${count} more notifications`;
}

// One notification's card: its app, time, title, subtitle and body; `more`, the line under a
// folded stack's top. Returns the button and the texts it shows, for its accessible name.
function card(notification, appName, more) {
  const made = element('button', 'nl-entry', {type: 'button', 'data-testid': 'nc-entry'});
  made.dataset.notificationId = String(notification.notificationId);
  const icon = element('span', 'nl-entry-icon');
  icon.appendChild(appIcon('nl-entry-icon-art'));
  const content = element('span', 'nl-entry-content');
  const row = element('span', 'nl-entry-head');
  const name = typeof notification.appName === 'string' && notification.appName ? notification.appName : appName;
  row.append(textElement('span', 'nl-entry-app', name),
    textElement('span', 'nl-entry-time', timeText(notification.time)));
  content.appendChild(row);
  const texts = [name];
  // Marked as its banner was: a time-sensitive or critical one, through Focus or not.
  const level = LEVEL_LABELS[notification.interruptionLevel] || '';
  if (level) {
    const mark = textElement('span', 'nl-entry-level', level);
    mark.dataset.testid = 'nc-entry-level';
    if (notification.brokeThroughFocus === true) mark.dataset.brokeThroughFocus = 'true';
    content.appendChild(mark);
    texts.push(level);
  }
  for (const part of ['title', 'subtitle', 'body']) {
    const value = typeof notification[part] === 'string' ? notification[part] : '';
    if (value) {
      const text = textElement('span', `nl-entry-${part}`, value);
      text.dataset.testid = `nc-entry-${part}`;
      content.appendChild(text);
      texts.push(value);
    }
  }
  if (more) {
    const line = textElement('span', 'nl-entry-more', more);
    line.dataset.testid = 'nc-stack-more';
    content.appendChild(line);
    texts.push(more);
  }
  made.append(icon, content);
  made.setAttribute('aria-label', texts.join(', '));
  return made;
}

function control(className, testid, label) {
  return element('button', className, {type: 'button', 'data-testid': testid, 'aria-label': label});
}

// The element of a stack that the keyboard's focus sits on, named so that a redraw puts the
// focus back: on the same control, or on the one that took its place (the folded top and
// "Show Less" stand for each other).
const FOCUS_SUBSTITUTES = {top: 'less', less: 'top'};

function focusName(kind, key) {
  return JSON.stringify([kind, key]);
}

// A key for what `stacks` draw, so that a caller can skip drawing the same list again: the
// times read "now" for a minute only.
function notificationListKey(stacks, appName) {
  return JSON.stringify([stacks, appName, Math.floor(Date.now() / 60_000)]);
}

// container: the element the list is drawn in (its children are replaced). stacks:
// [{threadId, expanded, notifications: [...]}], newest first, as corvane sends them. handlers:
// {appName (for a notification that names no app), open(notificationId), expand(threadId),
// fold(threadId), clear(threadId)}. Returns how many stacks it drew.
function renderNotificationList(container, stacks, {appName, open, expand, fold, clear}) {
  const focused = container.contains(document.activeElement) ? document.activeElement.dataset.focus : undefined;
  const drawn = [];
  for (const stack of Array.isArray(stacks) ? stacks : []) {
    const notifications = Array.isArray(stack?.notifications) ? stack.notifications : [];
    if (notifications.length === 0) continue;
    const threadId = typeof stack.threadId === 'string' ? stack.threadId : '';
    const expanded = stack.expanded === true && notifications.length > 1;
    const box = element('div', 'nl-stack', {'data-testid': 'nc-stack'});
    if (threadId) box.dataset.thread = threadId;
    box.dataset.count = String(notifications.length);
    box.dataset.expanded = String(expanded);
    const entry = (notification) => {
      const made = card(notification, appName);
      made.dataset.focus = focusName('entry', notification.notificationId);
      made.addEventListener('click', () => open(notification.notificationId));
      return made;
    };
    if (notifications.length === 1) {
      box.appendChild(entry(notifications[0]));
    } else if (!expanded) {
      const others = notifications.length - 1;
      const top = card(notifications[0], appName, moreText(others));
      top.classList.add('nl-stack-top');
      top.setAttribute('aria-expanded', 'false');
      top.dataset.focus = focusName('top', threadId);
      top.addEventListener('click', () => expand(threadId));
      const edges = element('span', 'nl-edges', {'aria-hidden': 'true'});
      for (let edge = 0; edge < Math.min(others, MAX_EDGES); edge++) edges.appendChild(element('span', 'nl-edge'));
      box.append(top, edges);
    } else {
      const head = element('div', 'nl-stack-head');
      const less = control('nl-button nl-show-less', 'nc-show-less', 'Show Less');
      less.textContent = 'Show Less';
      less.setAttribute('aria-expanded', 'true');
      less.dataset.focus = focusName('less', threadId);
      less.addEventListener('click', () => fold(threadId));
      const clearStack = control('nl-button nl-stack-clear', 'nc-stack-clear',
        `Clear these ${notifications.length} notifications`);
      clearStack.appendChild(symbol('xmark'));
      clearStack.dataset.focus = focusName('clear', threadId);
      clearStack.addEventListener('click', () => clear(threadId));
      head.append(textElement('span', 'nl-stack-app', appName), less, clearStack);
      box.appendChild(head);
      for (const notification of notifications) box.appendChild(entry(notification));
    }
    drawn.push(box);
  }
  // The list holds a bounded number of notifications, so it is drawn afresh each time.
  container.replaceChildren(...drawn);
  if (focused !== undefined) {
    const [kind, key] = JSON.parse(focused);
    const focusable = [...container.querySelectorAll('[data-focus]')];
    const target = [kind, FOCUS_SUBSTITUTES[kind]].filter(Boolean)
      .map((name) => focusable.find((made) => made.dataset.focus === focusName(name, key)))
      .find(Boolean);
    target?.focus({preventScroll: true});
  }
  return drawn.length;
}

// The list drawn in `container` for a part of the phone, redrawn only when what it shows
// changes, so that a state that changes nothing else keeps the focus. actions: what the user
// does, for corvane (the stacks' expand, fold and clear). open(notificationId): an entry tapped.
// draw(stacks, appName) returns how many stacks it drew, or null when the list stands as drawn;
// empty() takes the list away.
export function createNotificationList(container, actions, open) {
  const handlers = {
    open,
    expand: (threadId) => actions.expandStack(threadId),
    fold: (threadId) => actions.foldStack(threadId),
    clear: (threadId) => actions.clearStack(threadId),
  };
  let drawnKey = null;
  return {
    draw(stacks, appName) {
      const key = notificationListKey(stacks, appName);
      if (key === drawnKey) return null;
      drawnKey = key;
      return renderNotificationList(container, stacks, {appName, ...handlers});
    },
    empty() {
      if (drawnKey === null) return;
      container.replaceChildren();
      drawnKey = null;
    },
  };
}
