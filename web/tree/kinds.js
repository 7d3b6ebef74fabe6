// Every node kind the page draws, each with how to create its element and how to update it.
// A kind's create(record, role, tree) sets record.el (and the parts its update needs);
// update(record, node, tree) brings them to the node; styleTarget(record), where given, is the
// element that takes the node's font and color (record.el otherwise).

import {button} from './button.js';
import {form} from './form.js';
import {image} from './image.js';
import {navigationView} from './navigation-view.js';
import {section} from './section.js';
import {textField} from './text-field.js';
import {text} from './text.js';
import {unknownView} from './unknown-view.js';
import {vstack} from './vstack.js';

const KINDS = new Map([
  ['NavigationView', navigationView],
  ['VStack', vstack],
  ['Form', form],
  ['Section', section],
  ['TextField', textField],
  ['Text', text],
  ['Button', button],
  ['Image', image],
]);

export function kindOf(name) {
  return KINDS.get(name) || unknownView;
}
