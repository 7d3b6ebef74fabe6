// Shrinks one-line texts until they fit their width, as the platform does for a text with a
// minimum scale factor, but never below that factor of the font size. A text is fitted again
// when its width changes and when its screen is shown again.

import {setData} from '../dom.js';

export function createTextFitter() {
  const fitted = new Set();  // Records of Text nodes with a minimum scale factor.
  const pending = new Set();
  const observed = new WeakSet();
  const sizeObserver = typeof ResizeObserver === 'function'
    ? new ResizeObserver((entries) => {
      for (const entry of entries) {
        for (const record of fitted) {
          if (record.text === entry.target && record.lastWidth !== entry.contentRect.width) {
            record.lastWidth = entry.contentRect.width;
            fitLater(record);
          }
        }
      }
    })
    : null;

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

  function fitLater(record) {
    pending.add(record);
    if (pending.size === 1) {
      requestAnimationFrame(() => {
        for (const waiting of pending) fit(waiting);
        pending.clear();
      });
    }
  }

  function observeSize(target) {
    if (sizeObserver && !observed.has(target)) {
      observed.add(target);
      sizeObserver.observe(target);
    }
  }

  return {
    has: (record) => fitted.has(record),
    // Fits the record's text (record.text, record.minimumScale) now and whenever it resizes.
    track(record) {
      fitted.add(record);
      observeSize(record.text);
      fitLater(record);
    },
    forget: (record) => fitted.delete(record),
    refitAll() {
      for (const record of fitted) fitLater(record);
    },
  };
}
