// Rows of a form section are cells; everything else stands by itself.

import {element} from '../dom.js';

export function isRow(role) {
  return role === 'row' || role === 'loose-row';
}

// `content` as the node's element in its place: in a cell when it is a row, and a row outside
// any Section (a 'loose-row') in a group of its own.
export function inRow(role, content, extraClass) {
  if (role === 'row') {
    const row = element('div', `row ${extraClass || ''}`.trim(), {'data-testid': 'row'});
    row.appendChild(content);
    return row;
  }
  if (role === 'loose-row') {
    const group = element('div', 'section loose');
    const body = element('div', 'section-body');
    const row = element('div', `row ${extraClass || ''}`.trim(), {'data-testid': 'row'});
    row.appendChild(content);
    body.appendChild(row);
    group.appendChild(body);
    return group;
  }
  return content;
}
