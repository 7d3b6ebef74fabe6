// Image: a system image (symbol), named for assistive tech.

import {element, setData} from '../dom.js';
import {symbol} from '../symbols.js';

export const image = {
  create(record) {
    record.el = element('span', 'symbol', {'data-testid': 'image', role: 'img'});
  },
  update(record, node) {
    const name = typeof node.systemImage === 'string' ? node.systemImage : '';
    if (record.el.dataset.symbol !== name) {
      record.el.replaceChildren(symbol(name));
      setData(record.el, 'symbol', name);
      record.el.setAttribute('aria-label', name);
    }
  },
};
