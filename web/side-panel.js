// The panel beside the phone: the connection's state, the device, the app's install control
// (while the app is removed), and the pasteboard.

import {setData, setText} from './dom.js';

// note: the connection's note. screen: the phone's screen, which shows the connection's state
// too. device: the device's line. install: the "Install App" button. pasteboard: the
// pasteboard's text. clipboard: the browser's clipboard, when it has one. actions: what the
// user does, for corvane.
export function createSidePanel({note, screen, device, install, pasteboard, clipboard, actions}) {
  let lastPasteboard;  // undefined until the first state arrives.

  function showConnection(stateName, text) {
    setData(note, 'state', stateName);
    setText(note, text);
    setData(screen, 'connection', stateName);
  }

  function drawDevice(value) {
    const known = value && typeof value === 'object' ? value : {};
    setText(device,
      [known.model, known.systemVersion && `iOS ${known.systemVersion}`].filter(Boolean).join(' · '));
  }

  install.addEventListener('click', () => actions.installApp());

  // Shown only while the app is not on the phone.
  function drawInstall(installed) {
    install.hidden = installed !== false;
  }

  // What the app copied is shown here and handed on to the browser's own clipboard.
  function drawPasteboard(value) {
    const text = typeof value === 'string' ? value : null;
    setText(pasteboard, text === null ? '(empty)' : text);
    setData(pasteboard, 'empty', text === null ? 'true' : null);
    if (lastPasteboard !== undefined && text !== null && text !== lastPasteboard &&
        clipboard && typeof clipboard.writeText === 'function') {
      // The browser may refuse (no focus, no permission): the panel above still shows it.
      clipboard.writeText(text).catch(() => {});
    }
    lastPasteboard = text;
  }

  return {showConnection, drawDevice, drawInstall, drawPasteboard};
}
