// Context menus of the app's nodes and of the phone's own elements (the home screen's icon):
// right-click, long press, or the keyboard's menu key opens one over a picture of its element;
// a tap on an item goes to corvane.

import {element, textElement} from './dom.js';
import {symbol} from './symbols.js';

const LONG_PRESS_MS = 500;
const LONG_PRESS_SLOP_PX = 10;

// layer: the element the open menu is drawn in. screen: the phone's screen, which the menu is
// placed in. actions: what the user does, for corvane.
export function createContextMenus({layer, screen, actions}) {
  let owner = null;  // The record whose context menu is open.
  let longPress = null;
  // Set while the pointer that opened a menu by long press is still down: releasing it makes
  // a click that must not also tap what the menu put under the pointer. Only that one click is
  // eaten; the flag clears once the release has been handled.
  let longPressHeld = false;

  for (const name of ['pointerup', 'pointercancel']) {
    document.addEventListener(name, () => {
      if (longPressHeld) setTimeout(() => { longPressHeld = false; }, 0);
    }, true);
  }
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && owner) close();
  });

  // True (and the click cancelled) for the click that ends the long press opening a menu.
  function suppressNextClick(event) {
    if (longPressHeld) {
      event.preventDefault();
      return true;
    }
    return false;
  }

  // Opens the menu of `record` (record.menu: its items, in the view tree's form, none for no
  // menu) on request. record.choose(item), when given, takes a chosen item instead of a tap
  // on the app's node: the phone's own menus say what the user chose in their own message.
  function attach(record) {
    const target = record.el;
    target.addEventListener('contextmenu', (event) => {
      if (record.menu.length === 0) return;
      event.preventDefault();
      cancelLongPress();
      open(record);
    });
    target.addEventListener('pointerdown', (event) => {
      if (record.menu.length === 0 || event.button !== 0) return;
      cancelLongPress();
      longPress = {
        x: event.clientX,
        y: event.clientY,
        timer: setTimeout(() => {
          longPress = null;
          longPressHeld = true;
          open(record);
        }, LONG_PRESS_MS),
      };
    });
    target.addEventListener('pointermove', (event) => {
      if (longPress && Math.hypot(event.clientX - longPress.x, event.clientY - longPress.y) > LONG_PRESS_SLOP_PX) {
        cancelLongPress();
      }
    });
    for (const name of ['pointerup', 'pointercancel', 'pointerleave']) {
      target.addEventListener(name, cancelLongPress);
    }
  }

  function cancelLongPress() {
    if (longPress) clearTimeout(longPress.timer);
    longPress = null;
  }

  function open(record) {
    owner = record;
    layer.replaceChildren();
    const backdrop = element('div', 'context-backdrop', {'data-testid': 'context-backdrop'});
    backdrop.addEventListener('click', (event) => {
      if (!suppressNextClick(event)) close();
    });
    const rect = record.el.getBoundingClientRect();
    const screenRect = screen.getBoundingClientRect();
    const preview = element('div', 'context-preview', {'aria-hidden': 'true'});
    // A picture of the row only: its copy carries none of the hooks of the real one.
    const picture = record.el.cloneNode(true);
    for (const node of [picture, ...picture.querySelectorAll('*')]) {
      for (const name of ['data-testid', 'data-node-id', 'id', 'aria-haspopup']) node.removeAttribute(name);
    }
    preview.appendChild(picture);
    const menu = element('div', 'context-menu', {role: 'menu', 'data-testid': 'context-menu'});
    const top = rect.top - screenRect.top;
    preview.style.top = `${top}px`;
    preview.style.left = `${rect.left - screenRect.left}px`;
    preview.style.width = `${rect.width}px`;
    menu.style.top = `${top + rect.height + 10}px`;
    layer.append(backdrop, preview, menu);
    layer.hidden = false;
    record.el.classList.add('menu-source');
    fill(record);
    const first = menu.querySelector('[role="menuitem"]');
    if (first) first.focus({preventScroll: true});
  }

  function fill(record) {
    const menu = layer.querySelector('.context-menu');
    if (!menu) return;
    // Rebuilding the items on every frame would swap a button out from under a click in
    // progress, and the click would be lost.
    const content = JSON.stringify(record.menu);
    if (menu.dataset.content === content) return;
    menu.dataset.content = content;
    const items = [];
    for (const item of record.menu) {
      if (!item || typeof item.id !== 'string') continue;
      const button = element('button', 'context-item', {
        type: 'button', role: 'menuitem', 'data-testid': 'context-menu-item', 'data-node-id': item.id,
      });
      const label = element('span', 'context-item-label');
      const icon = element('span', 'context-item-icon');
      for (const part of item.children || []) {
        if (part && part.kind === 'Image') {
          const image = element('span', 'symbol', {'data-symbol': String(part.systemImage || ''),
            'data-testid': 'image'});
          image.appendChild(symbol(part.systemImage));
          icon.appendChild(image);
        } else if (part && typeof part.text === 'string') {
          label.appendChild(textElement('span', '', part.text));
        }
      }
      button.append(label, icon);
      if (item.disabled === true) button.disabled = true;
      if (item.destructive === true) button.classList.add('destructive');
      button.addEventListener('click', (event) => {
        if (suppressNextClick(event)) return;
        close();
        if (record.choose) record.choose(item);
        else actions.tap(item.id);
      });
      items.push(button);
    }
    menu.replaceChildren(...items);
  }

  function close() {
    if (owner) owner.el.classList.remove('menu-source');
    owner = null;
    layer.hidden = true;
    layer.replaceChildren();
  }

  // After every drawing of the tree: an open menu follows its node's new items, and closes
  // when the node is gone or has no menu any more. records: node id → record, as drawn. A menu
  // of the phone's own (a record with choose) is not the tree's.
  function treeDrawn(records) {
    if (!owner || owner.choose) return;
    if (records.get(owner.id) === owner && owner.menu.length > 0) {
      fill(owner);
    } else {
      close();
    }
  }

  // The menu of `record` closes if it is open: its element went away.
  function closeFor(record) {
    if (owner === record) close();
  }

  return {attach, close, closeFor, suppressNextClick, treeDrawn};
}
