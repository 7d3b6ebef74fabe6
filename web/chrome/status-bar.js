// The status bar: the clock, the moon while Focus is on, and the signal, Wi-Fi and battery
// glyphs.

import {element, setText} from '../dom.js';
import {statusIcons, symbol} from '../symbols.js';

const CLOCK_TICK_MS = 10000;

// time, icons: the status bar's clock and its glyphs' holder. Returns the drawing of Focus.
export function startStatusBar({time, icons}) {
  const tick = () => {
    const now = new Date();
    setText(time, `${now.getHours() % 12 || 12}:${String(now.getMinutes()).padStart(2, '0')}`);
  };
  icons.appendChild(statusIcons());
  // The moon goes beside the clock, the two together on the bar's left.
  const lead = element('span', 'status-lead');
  const moon = element('span', 'status-focus', {'data-testid': 'status-focus'});
  moon.appendChild(symbol('moon.fill'));
  moon.hidden = true;
  time.replaceWith(lead);
  lead.append(time, moon);
  tick();
  setInterval(tick, CLOCK_TICK_MS);
  // focusOn: the state's focus.
  return function drawFocus(focusOn) {
    moon.hidden = focusOn !== true;
  };
}
