// Draws a whole phone state from corvane: the app's tree, the screen shown, the home screen,
// Settings, the alert, the banners, the Notification Center, the lock screen, the Control Center
// and Focus, the ring switch and the side button, the tone, and the panel beside the phone.

import {setData} from './dom.js';

// screen: the phone's screen. connecting: the note shown until the first state arrives.
// views: screen name → its view. The rest draw their parts (see their modules).
export function createPhone({screen, connecting, views, tree, contextMenus, drawHome, drawSettings,
  drawAlert, drawBanners, drawNotificationCenter, drawLockScreen, drawControlCenter, drawFocus, drawRingSwitch,
  drawSideButton, playTones,
  sidePanel}) {
  let lastScreen = null;

  // takeAppState: the first state of a new connection, whose text field values the page
  // takes even in a focused field (see tree/kinds.js).
  return function draw(phone, {takeAppState = false} = {}) {
    connecting.hidden = true;
    const shown = Object.hasOwn(views, phone.screen) ? phone.screen : 'app';
    const appName = typeof phone.appName === 'string' && phone.appName ? phone.appName : 'Corvane';
    tree.draw(phone.tree, {textLimit: phone.textFieldLimit, takeAppState});
    drawHome(appName, phone.badge, phone.appInstalled !== false);
    drawSettings(appName, phone.notificationsAllowed === true, phone.criticalAlerts);
    if (shown !== lastScreen) {
      for (const [name, view] of Object.entries(views)) view.hidden = name !== shown;
      setData(screen, 'screen', shown);
      if (shown !== 'app') contextMenus.close();
      if (shown === 'app') tree.refitTexts();
      lastScreen = shown;
    }
    drawAlert(phone.alert);
    drawBanners(shown === 'app' ? [] : phone.banners, appName);
    drawNotificationCenter(phone.notificationCenter, appName);
    drawLockScreen(phone.lockScreen, appName);
    drawControlCenter(phone.controlCenter, phone.focus);
    drawFocus(phone.focus);
    drawRingSwitch(phone.silent);
    drawSideButton(phone.lockScreen);
    playTones(phone.tonesRequested, phone.toneVolume);
    sidePanel.drawPasteboard(phone.pasteboard);
    sidePanel.drawDevice(phone.device);
    sidePanel.drawInstall(phone.appInstalled !== false);
  };
}
