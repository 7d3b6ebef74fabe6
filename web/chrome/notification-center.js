// The Notification Center: pulled down from the top edge of the screen (or opened with the
// control there, which the keyboard reaches too), the delivered notifications in the stacks
// corvane sends, newest first (drawn by notification-list.js). "Clear" removes all.

import {element, setText, textElement} from '../dom.js';
import {createNotificationList} from './notification-list.js';
import {onPull} from './pull.js';
import {createLayerClose} from './pulled-layer.js';

// screen: the phone's screen, where the pull starts and the center is drawn. before: the
// element the center goes in front of. actions: what the user does, for corvane.
export function createNotificationCenter({screen, before, actions}) {
  const pull = element('button', 'pull-edge nc-pull', {type: 'button', 'data-testid': 'nc-pull',
    'aria-label': 'Notification Center'});
  const layer = element('section', 'pulled-layer nc-layer', {'data-testid': 'notification-center', role: 'dialog',
    'aria-label': 'Notification Center'});
  layer.hidden = true;
  const heading = textElement('h2', 'nc-heading', 'Notification Center');
  const clear = textElement('button', 'nl-button nc-clear', 'Clear');
  clear.type = 'button';
  clear.dataset.testid = 'nc-clear';
  clear.addEventListener('click', () => actions.clearNotifications());
  const head = element('div', 'nc-head');
  head.append(heading, clear);
  const list = element('div', 'nc-list', {'data-testid': 'nc-list'});
  const empty = textElement('p', 'nc-empty', 'No Older Notifications');
  // Clear, once used, is gone from under the focus: Escape still puts the center away.
  const close = createLayerClose({layer, className: 'nc-close', testid: 'nc-close',
    label: 'Close the Notification Center', close: () => actions.showNotificationCenter(false)});
  layer.append(head, list, empty, close);
  screen.insertBefore(layer, before);
  screen.insertBefore(pull, before);

  onPull(pull, 'down', () => actions.showNotificationCenter(true));

  const entries = createNotificationList(list, actions, (id) => actions.openNotification(id));

  // center: {shown, stacks: [{threadId, expanded, notifications: [...]}]}, newest first.
  return function draw(center, appName) {
    const shown = center?.shown === true;
    const stacks = Array.isArray(center?.stacks) ? center.stacks : [];
    pull.setAttribute('aria-expanded', shown ? 'true' : 'false');
    if (!shown) {
      layer.hidden = true;
      entries.empty();
      return;
    }
    const drawn = entries.draw(stacks, appName);
    if (drawn === null) return;
    empty.hidden = drawn > 0;
    clear.hidden = drawn === 0;
    setText(heading, 'Notification Center');
    if (layer.hidden) {
      layer.hidden = false;
      close.focus({preventScroll: true});
    }
  };
}
