// A kind this page does not draw still shows its children, so nothing is lost.

import {element} from '../dom.js';

export const unknownView = {
  create(record) {
    record.el = element('div', 'unknown-view');
    record.content = record.el;
  },
  update(record, node, tree) {
    tree.placeChildren(record.content, node.children, 'stack');
  },
};
