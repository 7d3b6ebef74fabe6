// The home screen: the app's icon (which opens it, and whose menu removes the app) with its
// badge, and a dock of placeholder apps.

import {element, setData, setText} from '../dom.js';
import {appIcon} from '../symbols.js';

// The icon's menu, in the view tree's form the context menus draw.
const ICON_MENU = [{id: 'remove-app', destructive: true,
  children: [{kind: 'Text', text: 'Remove App'}, {kind: 'Image', systemImage: 'minus.circle'}]}];

// grid, dock: the home screen's icon grid and dock. actions: what the user does, for corvane.
// contextMenus: the menus that open on touch and hold or right-click (../context-menu.js).
export function createHomeScreen({grid, dock, actions, contextMenus}) {
  let menuRecord = null;

  // badge: the number on the icon; none below 1. installed: false while the app is removed,
  // which leaves no icon.
  return function draw(appName, badge, installed = true) {
    let icon = grid.querySelector('[data-testid="home-icon"]');
    if (!icon) {
      icon = element('button', 'app-icon', {type: 'button', 'data-testid': 'home-icon', 'aria-haspopup': 'menu'});
      const art = element('span', 'app-icon-frame');
      art.append(appIcon('app-icon-art'), element('span', 'app-icon-badge', {'data-testid': 'home-badge'}));
      icon.append(art, element('span', 'app-icon-label'));
      // The release of a touch and hold that opened the menu is no tap on the icon.
      icon.addEventListener('click', (event) => {
        if (!contextMenus.suppressNextClick(event)) actions.openApp();
      });
      menuRecord = {id: 'home-icon', el: icon, menu: ICON_MENU, choose: () => actions.removeApp()};
      contextMenus.attach(menuRecord);
      grid.appendChild(icon);
      for (const [color, glyph] of [['#34c759', 'phone'], ['#1a8cff', 'safari'], ['#30d158', 'messages'],
        ['#ff2d55', 'music']]) {
        const placeholder = element('span', `dock-icon dock-${glyph}`);
        placeholder.style.background = color;
        dock.appendChild(placeholder);
      }
    }
    if (icon.hidden === installed) {
      icon.hidden = !installed;
      if (!installed) contextMenus.closeFor(menuRecord);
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
