// The Control Center: pulled down from the top-right edge of the screen (or opened with the
// control there, which the keyboard reaches too), holding the Focus switch (Do Not Disturb).
// Whether it is down and whether Focus is on are corvane's; the page draws them.

import {element, setText, textElement} from '../dom.js';
import {symbol} from '../symbols.js';
import {onPull} from './pull.js';
import {createLayerClose} from './pulled-layer.js';

// screen: the phone's screen, where the pull starts and the center is drawn. before: the
// element the center goes in front of. actions: what the user does, for corvane.
export function createControlCenter({screen, before, actions}) {
  const pull = element('button', 'pull-edge cc-pull', {type: 'button', 'data-testid': 'cc-pull',
    'aria-label': 'Control Center'});
  const layer = element('section', 'pulled-layer cc-layer', {'data-testid': 'control-center', role: 'dialog',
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
  const close = createLayerClose({layer, testid: 'cc-close',
    label: 'Close the Control Center', close: () => actions.showControlCenter(false)});
  const grid = element('div', 'cc-grid');
  grid.appendChild(focus);
  layer.append(grid, close);
  screen.insertBefore(layer, before);
  screen.insertBefore(pull, before);

  onPull(pull, 'down', () => actions.showControlCenter(true));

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
