// Section: a header, its rows as cells, and a footer; each part hidden while empty.

import {element, setData} from '../dom.js';

export const section = {
  create(record) {
    record.el = element('section', 'section', {'data-testid': 'section'});
    record.header = element('div', 'section-header');
    record.body = element('div', 'section-body');
    record.footer = element('div', 'section-footer');
    record.el.append(record.header, record.body, record.footer);
  },
  update(record, node, tree) {
    tree.placeChildren(record.header, node.header, 'header');
    tree.placeChildren(record.body, node.children, 'row');
    tree.placeChildren(record.footer, node.footer, 'footer');
    record.header.hidden = record.header.children.length === 0;
    record.footer.hidden = record.footer.children.length === 0;
    record.body.hidden = record.body.children.length === 0;
    const headerText = (node.header || []).map((child) => child && child.text).filter(Boolean).join(' ');
    setData(record.el, 'header', headerText || null);
  },
};
