// The home screen: the app's icon (which opens it) with its badge, and a dock of placeholder
// apps.

import {element, setData, setText} from '../dom.js';
import {appIcon} from '../symbols.js';

// grid, dock: the home screen's icon grid and dock. actions: what the user does, for corvane.
export function createHomeScreen({grid, dock, actions}) {
  // badge: the number on the icon; none below 1.
  return function draw(appName, badge) {
    let icon = grid.querySelector('[data-testid="home-icon"]');
    if (!icon) {
      icon = element('button', 'app-icon', {type: 'button', 'data-testid': 'home-icon'});
      const art = element('span', 'app-icon-frame');
      art.append(appIcon('app-icon-art'), element('span', 'app-icon-badge', {'data-testid': 'home-badge'}));
      icon.append(art, element('span', 'app-icon-label'));
      icon.addEventListener('click', () => actions.openApp());
      grid.appendChild(icon);
      for (const [color, glyph] of [['#34c759', 'phone'], ['#1a8cff', 'safari'], ['#30d158', 'messages'],
        ['#ff2d55', 'music']]) {
        const placeholder = element('span', `dock-icon dock-${glyph}`);
        placeholder.style.background = color;
        dock.appendChild(placeholder);
      }
    }
    const count = Number.isSafeInteger(badge) && badge > 0 ? badge : 0;
    const badgeElement = icon.querySelector('.app-icon-badge');
    setText(badgeElement, count ? String(count) : '');
    badgeElement.hidden = count === 0;
    setData(icon, 'badge', count || null);
    setText(icon.querySelector('.app-icon-label'), appName);
    const label = count ? `${appName}, ${count} notification${count === 1 ? '' : 's'}` : appName;
    if (icon.getAttribute('aria-label') !== label) icon.setAttribute('aria-label', label);
  };
}
