// Notification banners at the top of the screen, keyed by id; a tap opens the app.

import {element, setData, setText, textElement} from '../dom.js';
import {appIcon, symbol} from '../symbols.js';

// The interruption levels a banner and a Notification Center entry are marked with.
export const LEVEL_LABELS = {'time-sensitive': 'Time Sensitive', 'critical': 'Critical'};

// holder: the element the banners are drawn in. actions: what the user does, for corvane.
export function createBanners({holder, actions}) {
  const shown = new Map();  // Banner id → its element.

  function make(id) {
    const banner = element('div', 'banner', {role: 'button', tabindex: '0', 'data-testid': 'banner',
      'data-banner-id': String(id)});
    const icon = element('span', 'banner-icon');
    icon.appendChild(appIcon('banner-icon-art'));
    const content = element('div', 'banner-content');
    const head = element('div', 'banner-head');
    head.append(element('span', 'banner-app', {'data-testid': 'banner-app'}),
      element('span', 'banner-level', {'data-testid': 'banner-level'}),
      element('span', 'banner-sound', {'data-testid': 'banner-sound', title: 'Played a sound'}),
      textElement('span', 'banner-time', 'now'));
    content.append(head,
      element('div', 'banner-title', {'data-testid': 'banner-title'}),
      element('div', 'banner-subtitle', {'data-testid': 'banner-subtitle'}),
      element('div', 'banner-body', {'data-testid': 'banner-body'}));
    head.querySelector('.banner-sound').appendChild(symbol('bell.fill'));
    banner.append(icon, content);
    const open = () => actions.tapBanner(id);
    banner.addEventListener('click', open);
    banner.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        open();
      }
    });
    return banner;
  }

  // banners: [{id, appName, title, subtitle, body, interruptionLevel, sounded,
  // brokeThroughFocus}], top first.
  // appName: for a banner that names no app.
  return function draw(banners, appName) {
    const list = Array.isArray(banners) ? banners.filter((banner) => banner && Number.isFinite(banner.id)) : [];
    const wanted = [];
    for (const banner of list) {
      let made = shown.get(banner.id);
      if (!made) {
        made = make(banner.id);
        shown.set(banner.id, made);
      }
      const part = (name) => made.querySelector(`.banner-${name}`);
      setText(part('app'), typeof banner.appName === 'string' && banner.appName ? banner.appName : appName);
      for (const name of ['title', 'subtitle', 'body']) {
        const value = typeof banner[name] === 'string' ? banner[name] : '';
        setText(part(name), value);
        part(name).hidden = value === '';
      }
      const level = LEVEL_LABELS[banner.interruptionLevel] || '';
      setText(part('level'), level);
      part('level').hidden = level === '';
      setData(made, 'level', level ? banner.interruptionLevel : null);
      setData(made, 'brokeThroughFocus', banner.brokeThroughFocus === true ? 'true' : null);
      part('level').title = banner.brokeThroughFocus === true ? 'Delivered through Focus' : '';
      part('sound').hidden = banner.sounded !== true;
      setData(made, 'sounded', banner.sounded === true ? 'true' : null);
      made.setAttribute('aria-label', [banner.appName || appName, level,
        banner.brokeThroughFocus === true ? 'through Focus' : '', banner.title, banner.subtitle,
        banner.body].filter(Boolean).join(', '));
      wanted.push(made);
    }
    const keep = new Set(wanted);
    for (const [id, made] of shown) {
      if (!keep.has(made)) {
        made.remove();
        shown.delete(id);
      }
    }
    wanted.forEach((made, index) => {
      if (holder.children[index] !== made) holder.insertBefore(made, holder.children[index] || null);
    });
  };
}
