// The platform's system images (symbols) and the glyphs of the phone itself, drawn as SVG.

import {svg} from './dom.js';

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
  // A warning triangle: critical alerts.
  'exclamationmark.triangle.fill': () => svg('0 0 24 24', [
    ['path', {d: 'M10.3 3.9a2 2 0 0 1 3.4 0l8 13.8a2 2 0 0 1-1.7 3H4a2 2 0 0 1-1.7-3z', fill: 'currentColor'}],
    ['path', {d: 'M12 9v5', stroke: '#ff3b30', 'stroke-width': '2', 'stroke-linecap': 'round'}],
    ['circle', {cx: '12', cy: '17', r: '1.2', fill: '#ff3b30'}],
  ], 'symbol-svg'),
  // A crescent moon: Focus (Do Not Disturb).
  'moon.fill': () => svg('0 0 24 24', [
    ['path', {d: 'M14.8 3.2a8.6 8.6 0 1 0 6 13.9A7.4 7.4 0 0 1 14.8 3.2z', fill: 'currentColor'}],
  ], 'symbol-svg'),
  'paperplane': () => svg('0 0 24 24', [
    ['path', {d: 'M3.5 11.2 20 4l-7.2 16.5-2.2-7.1z', fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.6', 'stroke-linejoin': 'round'}],
    ['path', {d: 'm10.6 13.4 4.6-4.6', stroke: 'currentColor', 'stroke-width': '1.6',
      'stroke-linecap': 'round'}],
  ], 'symbol-svg'),
  'xmark': () => svg('0 0 24 24', [
    ['path', {d: 'M7 7l10 10M17 7 7 17', stroke: 'currentColor', 'stroke-width': '2.2',
      'stroke-linecap': 'round'}],
  ], 'symbol-svg'),
  'gear': () => svg('0 0 24 24', [
    ['circle', {cx: '12', cy: '12', r: '3.2', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.6'}],
    ['path', {d: 'M12 2.8v2.6M12 18.6v2.6M2.8 12h2.6M18.6 12h2.6M5.5 5.5l1.8 1.8M16.7 16.7l1.8 1.8M5.5 18.5l1.8-1.8M16.7 7.3l1.8-1.8',
      stroke: 'currentColor', 'stroke-width': '1.8', 'stroke-linecap': 'round'}],
  ], 'symbol-svg'),
  'minus.circle': () => svg('0 0 24 24', [
    ['circle', {cx: '12', cy: '12', r: '8.6', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.6'}],
    ['path', {d: 'M8 12h8', stroke: 'currentColor', 'stroke-width': '1.8', 'stroke-linecap': 'round'}],
  ], 'symbol-svg'),
};

// A symbol this page does not know is drawn as an outlined square, named for assistive tech.
export function symbol(name) {
  const make = SYMBOLS[name];
  if (make) return make();
  return svg('0 0 24 24', [
    ['rect', {x: '4', y: '4', width: '16', height: '16', rx: '4', fill: 'none',
      stroke: 'currentColor', 'stroke-width': '1.6', 'stroke-dasharray': '3 2'}],
  ], 'symbol-svg');
}

// The app's icon: a white bell on a blue-violet rounded square.
export function appIcon(className) {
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

export function statusIcons() {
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
