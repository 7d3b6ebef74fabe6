// The app's page in Settings: back to the app, the switch that allows its notifications, and
// for an app that asked for critical alerts (corvane says so with the state's criticalAlerts)
// the switch that allows those.

import {element, setText, textElement} from '../dom.js';
import {symbol} from '../symbols.js';

// view: the settings screen. actions: what the user does, for corvane.
export function createSettingsScreen({view, actions}) {
  function build() {
    const bar = element('header', 'settings-bar');
    const back = element('button', 'back-button', {type: 'button', 'data-testid': 'settings-back'});
    back.append(textElement('span', 'back-chevron', '‹'), textElement('span', 'back-label', ''));
    back.addEventListener('click', () => actions.openApp());
    bar.appendChild(back);
    const title = element('h1', 'large-title settings-title', {'data-testid': 'settings-title'});
    const groupHeader = textElement('div', 'section-header settings-group-header', '');
    const group = element('div', 'section-body settings-group');
    group.appendChild(switchRow({symbolName: 'bell.fill', text: 'Allow Notifications',
      labelId: 'allow-notifications-label', testid: 'settings-switch',
      switched: (on) => actions.allowNotifications(on)}));
    const critical = switchRow({symbolName: 'exclamationmark.triangle.fill', text: 'Critical Alerts',
      labelId: 'critical-alerts-label', testid: 'settings-critical-switch',
      switched: (on) => actions.allowCriticalAlerts(on)});
    critical.classList.add('settings-critical-row');
    critical.dataset.testid = 'settings-critical-row';
    critical.hidden = true;
    group.appendChild(critical);
    const footer = textElement('div', 'section-footer settings-footer', '');
    const section = element('section', 'section settings-section', {'data-testid': 'settings-notifications'});
    section.append(groupHeader, group, footer);
    view.append(bar, title, section);
  }

  // A row with its symbol, its label and a switch: a click asks corvane, through switched(on),
  // for the other position (the state says which one it is).
  function switchRow({symbolName, text, labelId, testid, switched}) {
    const row = element('div', 'row settings-row');
    const icon = element('span', 'settings-row-icon');
    icon.appendChild(symbol(symbolName));
    const label = textElement('label', 'settings-row-label', text);
    label.id = labelId;
    const toggle = element('button', 'switch', {
      type: 'button', role: 'switch', 'data-testid': testid, 'aria-labelledby': labelId,
    });
    toggle.appendChild(element('span', 'switch-knob'));
    toggle.addEventListener('click', () => switched(toggle.getAttribute('aria-checked') !== 'true'));
    row.append(icon, label, toggle);
    return row;
  }

  // critical: the state's criticalAlerts, true or false, or absent for an app that did not
  // ask for them.
  return function draw(appName, allowed, critical) {
    if (!view.firstChild) build();
    setText(view.querySelector('.back-label'), `Back to ${appName}`);
    setText(view.querySelector('.settings-title'), appName);
    setText(view.querySelector('.settings-group-header'), 'Notifications');
    setText(view.querySelector('.settings-footer'), allowed
      ? `${appName} may show alerts, sounds and badges.`
      : `Notifications from ${appName} are turned off.`);
    const toggle = view.querySelector('[data-testid="settings-switch"]');
    toggle.setAttribute('aria-checked', allowed ? 'true' : 'false');
    const criticalRow = view.querySelector('[data-testid="settings-critical-row"]');
    criticalRow.hidden = typeof critical !== 'boolean';
    criticalRow.querySelector('.switch').setAttribute('aria-checked', critical === true ? 'true' : 'false');
  };
}
