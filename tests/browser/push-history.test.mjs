// The inspector beside the phone: each push that reached pushd for this phone, newest first,
// with its fate and its times, for pushes sent through pushd's provider API as a backend sends
// them. One corvane and one pushd serve the whole file.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { sharedPhone, WAIT_MS, eventually } from './harness/phone.mjs';
import { pki } from './harness/processes.mjs';

let phone;
const scenario = sharedPhone({
  name: 'inspector',
  prepare: async (started) => {
    phone = started;
    await phone.allowAndGetToken();
  },
});

// Sends a push with a fresh apns-id; resolves with the id once pushd has answered `status`.
async function push(payload, headers = {}, status = 200) {
  const apnsId = randomUUID();
  await phone.push(payload, { apnsId, ...headers }, status);
  return apnsId;
}

const record = (apnsId) => phone.page.locator(`[data-testid="inspector-record"][data-apns-id="${apnsId}"]`);

// What the inspector draws of the push `apnsId`, once it shows `fate`.
async function inspected(apnsId, fate) {
  return eventually(async () => {
    const item = record(apnsId);
    assert.equal(await item.getAttribute('data-fate'), fate, `${apnsId} not drawn as ${fate} yet`);
    return item.evaluate((shown) => {
      const text = (id) => shown.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
      const value = (id) => shown.querySelector(`[data-testid="${id}"] dd`)?.textContent ?? null;
      return {
        fate: text('inspector-fate'),
        pushType: value('inspector-push-type'),
        priority: value('inspector-priority'),
        collapseId: value('inspector-collapse-id'),
        toDevice: value('inspector-to-device'),
        toBanner: value('inspector-to-banner'),
        payload: text('inspector-payload'),
      };
    });
  });
}

async function goHome() {
  if (await phone.currentScreen() !== 'home') {
    await phone.page.getByTestId('home-indicator').click();
    await phone.waitForScreen('home');
  }
}

const MS = /^\d+ ms$/;

scenario('banner, passive, background and foreground pushes show their fates, times and payloads', async () => {
  await goHome();
  const banner = await push({ aps: { alert: { title: 'Inspected' } } });
  const passive = await push({ aps: { alert: 'Quiet', 'interruption-level': 'passive' } }, { priority: 5 });
  const background = await push({ aps: { 'content-available': 1 }, refresh: 'inbox' },
    { pushType: 'background', priority: 5 });

  const shownBanner = await inspected(banner, 'banner');
  assert.equal(shownBanner.fate, 'Presented as a banner');
  assert.equal(shownBanner.pushType, 'alert');
  assert.equal(shownBanner.priority, '10');
  assert.equal(shownBanner.collapseId, '—');
  assert.match(shownBanner.toDevice, MS);
  assert.match(shownBanner.toBanner, MS);
  assert.equal(shownBanner.payload, JSON.stringify({ aps: { alert: { title: 'Inspected' } } }, null, 2));

  const shownPassive = await inspected(passive, 'passive');
  assert.match(shownPassive.fate, /^Delivered quietly \(passive\)/);
  assert.equal(shownPassive.priority, '5');
  assert.match(shownPassive.toDevice, MS);
  assert.equal(shownPassive.toBanner, null, 'a passive push has no banner');

  const shownBackground = await inspected(background, 'background');
  assert.equal(shownBackground.fate, 'Background: no UI');
  assert.equal(shownBackground.pushType, 'background');
  assert.match(shownBackground.toDevice, MS);

  await phone.page.getByTestId('home-icon').click();
  await phone.waitForScreen('app');
  const foreground = await push({ aps: { alert: 'In front' } });
  const shownForeground = await inspected(foreground, 'foreground');
  assert.equal(shownForeground.fate, 'Not presented: the app was in the foreground');
  assert.match(shownForeground.toDevice, MS);
  assert.equal(shownForeground.toBanner, null);

  // Newest first.
  const order = await phone.page.getByTestId('inspector-record').evaluateAll(
    (items) => items.map((item) => item.dataset.apnsId));
  assert.deepEqual(order.slice(0, 4), [foreground, background, passive, banner]);
});

scenario('a later push with the same collapse id replaces the earlier one', async () => {
  await goHome();
  const first = await push({ aps: { alert: 'Home 1 – 0 Away' } }, { collapseId: 'score' });
  await inspected(first, 'banner');
  const second = await push({ aps: { alert: 'Home 2 – 0 Away' } }, { collapseId: 'score' });
  const replaced = await inspected(first, 'replaced');
  assert.equal(replaced.fate,
    `Replaced by a later push with the same collapse id (then: Presented as a banner) (by ${second})`);
  assert.equal(replaced.collapseId, 'score');
  const latest = await inspected(second, 'banner');
  assert.equal(latest.collapseId, 'score');
});

scenario('pushes pushd refuses show its status and reason', async () => {
  const refusals = [
    [{ aps: { alert: 'Wrong priority' } }, { priority: 11 }, 400, 'BadPriority'],
    [{ aps: { alert: 'x'.repeat(6000) } }, {}, 413, 'PayloadTooLarge'],
    [{ aps: { alert: 'Wrong topic' } }, { topic: 'not a topic' }, 400, 'BadTopic'],
    ['{"aps":', {}, 400, 'BadPayload'],
  ];
  for (const [payload, headers, status, reason] of refusals) {
    const apnsId = await push(payload, headers, status);
    const shown = await inspected(apnsId, 'refused');
    assert.equal(shown.fate, `Refused by pushd: ${status} ${reason}`);
    if (headers.priority) assert.equal(shown.priority, String(headers.priority));
    if (typeof payload === 'string' || status === 413) {
      assert.match(shown.payload, /^\(not shown: \d+ bytes/);
    } else {
      assert.equal(shown.payload, JSON.stringify(payload, null, 2));
    }
    assert.equal(shown.toDevice, null, 'a refused push never reached the phone');
  }
});

scenario('a push stored while the phone was offline arrives on reconnect; a later one expires', async () => {
  let stored;
  await phone.restartCorvane({
    whileStopped: async () => {
      stored = await push({ aps: { alert: 'Kept for you' } },
        { expiration: Math.floor(Date.now() / 1000) + 3600 });
    },
  });
  const shownStored = await inspected(stored, 'stored');
  assert.match(shownStored.fate, /^Stored while the phone was offline, delivered on reconnect \(then: /);
  assert.match(shownStored.toDevice, MS);

  let expiring;
  let expiration;
  await phone.restartCorvane({
    whileStopped: async () => {
      expiration = Math.floor(Date.now() / 1000) + 1;
      expiring = await push({ aps: { alert: 'Too late' } }, { expiration });
      // pushd keeps it until its expiration has passed.
      await eventually(() => assert.ok(Date.now() > (expiration + 1) * 1000), { timeoutMs: WAIT_MS });
    },
  });
  const shownExpired = await inspected(expiring, 'expired');
  assert.equal(shownExpired.fate, 'Expired before delivery');
  assert.equal(shownExpired.toDevice, null);
  assert.equal(shownExpired.payload, JSON.stringify({ aps: { alert: 'Too late' } }, null, 2));
});

scenario('what became of each push while the phone was offline is told when it comes back', async () => {
  const later = Math.floor(Date.now() / 1000) + 3600;
  // Its members shown in the order the provider sent them, not sorted.
  const latest = { aps: { sound: 'default', alert: 'Latest news' }, 'acme-id': 7 };
  const sent = {};
  await phone.restartCorvane({
    whileStopped: async () => {
      sent.nowOrNever = await push({ aps: { alert: 'Now or never' } }, { expiration: 0 });
      sent.replaced = await push({ aps: { alert: 'First news' } }, { expiration: later });
      sent.badPriority = await push({ aps: { alert: 'Wrong priority' } }, { priority: 11 }, 400);
      sent.wrongKey = await push({ aps: { alert: 'Wrong key' } },
        { keyFile: pki('other-provider.p8') }, 403);
      sent.kept = await push(latest, { expiration: later });
    },
  });
  const kept = await inspected(sent.kept, 'stored');
  assert.equal(kept.payload, JSON.stringify(latest, null, 2));
  assert.equal((await inspected(sent.nowOrNever, 'expired')).fate,
    'Expired before delivery: expiration 0 (now or never) while the phone was offline');
  const replaced = await inspected(sent.replaced, 'replacedWhileAway');
  assert.equal(replaced.fate,
    `Replaced in pushd by a later push while the phone was offline (by ${sent.kept})`);
  assert.equal(replaced.payload, JSON.stringify({ aps: { alert: 'First news' } }, null, 2));
  assert.equal((await inspected(sent.badPriority, 'refused')).fate, 'Refused by pushd: 400 BadPriority');
  assert.equal((await inspected(sent.wrongKey, 'refused')).fate,
    'Refused by pushd: 403 InvalidProviderToken');
  // Newest first, as they happened.
  const order = await phone.page.getByTestId('inspector-record').evaluateAll(
    (items) => items.map((item) => item.dataset.apnsId));
  const expected = [sent.kept, sent.wrongKey, sent.badPriority, sent.replaced, sent.nowOrNever];
  assert.deepEqual(order.filter((id) => expected.includes(id)), expected);
});

scenario('refusals anyone could cause come paced: past a burst, one record counts the rest', async () => {
  const wrongKey = { keyFile: pki('other-provider.p8') };
  const sent = [];
  for (let index = 0; index < 30; index += 1) {
    sent.push(await push({ aps: { alert: `Wrong key ${index}` } }, wrongKey, 403));
  }
  // The last always shows: on its own, or as the latest of those counted with it.
  const latest = await inspected(sent.at(-1), 'refused');
  assert.equal(latest.payload, JSON.stringify({ aps: { alert: 'Wrong key 29' } }, null, 2));
  const counts = await eventually(async () => {
    const fates = await phone.page.getByTestId('inspector-record').evaluateAll(
      (items, ids) => items.filter((item) => ids.includes(item.dataset.apnsId))
        .map((item) => item.querySelector('[data-testid="inspector-fate"]').textContent),
      sent);
    const each = fates.map((fate) => {
      const many = /^(\d+) more refused: InvalidProviderToken \(403 from pushd; the latest shown\)$/.exec(fate);
      if (many) return Number(many[1]);
      assert.equal(fate, 'Refused by pushd: 403 InvalidProviderToken');
      return 1;
    });
    assert.equal(each.reduce((sum, count) => sum + count, 0), sent.length, fates.join('\n'));
    return each;
  });
  assert.ok(counts.length < sent.length, 'past the burst, refusals come counted');
});
