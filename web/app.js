// The simulated iPhone's screen. corvane sends the whole phone state as a "phone" message after
// every change; this page draws it and sends back what the user does (taps, typing, the home
// control). The app's view tree is updated in place, keyed by node id, so that a text field
// being typed in is never replaced and keeps its focus and caret.
//
// Every text from corvane is set with textContent; nothing it sends is ever parsed as markup.
'use strict';

(() => {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const LONG_PRESS_MS = 500;
  const LONG_PRESS_SLOP_PX = 10;
  const RECONNECT_FIRST_MS = 250;
  const RECONNECT_MAX_MS = 5000;

  // ---- Small DOM helpers -------------------------------------------------------------------

  function element(tag, className, attributes) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, value);
    return made;
  }

  function textElement(tag, className, text) {
    const made = element(tag, className);
    made.textContent = text;
    return made;
  }

  function setText(target, text) {
    if (target.textContent !== text) target.textContent = text;
  }

  function setData(target, name, value) {
    if (value === undefined || value === null) {
      if (name in target.dataset) delete target.dataset[name];
    } else if (target.dataset[name] !== String(value)) {
      target.dataset[name] = String(value);
    }
  }

  function toggleAttribute(target, name, on, value = '') {
    if (on && target.getAttribute(name) !== value) target.setAttribute(name, value);
    if (!on && target.hasAttribute(name)) target.removeAttribute(name);
  }

  // An SVG built from [tag, attributes, children] triples: drawn by this page, never from data.
  function svg(viewBox, shapes, className) {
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

  // ---- Symbols (the platform's system images) and the glyphs of the phone itself ------------

  const SYMBOLS = {
    // Two overlapping documents.
    'doc.on.doc': () => svg('0 0 24 24', [
      ['path', {d: 'M8.5 3.5h7.2l3.8 3.8v9.2a1.5 1.5 0 0 1-1.5 1.5H8.5A1.5 1.5 0 0 1 7 16.5V5a1.5 1.5 0 0 1 1.5-1.5z',
        fill: 'none', stroke: 'currentColor', 'stroke-width': '1.6', 'stroke-linejoin': 'round'}],
      ['path', {d: 'M15.5 3.7V7.5h3.8', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.6',
        'stroke-linejoin': 'round'}],
      ['path', {d: 'M7 7.5H5.5A1.5 1.5 0 0 0 4 9v10.5A1.5 1.5 0 0 0 5.5 21h8a1.5 1.5 0 0 0 1.5-1.5V18',
        fill: 'none', stroke: 'currentColor', 'stroke-width': '1.6', 'stroke-linejoin': 'round',
        'stroke-linecap': 'round'}],
    ], 'symbol-svg'),
    'bell.fill': () => svg('0 0 24 24', [
      ['path', {d: 'M12 2.5a1.4 1.4 0 0 1 1.4 1.4v.7a6.3 6.3 0 0 1 4.9 6.2v4.1l1.7 2.3a.9.9 0 0 1-.7 1.4H4.7a.9.9 0 0 1-.7-1.4l1.7-2.3v-4.1a6.3 6.3 0 0 1 4.9-6.2v-.7A1.4 1.4 0 0 1 12 2.5z',
        fill: 'currentColor'}],
      ['path', {d: 'M9.4 19.6h5.2a2.6 2.6 0 0 1-5.2 0z', fill: 'currentColor'}],
    ], 'symbol-svg'),
    'bell': () => svg('0 0 24 24', [
      ['path', {d: 'M12 3.3a6 6 0 0 1 6 6v4.6l1.7 2.5H4.3L6 13.9V9.3a6 6 0 0 1 6-6z', fill: 'none',
        stroke: 'currentColor', 'stroke-width': '1.6', 'stroke-linejoin': 'round'}],
      ['path', {d: 'M9.6 19a2.4 2.4 0 0 0 4.8 0', fill: 'none', stroke: 'currentColor',
        'stroke-width': '1.6', 'stroke-linecap': 'round'}],
    ], 'symbol-svg'),
    'paperplane': () => svg('0 0 24 24', [
      ['path', {d: 'M3.5 11.2 20 4l-7.2 16.5-2.2-7.1z', fill: 'none', stroke: 'currentColor',
        'stroke-width': '1.6', 'stroke-linejoin': 'round'}],
      ['path', {d: 'm10.6 13.4 4.6-4.6', stroke: 'currentColor', 'stroke-width': '1.6',
        'stroke-linecap': 'round'}],
    ], 'symbol-svg'),
    'gear': () => svg('0 0 24 24', [
      ['circle', {cx: '12', cy: '12', r: '3.2', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.6'}],
      ['path', {d: 'M12 2.8v2.6M12 18.6v2.6M2.8 12h2.6M18.6 12h2.6M5.5 5.5l1.8 1.8M16.7 16.7l1.8 1.8M5.5 18.5l1.8-1.8M16.7 7.3l1.8-1.8',
        stroke: 'currentColor', 'stroke-width': '1.8', 'stroke-linecap': 'round'}],
    ], 'symbol-svg'),
  };

  // A symbol this page does not know is drawn as an outlined square, named for assistive tech.
  function symbol(name) {
    const make = SYMBOLS[name];
    if (make) return make();
    return svg('0 0 24 24', [
      ['rect', {x: '4', y: '4', width: '16', height: '16', rx: '4', fill: 'none',
        stroke: 'currentColor', 'stroke-width': '1.6', 'stroke-dasharray': '3 2'}],
    ], 'symbol-svg');
  }

  // The app's icon: a white bell on a blue-violet rounded square.
  function appIcon(className) {
    const gradientId = `icon-gradient-${Math.random().toString(36).slice(2)}`;
    return svg('0 0 60 60', [
      ['defs', {}, [['linearGradient', {id: gradientId, x1: '0', y1: '0', x2: '0', y2: '1'}, [
        ['stop', {offset: '0', 'stop-color': '#5e8bff'}],
        ['stop', {offset: '1', 'stop-color': '#3b3fd8'}],
      ]]]],
      ['rect', {width: '60', height: '60', rx: '13.5', fill: `url(#${gradientId})`}],
      ['path', {d: 'M30 12.5a2.3 2.3 0 0 1 2.3 2.3v1.1c5.1 1.1 8.6 5.5 8.6 10.7v6.6l2.9 3.9c.8 1.1 0 2.6-1.3 2.6H17.5c-1.3 0-2.1-1.5-1.3-2.6l2.9-3.9v-6.6c0-5.2 3.5-9.6 8.6-10.7v-1.1a2.3 2.3 0 0 1 2.3-2.3z',
        fill: '#fff'}],
      ['path', {d: 'M25.6 42.3h8.8a4.4 4.4 0 0 1-8.8 0z', fill: '#fff'}],
      ['circle', {cx: '41.5', cy: '17.5', r: '5', fill: '#ff453a', stroke: '#fff', 'stroke-width': '1.6'}],
    ], className);
  }

  function statusIcons() {
    const holder = document.createDocumentFragment();
    holder.appendChild(svg('0 0 18 12', [
      ['rect', {x: '0', y: '8', width: '3', height: '4', rx: '.8', fill: 'currentColor'}],
      ['rect', {x: '5', y: '5.5', width: '3', height: '6.5', rx: '.8', fill: 'currentColor'}],
      ['rect', {x: '10', y: '3', width: '3', height: '9', rx: '.8', fill: 'currentColor'}],
      ['rect', {x: '15', y: '0', width: '3', height: '12', rx: '.8', fill: 'currentColor'}],
    ], 'status-signal'));
    holder.appendChild(svg('0 0 16 12', [
      ['path', {d: 'M8 2.2c2.5 0 4.8 1 6.5 2.6l1.1-1.2A10.9 10.9 0 0 0 8 .6C5.1.6 2.4 1.7.4 3.6l1.1 1.2A9.3 9.3 0 0 1 8 2.2z', fill: 'currentColor'}],
      ['path', {d: 'M8 5.6c1.6 0 3 .6 4.1 1.6l1.1-1.2A7.7 7.7 0 0 0 8 4c-2 0-3.8.7-5.2 2l1.1 1.2C5 6.2 6.4 5.6 8 5.6z', fill: 'currentColor'}],
      ['path', {d: 'M8 9c.7 0 1.3.3 1.8.7L8 11.6 6.2 9.7C6.7 9.3 7.3 9 8 9z', fill: 'currentColor'}],
    ], 'status-wifi'));
    holder.appendChild(svg('0 0 27 13', [
      ['rect', {x: '.5', y: '.5', width: '23', height: '12', rx: '3.8', fill: 'none', stroke: 'currentColor',
        'stroke-opacity': '.4'}],
      ['rect', {x: '2', y: '2', width: '17', height: '9', rx: '2.5', fill: 'currentColor'}],
      ['path', {d: 'M25 4.4v4.2c.8-.3 1.4-1.1 1.4-2.1s-.6-1.8-1.4-2.1z', fill: 'currentColor',
        'fill-opacity': '.45'}],
    ], 'status-battery'));
    return holder;
  }

  // ---- The connection ----------------------------------------------------------------------

  const connection = {
    socket: null,
    retryMs: RECONNECT_FIRST_MS,
    retryTimer: null,
  };

  function send(message) {
    const socket = connection.socket;
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  function showConnection(stateName, text) {
    const note = document.getElementById('connection');
    setData(note, 'state', stateName);
    setText(note, text);
    setData(document.getElementById('screen'), 'connection', stateName);
  }

  function connect() {
    connection.retryTimer = null;
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    let socket;
    try {
      socket = new WebSocket(`${scheme}//${location.host}/`);
    } catch (error) {
      scheduleReconnect();
      return;
    }
    connection.socket = socket;
    socket.addEventListener('open', () => {
      connection.retryMs = RECONNECT_FIRST_MS;
      showConnection('connected', 'connected');
    });
    socket.addEventListener('message', (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (error) {
        return;
      }
      if (message && message.type === 'phone' && message.phone && typeof message.phone === 'object') {
        drawPhone(message.phone);
      }
    });
    socket.addEventListener('close', () => {
      if (connection.socket !== socket) return;
      connection.socket = null;
      scheduleReconnect();
    });
  }

  function scheduleReconnect() {
    if (connection.retryTimer) return;
    const delay = connection.retryMs;
    connection.retryMs = Math.min(connection.retryMs * 2, RECONNECT_MAX_MS);
    showConnection('disconnected', `disconnected — retrying in ${Math.max(1, Math.round(delay / 1000))} s`);
    connection.retryTimer = setTimeout(connect, delay);
  }

  // ---- The app's view tree -----------------------------------------------------------------

  // Node id → {kind, role, el, parts...}. Rebuilt only when a node's kind or place changes.
  const records = new Map();
  let seenThisPass = new Set();
  const fittedTexts = new Set();
  let contextMenuOwner = null;  // The record whose context menu is open.

  const appView = document.getElementById('app-view');

  function drawTree(root) {
    seenThisPass = new Set();
    placeChildren(appView, root && typeof root === 'object' ? [root] : [], 'root');
    for (const [id, record] of records) {
      if (!seenThisPass.has(id)) {
        record.el.remove();
        records.delete(id);
        fittedTexts.delete(record);
      }
    }
    if (contextMenuOwner) {
      if (records.get(contextMenuOwner.id) === contextMenuOwner && contextMenuOwner.menu.length > 0) {
        fillContextMenu(contextMenuOwner);
      } else {
        closeContextMenu();
      }
    }
  }

  // Makes `container` hold exactly the elements of `nodes`, in order, moving as little as
  // possible: an element that stays is never taken out of the document (that would blur it).
  // `role` is the place a node takes there, or a function of the node that gives it.
  function placeChildren(container, nodes, role) {
    const wanted = [];
    for (const node of Array.isArray(nodes) ? nodes : []) {
      if (!node || typeof node !== 'object' || typeof node.id !== 'string') continue;
      if (seenThisPass.has(node.id)) continue;
      wanted.push(upsert(node, typeof role === 'function' ? role(node) : role).el);
    }
    const keep = new Set(wanted);
    for (const child of Array.from(container.children)) {
      if (!keep.has(child)) child.remove();
    }
    wanted.forEach((wantedElement, index) => {
      const current = container.children[index];
      if (current !== wantedElement) container.insertBefore(wantedElement, current || null);
    });
  }

  function upsert(node, role) {
    let record = records.get(node.id);
    if (record && (record.kind !== node.kind || record.role !== role)) {
      record.el.remove();
      fittedTexts.delete(record);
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

  // Rows of a form section are cells; everything else stands by itself.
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

  function create(node, role) {
    const record = {id: node.id, kind: node.kind, role, menu: []};
    switch (node.kind) {
      case 'NavigationView': {
        record.el = element('div', 'nav-view');
        const bar = element('header', 'nav-bar');
        record.title = element('h1', 'large-title', {'data-testid': 'nav-title'});
        bar.appendChild(record.title);
        record.content = element('div', 'nav-content');
        record.el.append(bar, record.content);
        break;
      }
      case 'VStack':
        record.el = element('div', 'vstack');
        record.content = record.el;
        break;
      case 'Form':
        record.el = element('div', 'form', {'data-testid': 'form'});
        record.content = record.el;
        break;
      case 'Section': {
        record.el = element('section', 'section', {'data-testid': 'section'});
        record.header = element('div', 'section-header');
        record.body = element('div', 'section-body');
        record.footer = element('div', 'section-footer');
        record.el.append(record.header, record.body, record.footer);
        break;
      }
      case 'TextField': {
        const input = element('input', 'text-field', {
          type: 'text', 'data-testid': 'field', autocomplete: 'off', autocapitalize: 'sentences',
          spellcheck: 'false',
        });
        record.input = input;
        input.addEventListener('input', () => {
          send({type: 'setText', id: record.id, text: input.value});
        });
        record.el = inRow(role, input, 'row-field');
        break;
      }
      case 'Text':
        record.text = element(role === 'row' || role === 'loose-row' ? 'div' : 'span', 'text',
          {'data-testid': 'text'});
        record.el = inRow(role, record.text, 'row-text');
        break;
      case 'Button': {
        const button = element('button', role === 'row' || role === 'loose-row' ? 'form-button' : 'plain-button',
          {type: 'button', 'data-testid': 'button'});
        button.addEventListener('click', (event) => {
          if (button.disabled || suppressNextClick(event)) return;
          send({type: 'tap', id: record.id});
        });
        record.button = button;
        record.content = button;
        record.el = inRow(role, button, 'row-button');
        break;
      }
      case 'Image':
        record.el = element('span', 'symbol', {'data-testid': 'image', role: 'img'});
        break;
      default:
        // A kind this page does not draw still shows its children, so nothing is lost.
        record.el = element('div', 'unknown-view');
        record.content = record.el;
        break;
    }
    setData(record.el, 'nodeId', node.id);
    setData(record.el, 'kind', node.kind);
    attachContextMenu(record);
    return record;
  }

  const ALIGNMENTS = {leading: 'flex-start', center: 'center', trailing: 'flex-end'};

  function update(record, node) {
    const style = styleTarget(record);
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

    switch (node.kind) {
      case 'NavigationView':
        setText(record.title, findNavigationTitle(node) || '');
        record.title.hidden = !findNavigationTitle(node);
        placeChildren(record.content, node.children, 'stack');
        break;
      case 'VStack':
        record.el.style.alignItems = ALIGNMENTS[node.alignment] || 'center';
        record.el.style.gap = `${typeof node.spacing === 'number' ? node.spacing : 8}px`;
        placeChildren(record.content, node.children, 'stack');
        break;
      case 'Form':
        // A row that is not in a Section gets a group of its own.
        placeChildren(record.content, node.children,
          (child) => (child.kind === 'Section' ? 'section' : 'loose-row'));
        break;
      case 'Section': {
        placeChildren(record.header, node.header, 'header');
        placeChildren(record.body, node.children, 'row');
        placeChildren(record.footer, node.footer, 'footer');
        record.header.hidden = record.header.children.length === 0;
        record.footer.hidden = record.footer.children.length === 0;
        record.body.hidden = record.body.children.length === 0;
        const headerText = (node.header || []).map((child) => child && child.text).filter(Boolean).join(' ');
        setData(record.el, 'header', headerText || null);
        break;
      }
      case 'TextField':
        updateTextField(record, node);
        break;
      case 'Text':
        updateText(record, node);
        break;
      case 'Button': {
        const disabled = node.disabled === true;
        if (record.button.disabled !== disabled) record.button.disabled = disabled;
        toggleAttribute(record.button, 'aria-disabled', disabled, 'true');
        record.el.classList.toggle('disabled', disabled);
        placeChildren(record.content, node.children, 'label');
        setData(record.button, 'label', labelOf(node));
        break;
      }
      case 'Image': {
        const name = typeof node.systemImage === 'string' ? node.systemImage : '';
        if (record.el.dataset.symbol !== name) {
          record.el.replaceChildren(symbol(name));
          setData(record.el, 'symbol', name);
          record.el.setAttribute('aria-label', name);
        }
        break;
      }
      default:
        placeChildren(record.content, node.children, 'stack');
        break;
    }
  }

  function styleTarget(record) {
    if (record.kind === 'Text') return record.text;
    if (record.kind === 'TextField') return record.input;
    if (record.kind === 'Button') return record.button;
    return record.el;
  }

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

  function updateText(record, node) {
    const text = typeof node.text === 'string' ? node.text : '';
    const changed = record.text.textContent !== text;
    setText(record.text, text);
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
      if (!fittedTexts.has(record) || changed || scaleChanged) {
        fittedTexts.add(record);
        observeSize(record.text);
        fitLater(record);
      }
    } else if (fittedTexts.has(record)) {
      fittedTexts.delete(record);
      record.text.style.fontSize = '';
      setData(record.text, 'minimumScaleFactor', null);
    }
  }

  // Shrinks a one-line text until it fits its width, as the platform does for a text with a
  // minimum scale factor, but never below that factor of its font size.
  function fit(record) {
    const target = record.text;
    if (!target.isConnected) return;
    target.style.fontSize = '';
    const available = target.clientWidth;
    if (available === 0) return;  // Not on screen now; fitted again when shown.
    const base = parseFloat(getComputedStyle(target).fontSize);
    const smallest = base * record.minimumScale;
    let size = base;
    for (let round = 0; round < 4 && target.scrollWidth > target.clientWidth; round += 1) {
      size = Math.max(smallest, size * (target.clientWidth / target.scrollWidth) * 0.995);
      target.style.fontSize = `${size.toFixed(3)}px`;
      if (size === smallest) break;
    }
    setData(target, 'fittedScale', (size / base).toFixed(3));
  }

  const pendingFits = new Set();
  function fitLater(record) {
    pendingFits.add(record);
    if (pendingFits.size === 1) {
      requestAnimationFrame(() => {
        for (const waiting of pendingFits) fit(waiting);
        pendingFits.clear();
      });
    }
  }

  const sizeObserver = typeof ResizeObserver === 'function'
    ? new ResizeObserver((entries) => {
      for (const entry of entries) {
        for (const record of fittedTexts) {
          if (record.text === entry.target && record.lastWidth !== entry.contentRect.width) {
            record.lastWidth = entry.contentRect.width;
            fitLater(record);
          }
        }
      }
    })
    : null;
  const observed = new WeakSet();
  function observeSize(target) {
    if (sizeObserver && !observed.has(target)) {
      observed.add(target);
      sizeObserver.observe(target);
    }
  }

  // Keeps what the user is typing. Only typing changes a field's text, so while a field has
  // focus the page owns its value: corvane's echoes of earlier keystrokes (which may arrive
  // after newer ones were typed) are not applied to it. An unfocused field shows corvane's.
  function updateTextField(record, node) {
    const input = record.input;
    const placeholder = typeof node.text === 'string' ? node.text : '';
    if (input.placeholder !== placeholder) input.placeholder = placeholder;
    setData(input, 'placeholder', placeholder);
    input.setAttribute('aria-label', placeholder);
    const value = typeof node.value === 'string' ? node.value : '';
    if (document.activeElement === input || input.value === value) return;
    input.value = value;
  }

  // ---- Context menus: right-click, long press, or the keyboard's menu key -------------------

  const contextLayer = document.getElementById('context-layer');
  let longPress = null;
  // Set while the pointer that opened a menu by long press is still down: releasing it makes
  // a click that must not also tap what the menu put under the pointer. Only that one click is
  // eaten; the flag clears once the release has been handled.
  let longPressHeld = false;

  for (const name of ['pointerup', 'pointercancel']) {
    document.addEventListener(name, () => {
      if (longPressHeld) setTimeout(() => { longPressHeld = false; }, 0);
    }, true);
  }

  function suppressNextClick(event) {
    if (longPressHeld) {
      event.preventDefault();
      return true;
    }
    return false;
  }

  function attachContextMenu(record) {
    const target = record.el;
    target.addEventListener('contextmenu', (event) => {
      if (record.menu.length === 0) return;
      event.preventDefault();
      cancelLongPress();
      openContextMenu(record);
    });
    target.addEventListener('pointerdown', (event) => {
      if (record.menu.length === 0 || event.button !== 0) return;
      cancelLongPress();
      longPress = {
        x: event.clientX,
        y: event.clientY,
        timer: setTimeout(() => {
          longPress = null;
          longPressHeld = true;
          openContextMenu(record);
        }, LONG_PRESS_MS),
      };
    });
    target.addEventListener('pointermove', (event) => {
      if (longPress && Math.hypot(event.clientX - longPress.x, event.clientY - longPress.y) > LONG_PRESS_SLOP_PX) {
        cancelLongPress();
      }
    });
    for (const name of ['pointerup', 'pointercancel', 'pointerleave']) {
      target.addEventListener(name, cancelLongPress);
    }
  }

  function cancelLongPress() {
    if (longPress) clearTimeout(longPress.timer);
    longPress = null;
  }

  function openContextMenu(record) {
    contextMenuOwner = record;
    contextLayer.replaceChildren();
    const backdrop = element('div', 'context-backdrop', {'data-testid': 'context-backdrop'});
    backdrop.addEventListener('click', (event) => {
      if (!suppressNextClick(event)) closeContextMenu();
    });
    const rect = record.el.getBoundingClientRect();
    const screenRect = document.getElementById('screen').getBoundingClientRect();
    const preview = element('div', 'context-preview', {'aria-hidden': 'true'});
    // A picture of the row only: its copy carries none of the hooks of the real one.
    const picture = record.el.cloneNode(true);
    for (const node of [picture, ...picture.querySelectorAll('*')]) {
      for (const name of ['data-testid', 'data-node-id', 'id', 'aria-haspopup']) node.removeAttribute(name);
    }
    preview.appendChild(picture);
    const menu = element('div', 'context-menu', {role: 'menu', 'data-testid': 'context-menu'});
    const top = rect.top - screenRect.top;
    preview.style.top = `${top}px`;
    preview.style.left = `${rect.left - screenRect.left}px`;
    preview.style.width = `${rect.width}px`;
    menu.style.top = `${top + rect.height + 10}px`;
    contextLayer.append(backdrop, preview, menu);
    contextLayer.hidden = false;
    record.el.classList.add('menu-source');
    fillContextMenu(record);
    const first = menu.querySelector('[role="menuitem"]');
    if (first) first.focus({preventScroll: true});
  }

  function fillContextMenu(record) {
    const menu = contextLayer.querySelector('.context-menu');
    if (!menu) return;
    // Rebuilding the items on every frame would swap a button out from under a click in
    // progress, and the click would be lost.
    const content = JSON.stringify(record.menu);
    if (menu.dataset.content === content) return;
    menu.dataset.content = content;
    const items = [];
    for (const item of record.menu) {
      if (!item || typeof item.id !== 'string') continue;
      const button = element('button', 'context-item', {
        type: 'button', role: 'menuitem', 'data-testid': 'context-menu-item', 'data-node-id': item.id,
      });
      const label = element('span', 'context-item-label');
      const icon = element('span', 'context-item-icon');
      for (const part of item.children || []) {
        if (part && part.kind === 'Image') {
          const image = element('span', 'symbol', {'data-symbol': String(part.systemImage || ''),
            'data-testid': 'image'});
          image.appendChild(symbol(part.systemImage));
          icon.appendChild(image);
        } else if (part && typeof part.text === 'string') {
          label.appendChild(textElement('span', '', part.text));
        }
      }
      button.append(label, icon);
      if (item.disabled === true) button.disabled = true;
      button.addEventListener('click', (event) => {
        if (suppressNextClick(event)) return;
        closeContextMenu();
        send({type: 'tap', id: item.id});
      });
      items.push(button);
    }
    menu.replaceChildren(...items);
  }

  function closeContextMenu() {
    if (contextMenuOwner) contextMenuOwner.el.classList.remove('menu-source');
    contextMenuOwner = null;
    contextLayer.hidden = true;
    contextLayer.replaceChildren();
  }

  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && contextMenuOwner) closeContextMenu();
  });

  // ---- Screens, alert, banners, pasteboard -------------------------------------------------

  const screenElement = document.getElementById('screen');
  const views = {
    app: document.getElementById('app-view'),
    home: document.getElementById('home-view'),
    settings: document.getElementById('settings-view'),
  };
  let lastScreen = null;
  let lastPasteboard;  // undefined until the first state arrives.

  function drawPhone(phone) {
    document.getElementById('connecting').hidden = true;
    const screen = Object.hasOwn(views, phone.screen) ? phone.screen : 'app';
    const appName = typeof phone.appName === 'string' && phone.appName ? phone.appName : 'Corvane';
    drawTree(phone.tree);
    drawHome(appName);
    drawSettings(appName, phone.notificationsAllowed === true);
    if (screen !== lastScreen) {
      for (const [name, view] of Object.entries(views)) view.hidden = name !== screen;
      setData(screenElement, 'screen', screen);
      if (screen !== 'app') closeContextMenu();
      if (screen === 'app') for (const record of fittedTexts) fitLater(record);
      lastScreen = screen;
    }
    drawAlert(phone.alert);
    drawBanners(screen === 'app' ? [] : phone.banners, appName);
    drawPasteboard(phone.pasteboard);
    const device = phone.device && typeof phone.device === 'object' ? phone.device : {};
    setText(document.getElementById('side-device'),
      [device.model, device.systemVersion && `iOS ${device.systemVersion}`].filter(Boolean).join(' · '));
  }

  function drawHome(appName) {
    const grid = document.getElementById('home-grid');
    let icon = grid.querySelector('[data-testid="home-icon"]');
    if (!icon) {
      icon = element('button', 'app-icon', {type: 'button', 'data-testid': 'home-icon'});
      icon.append(appIcon('app-icon-art'), element('span', 'app-icon-label'));
      icon.addEventListener('click', () => send({type: 'openApp'}));
      grid.appendChild(icon);
      const dock = document.getElementById('home-dock');
      for (const [color, glyph] of [['#34c759', 'phone'], ['#1a8cff', 'safari'], ['#30d158', 'messages'],
        ['#ff2d55', 'music']]) {
        const placeholder = element('span', `dock-icon dock-${glyph}`);
        placeholder.style.background = color;
        dock.appendChild(placeholder);
      }
    }
    setText(icon.querySelector('.app-icon-label'), appName);
    icon.setAttribute('aria-label', appName);
  }

  function drawSettings(appName, allowed) {
    const view = document.getElementById('settings-view');
    if (!view.firstChild) {
      const bar = element('header', 'settings-bar');
      const back = element('button', 'back-button', {type: 'button', 'data-testid': 'settings-back'});
      back.append(textElement('span', 'back-chevron', '‹'), textElement('span', 'back-label', ''));
      back.addEventListener('click', () => send({type: 'openApp'}));
      bar.appendChild(back);
      const title = element('h1', 'large-title settings-title', {'data-testid': 'settings-title'});
      const groupHeader = textElement('div', 'section-header settings-group-header', '');
      const group = element('div', 'section-body settings-group');
      const row = element('div', 'row settings-row');
      const icon = element('span', 'settings-row-icon');
      icon.appendChild(SYMBOLS['bell.fill']());
      const label = textElement('label', 'settings-row-label', 'Allow Notifications');
      label.id = 'allow-notifications-label';
      const toggle = element('button', 'switch', {
        type: 'button', role: 'switch', 'data-testid': 'settings-switch',
        'aria-labelledby': 'allow-notifications-label',
      });
      toggle.appendChild(element('span', 'switch-knob'));
      toggle.addEventListener('click', () => {
        send({type: 'settings', notificationsAllowed: toggle.getAttribute('aria-checked') !== 'true'});
      });
      row.append(icon, label, toggle);
      group.appendChild(row);
      const footer = textElement('div', 'section-footer settings-footer', '');
      const section = element('section', 'section settings-section', {'data-testid': 'settings-notifications'});
      section.append(groupHeader, group, footer);
      view.append(bar, title, section);
    }
    setText(view.querySelector('.back-label'), `Back to ${appName}`);
    setText(view.querySelector('.settings-title'), appName);
    setText(view.querySelector('.settings-group-header'), 'Notifications');
    setText(view.querySelector('.settings-footer'), allowed
      ? `${appName} may show alerts, sounds and badges.`
      : `Notifications from ${appName} are turned off.`);
    const toggle = view.querySelector('[data-testid="settings-switch"]');
    toggle.setAttribute('aria-checked', allowed ? 'true' : 'false');
  }

  const alertLayer = document.getElementById('alert-layer');

  function drawAlert(alert) {
    const shown = alert && typeof alert === 'object';
    if (!shown) {
      if (!alertLayer.hidden) {
        alertLayer.hidden = true;
        alertLayer.replaceChildren();
      }
      return;
    }
    if (alertLayer.hidden || !alertLayer.firstChild) {
      const box = element('div', 'alert', {role: 'alertdialog', 'aria-modal': 'true',
        'aria-labelledby': 'alert-title', 'aria-describedby': 'alert-message', 'data-testid': 'alert'});
      const texts = element('div', 'alert-texts');
      texts.append(element('h2', 'alert-title', {id: 'alert-title', 'data-testid': 'alert-title'}),
        element('p', 'alert-message', {id: 'alert-message', 'data-testid': 'alert-message'}));
      const buttons = element('div', 'alert-buttons');
      const deny = element('button', 'alert-button', {type: 'button', 'data-testid': 'alert-deny'});
      const allow = element('button', 'alert-button preferred', {type: 'button', 'data-testid': 'alert-allow'});
      deny.addEventListener('click', () => send({type: 'alert', allow: false}));
      allow.addEventListener('click', () => send({type: 'alert', allow: true}));
      buttons.append(deny, allow);
      box.append(texts, buttons);
      alertLayer.replaceChildren(box);
      alertLayer.hidden = false;
      closeContextMenu();
    }
    const text = (value, fallback) => (typeof value === 'string' ? value : fallback);
    setText(alertLayer.querySelector('.alert-title'), text(alert.title, ''));
    setText(alertLayer.querySelector('.alert-message'), text(alert.message, ''));
    setText(alertLayer.querySelector('[data-testid="alert-deny"]'), text(alert.deny, "Don't Allow"));
    setText(alertLayer.querySelector('[data-testid="alert-allow"]'), text(alert.allow, 'Allow'));
  }

  const bannerHolder = document.getElementById('banners');
  const bannerElements = new Map();

  function drawBanners(banners, appName) {
    const list = Array.isArray(banners) ? banners.filter((banner) => banner && Number.isFinite(banner.id)) : [];
    const wanted = [];
    for (const banner of list) {
      let made = bannerElements.get(banner.id);
      if (!made) {
        made = makeBanner(banner.id);
        bannerElements.set(banner.id, made);
      }
      const part = (name) => made.querySelector(`.banner-${name}`);
      setText(part('app'), typeof banner.appName === 'string' && banner.appName ? banner.appName : appName);
      for (const name of ['title', 'subtitle', 'body']) {
        const value = typeof banner[name] === 'string' ? banner[name] : '';
        setText(part(name), value);
        part(name).hidden = value === '';
      }
      made.setAttribute('aria-label',
        [banner.appName || appName, banner.title, banner.subtitle, banner.body].filter(Boolean).join(', '));
      wanted.push(made);
    }
    const keep = new Set(wanted);
    for (const [id, made] of bannerElements) {
      if (!keep.has(made)) {
        made.remove();
        bannerElements.delete(id);
      }
    }
    wanted.forEach((made, index) => {
      if (bannerHolder.children[index] !== made) bannerHolder.insertBefore(made, bannerHolder.children[index] || null);
    });
  }

  function makeBanner(id) {
    const banner = element('div', 'banner', {role: 'button', tabindex: '0', 'data-testid': 'banner',
      'data-banner-id': String(id)});
    const icon = element('span', 'banner-icon');
    icon.appendChild(appIcon('banner-icon-art'));
    const content = element('div', 'banner-content');
    const head = element('div', 'banner-head');
    head.append(element('span', 'banner-app', {'data-testid': 'banner-app'}),
      textElement('span', 'banner-time', 'now'));
    content.append(head,
      element('div', 'banner-title', {'data-testid': 'banner-title'}),
      element('div', 'banner-subtitle', {'data-testid': 'banner-subtitle'}),
      element('div', 'banner-body', {'data-testid': 'banner-body'}));
    banner.append(icon, content);
    const open = () => send({type: 'tapBanner', id});
    banner.addEventListener('click', open);
    banner.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        open();
      }
    });
    return banner;
  }

  function drawPasteboard(value) {
    const text = typeof value === 'string' ? value : null;
    const shown = document.getElementById('pasteboard-text');
    setText(shown, text === null ? '(empty)' : text);
    setData(shown, 'empty', text === null ? 'true' : null);
    if (lastPasteboard !== undefined && text !== null && text !== lastPasteboard &&
        navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      // The browser may refuse (no focus, no permission): the panel above still shows it.
      navigator.clipboard.writeText(text).catch(() => {});
    }
    lastPasteboard = text;
  }

  // ---- The phone's own chrome --------------------------------------------------------------

  function tickClock() {
    const now = new Date();
    setText(document.getElementById('status-time'), `${now.getHours() % 12 || 12}:${String(now.getMinutes()).padStart(2, '0')}`);
  }

  document.getElementById('status-icons').appendChild(statusIcons());
  document.getElementById('home-indicator').addEventListener('click', () => {
    closeContextMenu();
    send({type: 'home'});
  });
  tickClock();
  setInterval(tickClock, 10000);

  // The secret has done its work once the page has its cookie; keep it out of the address bar.
  if (new URLSearchParams(location.search).has('secret')) {
    history.replaceState(null, '', location.pathname);
  }
  connect();
})();
