// Every node kind the page draws, each with how to create its element and how to update it.
// A kind's create(record, role, tree) sets record.el (and the parts its update needs);
// update(record, node, tree) brings them to the node; styleTarget(record), where given, is the
// element that takes the node's font and color (record.el otherwise). `tree` is what the
// renderer gives every kind: actions (for corvane), placeChildren, suppressNextClick, fitter.

import {element, setData, setText, toggleAttribute} from '../dom.js';
import {symbol} from '../symbols.js';

// Rows of a form section are cells; everything else stands by itself.
function isRow(role) {
  return role === 'row' || role === 'loose-row';
}

// `content` as the node's element in its place: in a cell when it is a row, and a row outside
// any Section (a 'loose-row') in a group of its own.
function inRow(role, content, extraClass) {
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

// NavigationView: a large title (the first navigationTitle among its descendants) over its
// content.
const navigationView = {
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

// VStack: its children in a column, aligned and spaced as the node says.
const ALIGNMENTS = {leading: 'flex-start', center: 'center', trailing: 'flex-end'};

const vstack = {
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

// Form: grouped sections.
const form = {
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

// Section: a header, its rows as cells, and a footer; each part hidden while empty.
const section = {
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

// TextField: a one-line input whose placeholder is the node's text; every keystroke goes to
// corvane. The field is read-only while the page has no connection: typing then would reach
// no one. Text longer than the app takes (tree.textLimit bytes of UTF-8) is not sent: the
// field goes back to what it held and the page says why.
const utf8 = new TextEncoder();

const textField = {
  create(record, role, tree) {
    const input = element('input', 'text-field', {
      type: 'text', 'data-testid': 'field', autocomplete: 'off', autocapitalize: 'sentences',
      spellcheck: 'false',
    });
    record.input = input;
    // What the app holds once all that was sent has reached it.
    record.sent = '';
    input.readOnly = !tree.editable;
    input.addEventListener('input', () => {
      const bytes = utf8.encode(input.value).length;
      if (bytes > tree.textLimit) {
        const caret = Math.max(0, input.selectionStart - (input.value.length - record.sent.length));
        input.value = record.sent;
        input.setSelectionRange(caret, caret);
        tree.notice(`Not sent: a text field holds at most ${tree.textLimit} bytes of text, ` +
          `and this one has ${bytes}.`);
        return;
      }
      record.sent = input.value;
      tree.notice(null);
      tree.actions.setText(record.id, input.value);
    });
    record.el = inRow(role, input, 'row-field');
  },
  styleTarget: (record) => record.input,
  // Keeps what the user is typing. Only typing changes a field's text, so while a field has
  // focus the page owns its value: corvane's echoes of earlier keystrokes (which may arrive
  // after newer ones were typed) are not applied to it. An unfocused field shows corvane's, and
  // so does every field when the page takes the app's state on a new connection.
  update(record, node, tree) {
    const input = record.input;
    const placeholder = typeof node.text === 'string' ? node.text : '';
    if (input.placeholder !== placeholder) input.placeholder = placeholder;
    setData(input, 'placeholder', placeholder);
    input.setAttribute('aria-label', placeholder);
    const value = typeof node.value === 'string' ? node.value : '';
    if (!tree.takingAppState && document.activeElement === input) return;
    record.sent = value;
    if (input.value !== value) input.value = value;
  },
  // The connection came or went.
  setEditable(record, editable) {
    record.input.readOnly = !editable;
  },
  // The app did not take what was sent: show what it holds (`text`), or what was last sent.
  refused(record, text) {
    record.sent = typeof text === 'string' ? text : record.sent;
    if (record.input.value !== record.sent) record.input.value = record.sent;
  },
};

// Text: a text, with a line limit and, for one line, a minimum scale factor to shrink it by
// until it fits.
const text = {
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

// Button: its children are its label; a tap goes to corvane unless the button is disabled.
const button = {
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

// Image: a system image (symbol), named for assistive tech.
const image = {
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

// A kind this page does not draw still shows its children, so nothing is lost.
const unknownView = {
  create(record) {
    record.el = element('div', 'unknown-view');
    record.content = record.el;
  },
  update(record, node, tree) {
    tree.placeChildren(record.content, node.children, 'stack');
  },
};

const KINDS = new Map([
  ['NavigationView', navigationView],
  ['VStack', vstack],
  ['Form', form],
  ['Section', section],
  ['TextField', textField],
  ['Text', text],
  ['Button', button],
  ['Image', image],
]);

export function kindOf(name) {
  return KINDS.get(name) || unknownView;
}
