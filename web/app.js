// The simulated iPhone's screen. corvane sends the whole phone state as a "phone" message after
// every change; this page draws it and sends back what the user does (taps, typing, the home
// control).
//
// Every text from corvane is set with textContent; nothing it sends is ever parsed as markup.
//
// This module finds the page's elements and wires the parts together; each part gets what it
// uses as arguments.

import {createAlert} from './chrome/alert.js';
import {createBanners} from './chrome/banners.js';
import {createControlCenter} from './chrome/control-center.js';
import {createHomeScreen} from './chrome/home.js';
import {createLockScreen} from './chrome/lock-screen.js';
import {createNotificationCenter} from './chrome/notification-center.js';
import {createRingSwitch} from './chrome/ring-switch.js';
import {createSettingsScreen} from './chrome/settings.js';
import {createSideButton} from './chrome/side-button.js';
import {startStatusBar} from './chrome/status-bar.js';
import {createTonePlayer} from './chrome/tone.js';
import {createComposer} from './composer.js';
import {createComposerSend} from './composer-send.js';
import {createConnection} from './connection.js';
import {createContextMenus} from './context-menu.js';
import {createInspector} from './push-records.js';
import {createNotice} from './notice.js';
import {createPhone} from './phone.js';
import {messageOf, pageMessages} from './protocol.js';
import {createSidePanel} from './side-panel.js';
import {createTreeRenderer} from './tree/renderer.js';

const byId = (id) => document.getElementById(id);
const screen = byId('screen');

const sidePanel = createSidePanel({
  note: byId('connection'), screen, device: byId('side-device'), install: byId('install-app'),
  pasteboard: byId('pasteboard-text'), clipboard: navigator.clipboard,
  actions: {installApp: () => actions.installApp()},
});
const notice = createNotice(byId('notice'));
const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
// Set when a connection comes: its first state is the app's, and the page takes it as it is.
let takeAppState = false;
const connection = createConnection({
  url: `${scheme}//${location.host}/`,
  initialText: byId('initial-message').textContent,
  onText: (text) => {
    const message = messageOf(text);
    if (message?.phone) {
      drawPhone(message.phone, {takeAppState});
      takeAppState = false;
    } else if (message?.refused) {
      tree.refused(message.refused);
    } else if (message?.checked) {
      composer.checked(message.checked);
    } else if (message?.sent) {
      composerSend.sent(message.sent);
    } else if (message?.recent) {
      composerSend.recent(message.recent);
    } else if (message?.inspector) {
      inspector.update(message.inspector);
    }
  },
  onState: (name, text) => {
    sidePanel.showConnection(name, text);
    takeAppState = name === 'connected';
    // Typing with no connection would reach no one, so the fields take none.
    tree.setEditable(name === 'connected');
    composerSend.setConnected(name === 'connected');
    if (name === 'connected') composer.connected();
  },
});
// Everything the page tells corvane goes through these.
const actions = pageMessages(connection.send);

const contextMenus = createContextMenus({layer: byId('context-layer'), screen, actions});
const tree = createTreeRenderer({container: byId('app-view'), actions, contextMenus, notice: notice.show});
const drawPhone = createPhone({
  screen,
  connecting: byId('connecting'),
  views: {app: byId('app-view'), home: byId('home-view'), settings: byId('settings-view')},
  tree,
  contextMenus,
  drawHome: createHomeScreen({grid: byId('home-grid'), dock: byId('home-dock'), actions, contextMenus}),
  drawSettings: createSettingsScreen({view: byId('settings-view'), actions}),
  drawAlert: createAlert({layer: byId('alert-layer'), actions, onShown: contextMenus.close}),
  drawBanners: createBanners({holder: byId('banners'), actions}),
  drawNotificationCenter: createNotificationCenter({screen, before: byId('context-layer'), actions}),
  drawLockScreen: createLockScreen({screen, actions, onLocked: contextMenus.close}),
  drawControlCenter: createControlCenter({screen, before: byId('context-layer'), actions}),
  drawFocus: startStatusBar({time: byId('status-time'), icons: byId('status-icons')}),
  drawRingSwitch: createRingSwitch({frame: screen.parentElement, actions}),
  drawSideButton: createSideButton({frame: screen.parentElement, actions}),
  playTones: createTonePlayer({target: screen}),
  sidePanel,
});

const composerSend = createComposerSend({
  button: byId('composer-send'), result: byId('composer-result'), recentList: byId('composer-recent'),
  dropTarget: screen.parentElement, current: () => composer.current(), sendPush: actions.send,
  sendFile: actions.sendFile,
});
const composer = createComposer({
  fields: {
    template: byId('composer-template'), payload: byId('composer-payload'), pushType: byId('composer-push-type'),
    priority: byId('composer-priority'), collapseId: byId('composer-collapse-id'),
    expiration: byId('composer-expiration'), status: byId('composer-status'),
  },
  check: actions.check,
  onReady: (ready) => composerSend.setReady(ready),
});

const inspector = createInspector({list: byId('inspector-list'), empty: byId('inspector-empty')});

byId('home-indicator').addEventListener('click', () => {
  contextMenus.close();
  actions.home();
});

// The secret has done its work once the page has its cookie; keep it out of the address bar.
if (new URLSearchParams(location.search).has('secret')) {
  history.replaceState(null, '', location.pathname);
}
connection.connect();
