// The status bar: the clock, and the signal, Wi-Fi and battery glyphs.

import {setText} from '../dom.js';
import {statusIcons} from '../symbols.js';

const CLOCK_TICK_MS = 10000;

// time, icons: the status bar's clock and its glyphs' holder.
export function startStatusBar({time, icons}) {
  const tick = () => {
    const now = new Date();
    setText(time, `${now.getHours() % 12 || 12}:${String(now.getMinutes()).padStart(2, '0')}`);
  };
  icons.appendChild(statusIcons());
  tick();
  setInterval(tick, CLOCK_TICK_MS);
}
