// Draws the app's view tree. It is updated in place, keyed by node id, so that a text field
// being typed in is never replaced and keeps its focus and caret.

import {setData, toggleAttribute} from '../dom.js';
import {kindOf} from './kinds.js';
import {createTextFitter} from './text-fitter.js';

// container: the element the tree is drawn in. actions: what the user does, for corvane.
// contextMenus: attaches a node's context menu to its element (see ../context-menu.js).
// notice(text): tells the user why their input was not taken (null: nothing to tell).
export function createTreeRenderer({container, actions, contextMenus, notice}) {
  // Node id → {id, kind, role, menu, el, parts...}. Rebuilt only when a node's kind or place
  // changes.
  const records = new Map();
  let seenThisPass = new Set();
  const fitter = createTextFitter();
  // What every kind's create and update may use.
  // editable: the page has a connection. textLimit: the most bytes a text field's text may
  // hold. takingAppState: this draw shows the app's field values even in a focused field.
  const tree = {
    actions, placeChildren, suppressNextClick: contextMenus.suppressNextClick, fitter, notice,
    editable: false, textLimit: Infinity, takingAppState: false,
  };

  // options.textLimit: as above. options.takeAppState: the first state of a new connection;
  // what was typed before it may never have reached the app.
  function draw(root, {textLimit, takeAppState = false} = {}) {
    if (Number.isInteger(textLimit) && textLimit > 0) tree.textLimit = textLimit;
    tree.takingAppState = takeAppState;
    try {
      drawTree(root);
    } finally {
      tree.takingAppState = false;
    }
  }

  function drawTree(root) {
    seenThisPass = new Set();
    placeChildren(container, root && typeof root === 'object' ? [root] : [], 'root');
    for (const [id, record] of records) {
      if (!seenThisPass.has(id)) {
        record.el.remove();
        records.delete(id);
        fitter.forget(record);
      }
    }
    contextMenus.treeDrawn(records);
  }

  // Makes `parent` hold exactly the elements of `nodes`, in order, moving as little as
  // possible: an element that stays is never taken out of the document (that would blur it).
  // `role` is the place a node takes there, or a function of the node that gives it.
  function placeChildren(parent, nodes, role) {
    const wanted = [];
    for (const node of Array.isArray(nodes) ? nodes : []) {
      if (!node || typeof node !== 'object' || typeof node.id !== 'string') continue;
      if (seenThisPass.has(node.id)) continue;
      wanted.push(upsert(node, typeof role === 'function' ? role(node) : role).el);
    }
    const keep = new Set(wanted);
    for (const child of Array.from(parent.children)) {
      if (!keep.has(child)) child.remove();
    }
    wanted.forEach((wantedElement, index) => {
      const current = parent.children[index];
      if (current !== wantedElement) parent.insertBefore(wantedElement, current || null);
    });
  }

  function upsert(node, role) {
    let record = records.get(node.id);
    if (record && (record.kind !== node.kind || record.role !== role)) {
      record.el.remove();
      fitter.forget(record);
      records.delete(node.id);
      record = null;
    }
    if (!record) {
      record = create(node, role);
      records.set(node.id, record);
    }
    seenThisPass.add(node.id);
    update(record, node);
    return record;
  }

  function create(node, role) {
    const record = {id: node.id, kind: node.kind, role, menu: []};
    kindOf(node.kind).create(record, role, tree);
    setData(record.el, 'nodeId', node.id);
    setData(record.el, 'kind', node.kind);
    contextMenus.attach(record);
    return record;
  }

  function update(record, node) {
    const kind = kindOf(node.kind);
    const style = kind.styleTarget ? kind.styleTarget(record) : record.el;
    if (style) {
      for (const name of ['headline', 'subheadline', 'body']) {
        style.classList.toggle(`font-${name}`, node.font === name);
      }
      for (const name of ['primary', 'secondary', 'red']) {
        style.classList.toggle(`color-${name}`, node.color === name);
      }
    }
    record.menu = Array.isArray(node.contextMenu) ? node.contextMenu : [];
    record.el.classList.toggle('has-context-menu', record.menu.length > 0);
    toggleAttribute(record.el, 'aria-haspopup', record.menu.length > 0, 'menu');
    // Focusable, so that the keyboard's menu key (or Shift+F10) opens the menu too.
    toggleAttribute(record.el, 'tabindex', record.menu.length > 0, '0');
    kind.update(record, node, tree);
  }

  // The page has a connection (fields take typing) or has not (they are read-only).
  function setEditable(editable) {
    tree.editable = editable;
    for (const record of records.values()) kindOf(record.kind).setEditable?.(record, editable);
  }

  // corvane refused a text field update: {id, message, text}.
  function refused({id, message, text}) {
    const record = records.get(id);
    if (record) kindOf(record.kind).refused?.(record, text);
    notice(message);
  }

  return {
    draw,
    setEditable,
    refused,
    // The app's screen is shown again: texts fitted while it was hidden are fitted anew.
    refitTexts: () => fitter.refitAll(),
  };
}
