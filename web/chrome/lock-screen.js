// The lock screen, over whatever screen the phone was locked on: dark (the screen off), or lit
// with the time and date, the notifications that came since the last unlock (drawn as the
// Notification Center draws its list) and the bar to swipe up at the bottom. Tapping an entry
// unlocks into the app; swiping the bar up (or clicking it, or Enter on it) unlocks to where
// the phone was. A touch of the lit screen keeps it lit a while longer. corvane decides all of
// it; this module draws the state's lockScreen and says what the user did.

import {element, setData, setText, textElement} from '../dom.js';
import {createNotificationList} from './notification-list.js';
import {onPull} from './pull.js';

const CLOCK_TICK_MS = 10000;

// screen: the phone's screen, which the lock screen covers. actions: what the user does, for
// corvane. onLocked: called when the phone locks (a menu left open is put away).
export function createLockScreen({screen, actions, onLocked}) {
  const layer = element('section', 'lock-screen', {'data-testid': 'lock-screen', 'aria-label': 'Lock Screen'});
  layer.hidden = true;
  const time = element('p', 'lock-time', {'data-testid': 'lock-time'});
  const date = element('p', 'lock-date', {'data-testid': 'lock-date'});
  const list = element('div', 'lock-list', {'data-testid': 'lock-list'});
  const unlock = element('button', 'lock-unlock', {type: 'button', 'data-testid': 'lock-unlock',
    'aria-label': 'Swipe up to unlock'});
  unlock.append(textElement('span', 'lock-unlock-text', 'Swipe up to unlock'), element('span', 'lock-unlock-bar'));
  layer.append(date, time, list, unlock);
  screen.appendChild(layer);

  let look = null;  // 'dark', 'lit', or null when unlocked.
  layer.addEventListener('pointerdown', () => {
    if (look === 'lit') actions.touchLockScreen();
  });
  layer.addEventListener('keydown', () => {
    if (look === 'lit') actions.touchLockScreen();
  });

  // The bar swiped up, or clicked (Enter and Space too).
  onPull(unlock, 'up', () => actions.unlock());

  function tick() {
    const now = new Date();
    setText(time, `${now.getHours() % 12 || 12}:${String(now.getMinutes()).padStart(2, '0')}`);
    setText(date, now.toLocaleDateString('en-US', {weekday: 'long', month: 'long', day: 'numeric'}));
  }
  setInterval(() => { if (look === 'lit') tick(); }, CLOCK_TICK_MS);

  const entries = createNotificationList(list, actions, (id) => actions.openLockScreenNotification(id));

  // lockScreen: {locked, lit, stacks: [{threadId, expanded, notifications: [...]}]}, newest first.
  return function draw(lockScreen, appName) {
    const locked = lockScreen?.locked === true;
    const next = !locked ? null : lockScreen.lit === true ? 'lit' : 'dark';
    if (next !== look) {
      if (next && !look) onLocked?.();
      look = next;
      layer.hidden = !locked;
      setData(layer, 'look', look);
      setData(screen, 'lock', look);
      // What the lock screen covers takes no focus or input.
      for (const child of screen.children) {
        if (child !== layer) child.inert = locked;
      }
    }
    if (look !== 'lit') {
      entries.empty();
      return;
    }
    tick();
    entries.draw(Array.isArray(lockScreen.stacks) ? lockScreen.stacks : [], appName);
  };
}
