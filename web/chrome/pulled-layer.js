// What puts a pulled-down layer (the Notification Center, the Control Center) away: the bar at
// its foot, and Escape wherever the focus is (a control used inside it may be gone from under
// the focus).

import {element} from '../dom.js';

// layer: the pulled-down layer. className (if the layer places it its own way), testid, label:
// the bar's. close: puts the layer away. Returns the bar, for the layer to place.
export function createLayerClose({layer, className, testid, label, close}) {
  const bar = element('button', className ? `layer-close ${className}` : 'layer-close',
    {type: 'button', 'data-testid': testid, 'aria-label': label});
  bar.appendChild(element('span'));
  bar.addEventListener('click', close);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !layer.hidden) close();
  });
  return bar;
}
