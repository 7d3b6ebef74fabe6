// Sending from the page: the composer's push, a recent one again, or a payload file dropped on
// the phone. corvane signs and sends each to this phone's device token through the push
// service's provider API, as a backend would (the page holds no key), and answers with a
// "sent" message: the status and apns-id, the status and reason of a refusal, or why it was not
// sent. It keeps the pushes the provider API took and sends the list ("recent") to every page.

import {element, setData, setText, textElement} from './dom.js';

// A dropped file's text goes to corvane in one WebSocket message, which must stay well under
// the web shell's 64 KiB; a payload is at most 4096 bytes, so a bigger file is none.
const MAX_FILE_BYTES = 32 * 1024;

// What a recent push shows: its alert's first text, else its payload.
function summaryOf(push) {
  try {
    const alert = JSON.parse(push.payload)?.aps?.alert;
    const text = typeof alert === 'string' ? alert
      : alert?.title || alert?.body || alert?.['title-loc-key'] || alert?.['loc-key'];
    if (typeof text === 'string' && text) return text;
  } catch {
    // Shown as the payload itself.
  }
  return push.payload.length > 60 ? `${push.payload.slice(0, 59)}…` : push.payload;
}

function detailsOf(push) {
  const details = [push.pushType, `priority ${push.priority}`];
  if (push.collapseId) details.push(`collapse id ${push.collapseId}`);
  if (push.expiration) details.push(`expires ${push.expiration}`);
  return details.join(', ');
}

// button: the composer's Send. result: the line that shows the answer. recentList: the list of
// recent pushes. dropTarget: the phone's frame. current(): the composer's push.
// sendPush(request), sendFile(request): ask corvane to send (protocol.js).
export function createComposerSend({
  button, result, recentList, dropTarget, current, sendPush, sendFile: askSendFile,
}) {
  let lastSendId = 0;
  let ready = false;
  let connected = false;
  let pending = null;  // What the send on its way is called, until its answer comes.

  function updateButton() {
    button.disabled = !(ready && connected);
  }

  // Shows that a send is on its way; its answer will carry the returned id.
  function begin(what) {
    lastSendId += 1;
    pending = what;
    setData(result, 'state', 'sending');
    setText(result, `${what}: sending…`);
    return lastSendId;
  }

  function sending(push, what) {
    sendPush({...push, id: begin(what)});
  }

  function showProblem(text) {
    lastSendId += 1;  // An answer still on its way is older than this.
    pending = null;
    setData(result, 'state', 'problem');
    setText(result, text);
  }

  // message: corvane's "sent" answer. Only the newest send's answer is shown.
  function sent(message) {
    if (message.id !== lastSendId) return;
    pending = null;
    const prefix = message.file ? `${message.file}: ` : '';
    let text;
    if (typeof message.status === 'number') {
      text = message.ok ? `${message.status} apns-id ${message.apnsId ?? ''}`.trim()
        : `${message.status} ${message.reason || '(no reason given)'}`;
    } else {
      text = `Not sent: ${message.problem}`;
    }
    setData(result, 'state', message.ok ? 'ok' : 'problem');
    setText(result, prefix + text);
  }

  // message: corvane's "recent" list, newest first.
  function recent(pushes) {
    const items = pushes.map((push) => {
      const item = element('li', 'recent-payload', {'data-testid': 'recent-payload'});
      const label = element('div', 'recent-label');
      label.append(textElement('span', 'recent-summary', summaryOf(push)),
        textElement('span', 'recent-details', detailsOf(push)));
      const again = textElement('button', 'recent-send', 'Send again');
      again.type = 'button';
      again.dataset.testid = 'recent-send';
      again.addEventListener('click', () => {
        if (connected) sending(push, 'Sending again');
      });
      item.append(label, again);
      return item;
    });
    recentList.replaceChildren(...items);
  }

  async function sendFile(file) {
    if (file.size > MAX_FILE_BYTES) {
      showProblem(`${file.name}: not sent: ${file.size} bytes is too big for a payload file`);
      return;
    }
    const id = begin(file.name);
    const text = await file.text();
    askSendFile({id, name: file.name, text});
  }

  button.addEventListener('click', () => {
    if (!button.disabled) sending(current(), 'Send');
  });

  const carriesFiles = (event) => [...(event.dataTransfer?.types || [])].includes('Files');
  dropTarget.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    setData(dropTarget, 'dropping', 'true');
  });
  dropTarget.addEventListener('dragleave', () => setData(dropTarget, 'dropping', null));
  dropTarget.addEventListener('drop', (event) => {
    const file = event.dataTransfer?.files?.[0];
    if (!file) return;
    event.preventDefault();
    setData(dropTarget, 'dropping', null);
    if (!connected) {
      showProblem(`${file.name}: not sent: the page is not connected to the phone`);
      return;
    }
    sendFile(file).catch(() => showProblem(`${file.name}: not sent: the file cannot be read`));
  });

  return {
    sent,
    recent,
    setReady(isReady) {
      ready = isReady;
      updateButton();
    },
    setConnected(isConnected) {
      connected = isConnected;
      updateButton();
      // corvane answers the socket that asked; a new one will never hear that answer.
      if (!connected && pending !== null) {
        showProblem(`${pending}: no answer: the connection to the phone dropped while sending ` +
          '(the inspector shows whether the push went)');
      }
    },
  };
}
