// TextField: a one-line input whose placeholder is the node's text; every keystroke goes to
// corvane.

import {element, setData} from '../dom.js';
import {inRow} from './rows.js';

export const textField = {
  create(record, role, tree) {
    const input = element('input', 'text-field', {
      type: 'text', 'data-testid': 'field', autocomplete: 'off', autocapitalize: 'sentences',
      spellcheck: 'false',
    });
    record.input = input;
    input.addEventListener('input', () => tree.actions.setText(record.id, input.value));
    record.el = inRow(role, input, 'row-field');
  },
  styleTarget: (record) => record.input,
  // Keeps what the user is typing. Only typing changes a field's text, so while a field has
  // focus the page owns its value: corvane's echoes of earlier keystrokes (which may arrive
  // after newer ones were typed) are not applied to it. An unfocused field shows corvane's.
  update(record, node) {
    const input = record.input;
    const placeholder = typeof node.text === 'string' ? node.text : '';
    if (input.placeholder !== placeholder) input.placeholder = placeholder;
    setData(input, 'placeholder', placeholder);
    input.setAttribute('aria-label', placeholder);
    const value = typeof node.value === 'string' ? node.value : '';
    if (document.activeElement === input || input.value === value) return;
    input.value = value;
  },
};
