// The Control Center: pulled down from the top-right edge of the screen (or opened with the
// control there, which the keyboard reaches too), holding the Focus switch (Do Not Disturb).
// Whether it is down and whether Focus is on are corvane's; the page draws them.

import {element, setText, textElement} from '../dom.js';
import {symbol} from '../symbols.js';

// How far a pull from the top-right edge must go before the Control Center comes down.
const PULL_DISTANCE_PX = 40;

// screen: the phone's screen, where the pull starts and the center is drawn. before: the
// element the center goes in front of. actions: what the user does, for corvane.
export function createControlCenter({screen, before, actions}) {
  const pull = element('button', 'cc-pull', {type: 'button', 'data-testid': 'cc-pull',
    'aria-label': 'Control Center'});
  const layer = element('section', 'cc-layer', {'data-testid': 'control-center', role: 'dialog',
    'aria-label': 'Control Center'});
  layer.hidden = true;
  const focus = element('button', 'cc-tile cc-focus', {type: 'button', role: 'switch',
    'data-testid': 'focus-switch', 'aria-checked': 'false', 'aria-labelledby': 'cc-focus-title'});
  const icon = element('span', 'cc-focus-icon');
  icon.appendChild(symbol('moon.fill'));
  const title = textElement('span', 'cc-focus-title', 'Do Not Disturb');
  title.id = 'cc-focus-title';
  const state = textElement('span', 'cc-focus-state', 'Off');
  const label = element('span', 'cc-focus-label');
  label.append(textElement('span', 'cc-focus-kind', 'Focus'), title, state);
  focus.append(icon, label);
  focus.addEventListener('click', () => actions.focus(focus.getAttribute('aria-checked') !== 'true'));
  const close = element('button', 'cc-close', {type: 'button', 'data-testid': 'cc-close',
    'aria-label': 'Close the Control Center'});
  close.appendChild(element('span'));
  close.addEventListener('click', () => actions.showControlCenter(false));
  const grid = element('div', 'cc-grid');
  grid.appendChild(focus);
  layer.append(grid, close);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !layer.hidden) actions.showControlCenter(false);
  });
  screen.insertBefore(layer, before);
  screen.insertBefore(pull, before);

  // A pull down from the top-right edge, or a click (Enter and Space too) on the control there.
  let pullStart = null;
  pull.addEventListener('pointerdown', (event) => {
    pullStart = event.clientY;
    pull.setPointerCapture(event.pointerId);
  });
  pull.addEventListener('pointermove', (event) => {
    if (pullStart !== null && event.clientY - pullStart > PULL_DISTANCE_PX) {
      pullStart = null;
      actions.showControlCenter(true);
    }
  });
  pull.addEventListener('pointerup', () => { pullStart = null; });
  pull.addEventListener('click', () => actions.showControlCenter(true));

  // center: {shown}. focusOn: whether Focus is on.
  return function draw(center, focusOn) {
    const shown = center?.shown === true;
    const on = focusOn === true ? 'true' : 'false';
    if (focus.getAttribute('aria-checked') !== on) focus.setAttribute('aria-checked', on);
    setText(state, focusOn === true ? 'On' : 'Off');
    pull.setAttribute('aria-expanded', shown ? 'true' : 'false');
    if (shown === !layer.hidden) return;
    layer.hidden = !shown;
    if (shown) focus.focus({preventScroll: true});
  };
}
