// The system alert (the permission request): a title, a message and two buttons.

import {element, setText} from '../dom.js';

// layer: the element the alert is drawn in. actions: what the user does, for corvane.
// onShown(): the alert has just come up over the screen.
export function createAlert({layer, actions, onShown}) {
  function build() {
    const box = element('div', 'alert', {role: 'alertdialog', 'aria-modal': 'true',
      'aria-labelledby': 'alert-title', 'aria-describedby': 'alert-message', 'data-testid': 'alert'});
    const texts = element('div', 'alert-texts');
    texts.append(element('h2', 'alert-title', {id: 'alert-title', 'data-testid': 'alert-title'}),
      element('p', 'alert-message', {id: 'alert-message', 'data-testid': 'alert-message'}));
    const buttons = element('div', 'alert-buttons');
    const deny = element('button', 'alert-button', {type: 'button', 'data-testid': 'alert-deny'});
    const allow = element('button', 'alert-button preferred', {type: 'button', 'data-testid': 'alert-allow'});
    deny.addEventListener('click', () => actions.answerAlert(false));
    allow.addEventListener('click', () => actions.answerAlert(true));
    buttons.append(deny, allow);
    box.append(texts, buttons);
    layer.replaceChildren(box);
    layer.hidden = false;
    onShown();
  }

  // alert: {title, message, deny, allow} while it is up, anything else once it is gone.
  return function draw(alert) {
    const shown = alert && typeof alert === 'object';
    if (!shown) {
      if (!layer.hidden) {
        layer.hidden = true;
        layer.replaceChildren();
      }
      return;
    }
    if (layer.hidden || !layer.firstChild) build();
    const text = (value, fallback) => (typeof value === 'string' ? value : fallback);
    setText(layer.querySelector('.alert-title'), text(alert.title, ''));
    setText(layer.querySelector('.alert-message'), text(alert.message, ''));
    setText(layer.querySelector('[data-testid="alert-deny"]'), text(alert.deny, "Don't Allow"));
    setText(layer.querySelector('[data-testid="alert-allow"]'), text(alert.allow, 'Allow'));
  };
}
