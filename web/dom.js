// Small DOM helpers shared by every part of the page. The setters touch the document only when
// the value changes, so redrawing the same state costs no layout.

const SVG_NS = 'http://www.w3.org/2000/svg';

export function element(tag, className, attributes) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, value);
  return made;
}

export function textElement(tag, className, text) {
  const made = element(tag, className);
  made.textContent = text;
  return made;
}

export function setText(target, text) {
  if (target.textContent !== text) target.textContent = text;
}

export function setData(target, name, value) {
  if (value === undefined || value === null) {
    if (name in target.dataset) delete target.dataset[name];
  } else if (target.dataset[name] !== String(value)) {
    target.dataset[name] = String(value);
  }
}

export function toggleAttribute(target, name, on, value = '') {
  if (on && target.getAttribute(name) !== value) target.setAttribute(name, value);
  if (!on && target.hasAttribute(name)) target.removeAttribute(name);
}

// An SVG built from [tag, attributes, children] triples: drawn by this page, never from data.
export function svg(viewBox, shapes, className) {
  const root = document.createElementNS(SVG_NS, 'svg');
  root.setAttribute('viewBox', viewBox);
  root.setAttribute('aria-hidden', 'true');
  root.setAttribute('focusable', 'false');
  if (className) root.setAttribute('class', className);
  const add = (parent, [tag, attributes, children]) => {
    const shape = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes || {})) shape.setAttribute(name, value);
    for (const child of children || []) add(shape, child);
    parent.appendChild(shape);
  };
  for (const shape of shapes) add(root, shape);
  return root;
}
