// VStack: its children in a column, aligned and spaced as the node says.

import {element} from '../dom.js';

const ALIGNMENTS = {leading: 'flex-start', center: 'center', trailing: 'flex-end'};

export const vstack = {
  create(record) {
    record.el = element('div', 'vstack');
    record.content = record.el;
  },
  update(record, node, tree) {
    record.el.style.alignItems = ALIGNMENTS[node.alignment] || 'center';
    record.el.style.gap = `${typeof node.spacing === 'number' ? node.spacing : 8}px`;
    tree.placeChildren(record.content, node.children, 'stack');
  },
};
