// The ring/silent switch on the phone's side. Its position is the phone's own (corvane keeps
// it); on silent the phone plays no tones but for critical alerts.

import {element} from '../dom.js';

// frame: the phone's frame, where the switch sits. actions: what the user does, for corvane.
export function createRingSwitch({frame, actions}) {
  const toggle = element('button', 'ring-switch', {type: 'button', role: 'switch',
    'data-testid': 'ring-switch', 'aria-label': 'Silent mode', 'aria-checked': 'false'});
  toggle.addEventListener('click', () => {
    actions.ringSwitch(toggle.getAttribute('aria-checked') !== 'true');
  });
  frame.appendChild(toggle);
  return function draw(silent) {
    const value = silent === true ? 'true' : 'false';
    if (toggle.getAttribute('aria-checked') !== value) toggle.setAttribute('aria-checked', value);
  };
}
