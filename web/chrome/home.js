// The home screen: the app's icon (which opens it) and a dock of placeholder apps.

import {element, setText} from '../dom.js';
import {appIcon} from '../symbols.js';

// grid, dock: the home screen's icon grid and dock. actions: what the user does, for corvane.
export function createHomeScreen({grid, dock, actions}) {
  return function draw(appName) {
    let icon = grid.querySelector('[data-testid="home-icon"]');
    if (!icon) {
      icon = element('button', 'app-icon', {type: 'button', 'data-testid': 'home-icon'});
      icon.append(appIcon('app-icon-art'), element('span', 'app-icon-label'));
      icon.addEventListener('click', () => actions.openApp());
      grid.appendChild(icon);
      for (const [color, glyph] of [['#34c759', 'phone'], ['#1a8cff', 'safari'], ['#30d158', 'messages'],
        ['#ff2d55', 'music']]) {
        const placeholder = element('span', `dock-icon dock-${glyph}`);
        placeholder.style.background = color;
        dock.appendChild(placeholder);
      }
    }
    setText(icon.querySelector('.app-icon-label'), appName);
    icon.setAttribute('aria-label', appName);
  };
}
