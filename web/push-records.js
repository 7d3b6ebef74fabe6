// The inspector beside the composer: every push that reached pushd for this phone, newest
// first, with what became of it and how long it took. corvane keeps the records and decides
// each fate; it sends them as "inspector" messages (all of them when the page connects, then
// the ones that changed), and this module only merges them by id and draws them.

import {element, setData, setText, textElement} from './dom.js';

// As many as corvane keeps.
const MAX_RECORDS = 100;

const FATES = {
  banner: 'Presented as a banner',
  passive: 'Delivered quietly (passive): Notification Center only',
  focus: 'Delivered quietly (Focus was on): Notification Center only',
  foreground: 'Not presented: the app was in the foreground',
  notificationsOff: 'Not presented: notifications are off',
  background: 'Background: no UI',
  withoutAlert: 'Presented without an alert (badge or sound only)',
  lockScreen: 'Presented on the lock screen: it lit the locked phone',
  stored: 'Stored while the phone was offline, delivered on reconnect',
  replaced: 'Replaced by a later push with the same collapse id',
  replacedWhileAway: 'Replaced in pushd by a later push while the phone was offline',
  expired: 'Expired before delivery',
  refused: 'Refused by pushd',
};

function clockTime(ms) {
  if (!Number.isFinite(ms) || ms <= 0) return '—';
  const time = new Date(ms);
  const two = (value) => String(value).padStart(2, '0');
  return `${two(time.getHours())}:${two(time.getMinutes())}:${two(time.getSeconds())}.` +
    String(time.getMilliseconds()).padStart(3, '0');
}

function fateText(record) {
  // pushd paces refusals that anyone can cause: one record then stands for many of a reason.
  if (record.fate === 'refused' && record.refusals > 1) {
    return `${record.refusals} more refused: ${record.reason} (${record.status} from pushd; the latest shown)`;
  }
  let text = FATES[record.fate] || String(record.fate);
  if (record.fate === 'refused') text += `: ${record.status} ${record.reason}`;
  if (record.fate === 'expired' && !record.expiration) {
    text += ': expiration 0 (now or never) while the phone was offline';
  }
  if (record.presented) text += ` (then: ${FATES[record.presented] || record.presented})`;
  if (record.replacedBy) text += ` (by ${record.replacedBy})`;
  return text;
}

function detail(list, name, value, testId) {
  const row = element('div', 'inspector-detail', {'data-testid': testId});
  row.append(textElement('dt', '', name), textElement('dd', '', value));
  list.appendChild(row);
}

function payloadText(record) {
  if (record.payload === null || record.payload === undefined) {
    return `(not shown: ${record.payloadSize} bytes that are not a JSON object of at most 5120 bytes)`;
  }
  return JSON.stringify(record.payload, null, 2);
}

function recordElement(record) {
  const item = element('li', 'inspector-record', {'data-testid': 'inspector-record'});
  setData(item, 'fate', record.fate);
  setData(item, 'apnsId', record.apnsId);
  const head = element('div', 'inspector-head');
  head.append(textElement('span', 'inspector-time', clockTime(record.time)),
    textElement('span', 'inspector-fate', fateText(record)));
  head.lastChild.dataset.testid = 'inspector-fate';
  const details = element('dl', 'inspector-details');
  detail(details, 'apns-id', record.apnsId, 'inspector-apns-id');
  detail(details, 'push type', record.pushType, 'inspector-push-type');
  detail(details, 'priority', record.priority || '—', 'inspector-priority');
  detail(details, 'collapse id', record.collapseId || '—', 'inspector-collapse-id');
  if (record.expiration) detail(details, 'expiration', record.expiration, 'inspector-expiration');
  if (Number.isFinite(record.toDeviceMs)) {
    detail(details, 'accept → device', `${record.toDeviceMs} ms`, 'inspector-to-device');
  }
  if (Number.isFinite(record.toBannerMs)) {
    detail(details, 'accept → banner', `${record.toBannerMs} ms`, 'inspector-to-banner');
  }
  const payload = textElement('pre', 'inspector-payload', payloadText(record));
  payload.dataset.testid = 'inspector-payload';
  item.append(head, details, payload);
  return item;
}

// list: the <ol> the records go in. empty: the note shown while there are none.
export function createInspector({list, empty}) {
  const records = new Map();  // id → {record, item}

  // message: {full, records}, corvane's "inspector" message.
  function update(message) {
    if (message.full) {
      records.clear();
      list.replaceChildren();
    }
    for (const record of message.records) {
      if (!record || !Number.isSafeInteger(record.id)) continue;
      const known = records.get(record.id);
      const item = recordElement(record);
      if (known) known.item.replaceWith(item);
      records.set(record.id, {record, item});
    }
    const newestFirst = [...records.keys()].sort((a, b) => b - a);
    for (const id of newestFirst.slice(MAX_RECORDS)) {
      records.get(id).item.remove();
      records.delete(id);
    }
    // In order, moving only what is out of place.
    let expected = list.firstElementChild;
    for (const id of newestFirst.slice(0, MAX_RECORDS)) {
      const {item} = records.get(id);
      if (item !== expected) list.insertBefore(item, expected);
      else expected = expected.nextElementSibling;
    }
    empty.hidden = records.size > 0;
    setText(empty, 'No pushes yet.');
  }

  return {update};
}
