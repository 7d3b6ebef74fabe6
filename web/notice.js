// A note on the phone's screen that tells the user why their input was not taken. It stays
// until the next input is taken, or for a while.

import {setText} from './dom.js';

const SHOWN_MS = 8000;

export function createNotice(element) {
  let timer = null;

  // text: what to say, or null to take the note away.
  function show(text) {
    clearTimeout(timer);
    timer = null;
    setText(element, text || '');
    element.hidden = !text;
    if (text) timer = setTimeout(() => show(null), SHOWN_MS);
  }

  return {show};
}
