// NavigationView: a large title (the first navigationTitle among its descendants) over its
// content.

import {element, setText} from '../dom.js';

export const navigationView = {
  create(record) {
    record.el = element('div', 'nav-view');
    const bar = element('header', 'nav-bar');
    record.title = element('h1', 'large-title', {'data-testid': 'nav-title'});
    bar.appendChild(record.title);
    record.content = element('div', 'nav-content');
    record.el.append(bar, record.content);
  },
  update(record, node, tree) {
    setText(record.title, findNavigationTitle(node) || '');
    record.title.hidden = !findNavigationTitle(node);
    tree.placeChildren(record.content, node.children, 'stack');
  },
};

function findNavigationTitle(node) {
  const queue = [node];
  while (queue.length > 0) {
    const next = queue.shift();
    if (!next || typeof next !== 'object') continue;
    if (typeof next.navigationTitle === 'string') return next.navigationTitle;
    for (const child of next.children || []) queue.push(child);
  }
  return null;
}
