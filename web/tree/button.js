// Button: its children are its label; a tap goes to corvane unless the button is disabled.

import {element, setData, toggleAttribute} from '../dom.js';
import {inRow, isRow} from './rows.js';

export const button = {
  create(record, role, tree) {
    const made = element('button', isRow(role) ? 'form-button' : 'plain-button',
      {type: 'button', 'data-testid': 'button'});
    made.addEventListener('click', (event) => {
      if (made.disabled || tree.suppressNextClick(event)) return;
      tree.actions.tap(record.id);
    });
    record.button = made;
    record.content = made;
    record.el = inRow(role, made, 'row-button');
  },
  styleTarget: (record) => record.button,
  update(record, node, tree) {
    const disabled = node.disabled === true;
    if (record.button.disabled !== disabled) record.button.disabled = disabled;
    toggleAttribute(record.button, 'aria-disabled', disabled, 'true');
    record.el.classList.toggle('disabled', disabled);
    tree.placeChildren(record.content, node.children, 'label');
    setData(record.button, 'label', labelOf(node));
  },
};

// The texts of the label, for tests and assistive tech to find the button by.
function labelOf(node) {
  const parts = [];
  const visit = (current) => {
    if (!current || typeof current !== 'object') return;
    if (current.kind === 'Text' && typeof current.text === 'string') parts.push(current.text);
    for (const child of current.children || []) visit(child);
  };
  visit(node);
  return parts.join(' ');
}
