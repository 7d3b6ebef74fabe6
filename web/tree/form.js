// Form: grouped sections.

import {element} from '../dom.js';

export const form = {
  create(record) {
    record.el = element('div', 'form', {'data-testid': 'form'});
    record.content = record.el;
  },
  update(record, node, tree) {
    // A row that is not in a Section gets a group of its own.
    tree.placeChildren(record.content, node.children,
      (child) => (child.kind === 'Section' ? 'section' : 'loose-row'));
  },
};
