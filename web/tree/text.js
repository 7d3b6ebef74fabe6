// Text: a text, with a line limit and, for one line, a minimum scale factor to shrink it by
// until it fits.

import {element, setData, setText} from '../dom.js';
import {inRow, isRow} from './rows.js';

export const text = {
  create(record, role) {
    record.text = element(isRow(role) ? 'div' : 'span', 'text', {'data-testid': 'text'});
    record.el = inRow(role, record.text, 'row-text');
  },
  styleTarget: (record) => record.text,
  update(record, node, tree) {
    const value = typeof node.text === 'string' ? node.text : '';
    const changed = record.text.textContent !== value;
    setText(record.text, value);
    const lineLimit = Number.isInteger(node.lineLimit) ? node.lineLimit : null;
    record.text.classList.toggle('one-line', lineLimit === 1);
    record.text.classList.toggle('line-clamped', lineLimit !== null && lineLimit > 1);
    record.text.style.webkitLineClamp = lineLimit !== null && lineLimit > 1 ? String(lineLimit) : '';
    const scale = typeof node.minimumScaleFactor === 'number' ? node.minimumScaleFactor : null;
    const fits = scale !== null && scale > 0 && scale < 1;
    if (fits) {
      const scaleChanged = record.minimumScale !== scale;
      record.minimumScale = scale;
      setData(record.text, 'minimumScaleFactor', scale);
      if (!tree.fitter.has(record) || changed || scaleChanged) tree.fitter.track(record);
    } else if (tree.fitter.has(record)) {
      tree.fitter.forget(record);
      record.text.style.fontSize = '';
      setData(record.text, 'minimumScaleFactor', null);
    }
  },
};
