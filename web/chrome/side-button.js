// The side button on the phone's right: it locks the phone (the screen goes dark); on a locked
// phone it lights the dark screen (the lock screen) or turns the lit one off. corvane decides
// which; the button only says it was pressed.

import {element} from '../dom.js';

// frame: the phone's frame, where the button sits. actions: what the user does, for corvane.
export function createSideButton({frame, actions}) {
  const button = element('button', 'side-button-lock', {type: 'button', 'data-testid': 'side-button',
    'aria-label': 'Side button: lock'});
  button.addEventListener('click', () => actions.sideButton());
  frame.appendChild(button);
  // lockScreen: the state's {locked, lit}; the label says what a press does now.
  return function draw(lockScreen) {
    const locked = lockScreen?.locked === true;
    const label = !locked ? 'Side button: lock'
      : lockScreen.lit === true ? 'Side button: turn the screen off' : 'Side button: wake';
    if (button.getAttribute('aria-label') !== label) button.setAttribute('aria-label', label);
  };
}
