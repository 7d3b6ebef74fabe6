// What the phone presents of pushes sent through pushd's provider API, as a backend sends them:
// the alert's forms, sounds and the ring switch, threads, collapse ids, interruption levels,
// background pushes, the foreground, the Notification Center and its stacks, and the badge
// across a restart.
// One corvane and one pushd serve the whole file; each scenario starts from the home screen
// with an empty Notification Center.
import assert from 'node:assert/strict';
import { bodiesIn, entriesOf, eventually, sharedPhone, WAIT_MS } from './harness/phone.mjs';

let phone;
const scenario = sharedPhone({
  name: 'presentation',
  prepare: async (started) => {
    phone = started;
    await phone.allowAndGetToken();
  },
  beforeEach: startFromHome,
});

// Pushes that present nothing leave no trace to wait for; a sentinel alert sent after them
// arrives after them, so once its entry is drawn they have been handled.
async function sentinel(body) {
  await phone.push({ aps: { alert: body } });
  await phone.waitForLatest((state) => bodiesIn(state).includes(body), body);
}

const center = () => phone.page.getByTestId('notification-center');

async function openCenter() {
  await phone.page.getByTestId('nc-pull').click();
  await center().waitFor({ state: 'visible', timeout: WAIT_MS });
}

async function closeCenter() {
  await phone.page.getByTestId('nc-close').click();
  await center().waitFor({ state: 'hidden', timeout: WAIT_MS });
}

// The home screen, no banner and an empty Notification Center. A tapped banner brings the app
// forward, which takes every banner away.
async function startFromHome() {
  if (await phone.banners().count() > 0) {
    await phone.banners().first().click();
    await phone.waitForScreen('app');
  }
  if (await phone.currentScreen() !== 'home') {
    await phone.page.getByTestId('home-indicator').click();
    await phone.waitForScreen('home');
  }
  if (entriesOf(phone.latest()).length > 0) {
    await openCenter();
    await phone.page.getByTestId('nc-clear').click();
    await phone.waitForLatest((state) => entriesOf(state).length === 0, 'an empty Notification Center');
    await closeCenter();
  }
}

// The stacks the open Notification Center draws, top first: each with its thread, the
// entries drawn (a folded stack draws only its newest) as their visible texts, and a folded
// stack's line for the others.
async function drawnEntries() {
  return center().getByTestId('nc-stack').evaluateAll((stacks) => stacks.map((stack) => {
    const more = stack.querySelector('[data-testid="nc-stack-more"]')?.textContent;
    return {
      thread: stack.dataset.thread ?? '',
      entries: [...stack.querySelectorAll('[data-testid="nc-entry"]')].map((entry) => ['title', 'subtitle', 'body']
        .map((part) => entry.querySelector(`[data-testid="nc-entry-${part}"]`)?.textContent ?? '')
        .join(' | ')),
      ...(more === undefined ? {} : { more }),
    };
  }));
}

const stackWith = (text) => center().getByTestId('nc-stack').filter({ hasText: text });

// A tap on the top of the folded stack that shows `text`: the stack expands.
async function expandStack(text) {
  const stack = stackWith(text);
  await stack.getByTestId('nc-entry').click();
  await eventually(async () => assert.equal(await stack.getAttribute('data-expanded'), 'true'));
}

scenario('every form of the alert shows its texts, localized keys filled from their arguments', async () => {
  const alerts = [
    ['Hello', ' |  | Hello'],
    [{ title: 'Title', subtitle: 'Subtitle', body: 'Body' }, 'Title | Subtitle | Body'],
    [{ 'loc-key': '%@ sent you %@', 'loc-args': ['Ann', 'a photo'] }, ' |  | Ann sent you a photo'],
    [{ 'loc-key': '%2$@ before %1$@', 'loc-args': ['one', 'two'] }, ' |  | two before one'],
    [{ 'loc-key': '100%% sure, %@ and %@', 'loc-args': ['Bo'] }, ' |  | 100% sure, Bo and %@'],
    [{ 'title-loc-key': 'From %@', 'title-loc-args': ['Cy'], 'subtitle-loc-key': 'Re: %1$@%1$@',
      'subtitle-loc-args': ['ha'], body: 'plain' }, 'From Cy | Re: haha | plain'],
    [{ title: 42, subtitle: ['no'], body: 'Only the body is text' }, ' |  | Only the body is text'],
  ];
  for (const [alert] of alerts) await phone.push({ aps: { alert } });
  await phone.waitForLatest((state) => entriesOf(state).length === alerts.length, `${alerts.length} entries`);
  const banner = phone.banners().first();
  await banner.waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.equal(await banner.getByTestId('banner-body').textContent(), 'Only the body is text');
  await openCenter();
  // Pushes without a thread are the app's one stack, folded under the newest.
  assert.deepEqual(await drawnEntries(), [{ thread: '', entries: [alerts.at(-1)[1]], more: '6 more notifications' }]);
  await expandStack('Only the body is text');
  assert.deepEqual(await drawnEntries(), [{ thread: '', entries: alerts.map(([, shown]) => shown).reverse() }]);
  await phone.screenshot('alert-forms');
  await closeCenter();
});

scenario('a sound plays a tone and marks the banner; on silent the banner comes without one, and so does a critical one without the critical-alert permission', async () => {
  const before = await phone.tonesPlayed();
  await phone.push({ aps: { alert: 'Ding', sound: 'default' } });
  const ding = phone.banners().filter({ hasText: 'Ding' });
  await ding.waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.equal(await ding.getAttribute('data-sounded'), 'true');
  assert.equal(await phone.tonesPlayed(), before + 1);

  await phone.page.getByTestId('ring-switch').click();
  await phone.waitForLatest((state) => state.silent === true, 'the ring switch on silent');
  assert.equal(await phone.page.getByTestId('ring-switch').getAttribute('aria-checked'), 'true');
  await phone.push({ aps: { alert: 'Hush', sound: 'chime.caf' } });
  const hush = phone.banners().filter({ hasText: 'Hush' });
  await hush.waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.equal(await hush.getAttribute('data-sounded'), null);
  assert.equal(await phone.tonesPlayed(), before + 1);

  // The app asks for alerts, badges and sounds only: a critical push is an active one, with
  // an ordinary sound, and its settings page has no Critical Alerts row.
  await phone.push({ aps: { alert: 'Alarm', sound: { critical: 1, name: 'default', volume: 1.0 }, 'interruption-level': 'critical' } });
  const alarm = phone.banners().filter({ hasText: 'Alarm' });
  await alarm.waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.equal(await alarm.getAttribute('data-sounded'), null);
  assert.equal(await alarm.getAttribute('data-level'), null);
  assert.equal(await phone.tonesPlayed(), before + 1);
  assert.equal(phone.latest().criticalAlerts, undefined);
  assert.equal(await phone.page.getByTestId('settings-critical-row').count(), 1);
  assert.equal(await phone.page.getByTestId('settings-critical-row').isHidden(), true);
  await phone.screenshot('sounds');

  await phone.page.getByTestId('ring-switch').click();
  await phone.waitForLatest((state) => state.silent === false, 'the ring switch back on ring');
});

scenario('notifications of one thread are stacked in the Notification Center apart from other threads and the app\'s own, newest first', async () => {
  await phone.push({ aps: { alert: 'first', 'thread-id': 'chat-1' } });
  await phone.push({ aps: { alert: 'other', 'thread-id': 'chat-2' } });
  await phone.push({ aps: { alert: 'second', 'thread-id': 'chat-1' } });
  await phone.push({ aps: { alert: 'alone', 'interruption-level': 'time-sensitive' } });
  await phone.waitForLatest((state) => entriesOf(state).length === 4, 'four entries');
  const marked = phone.banners().filter({ hasText: 'alone' });
  await marked.waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.equal(await marked.getByTestId('banner-level').textContent(), 'Time Sensitive');
  await openCenter();
  assert.deepEqual(await drawnEntries(), [
    { thread: '', entries: [' |  | alone'] },
    { thread: 'chat-1', entries: [' |  | second'], more: '1 more notification' },
    { thread: 'chat-2', entries: [' |  | other'] },
  ]);
  await expandStack('second');
  assert.deepEqual(await drawnEntries(), [
    { thread: '', entries: [' |  | alone'] },
    { thread: 'chat-1', entries: [' |  | second', ' |  | first'] },
    { thread: 'chat-2', entries: [' |  | other'] },
  ]);
  await phone.screenshot('threads');
  await closeCenter();
});

scenario('stacks: folded under their newest with the count of the others, expanded by a tap or Enter, folded by Show Less; an entry of an expanded stack opens the app; a stack\'s clear takes only its own', async () => {
  for (const [body, thread] of [['app 1'], ['chat 1', 'chat-9'], ['app 2'], ['chat 2', 'chat-9'], ['app 3']]) {
    await phone.push({ aps: { alert: body, ...(thread ? { 'thread-id': thread } : {}) } });
  }
  await phone.waitForLatest((state) => entriesOf(state).length === 5, 'five entries');
  await openCenter();
  const folded = [
    { thread: '', entries: [' |  | app 3'], more: '2 more notifications' },
    { thread: 'chat-9', entries: [' |  | chat 2'], more: '1 more notification' },
  ];
  assert.deepEqual(await drawnEntries(), folded);
  // The edges of the cards beneath: two at most.
  assert.equal(await stackWith('app 3').locator('.nl-edge').count(), 2);
  assert.equal(await stackWith('chat 2').locator('.nl-edge').count(), 1);
  await phone.screenshot('stacks-folded');

  // Tapping a folded stack's top expands it rather than opening the app.
  await expandStack('app 3');
  assert.equal(await phone.currentScreen(), 'home');
  assert.deepEqual(await drawnEntries(), [
    { thread: '', entries: [' |  | app 3', ' |  | app 2', ' |  | app 1'] },
    folded[1],
  ]);
  await phone.screenshot('stacks-expanded');
  await stackWith('app 3').getByTestId('nc-show-less').click();
  await eventually(async () => assert.deepEqual(await drawnEntries(), folded));

  // From the keyboard: Enter on the top expands, and the focus goes to Show Less.
  await stackWith('chat 2').getByTestId('nc-entry').focus();
  await phone.page.keyboard.press('Enter');
  await eventually(async () => assert.equal(await stackWith('chat 2').getAttribute('data-expanded'), 'true'));
  assert.equal(await phone.page.evaluate(() => document.activeElement?.dataset.testid), 'nc-show-less');
  assert.deepEqual((await drawnEntries())[1], { thread: 'chat-9', entries: [' |  | chat 2', ' |  | chat 1'] });

  // In an expanded stack an entry opens the app and goes; its stack stays expanded.
  await center().getByTestId('nc-entry').filter({ hasText: 'chat 1' }).click();
  await phone.waitForScreen('app');
  await center().waitFor({ state: 'hidden', timeout: WAIT_MS });
  assert.deepEqual(bodiesIn(phone.latest()), ['app 3', 'app 2', 'app 1', 'chat 2']);
  assert.equal(phone.latest().notificationCenter.stacks[1].expanded, false, 'a stack of one is drawn as its notification');

  // A stack's clear: its notifications go, the other stack stays.
  await phone.page.getByTestId('home-indicator').click();
  await phone.waitForScreen('home');
  await openCenter();
  await expandStack('app 3');
  await stackWith('app 3').getByTestId('nc-stack-clear').click();
  await phone.waitForLatest((state) => entriesOf(state).length === 1, 'the app\'s stack cleared');
  await eventually(async () => assert.deepEqual(await drawnEntries(), [{ thread: 'chat-9', entries: [' |  | chat 2'] }]));
  await closeCenter();
});

scenario('a push with the collapse id of an earlier one replaces it in the Notification Center and in its banner', async () => {
  await phone.push({ aps: { alert: { title: 'Score', body: '1-0' } } }, { collapseId: 'match-7' });
  await phone.banners().filter({ hasText: '1-0' }).waitFor({ state: 'visible', timeout: WAIT_MS });
  await phone.push({ aps: { alert: { title: 'Score', body: '2-0' } } }, { collapseId: 'match-7' });
  await phone.waitForLatest((state) => bodiesIn(state).includes('2-0'), 'the new score');
  await eventually(async () => assert.equal(await phone.banners().getByTestId('banner-body').textContent(), '2-0'));
  assert.equal(await phone.banners().count(), 1);
  assert.equal(phone.latest().banners.length, 1);
  assert.equal(await phone.banners().first().getByTestId('banner-body').textContent(), '2-0');
  assert.deepEqual(bodiesIn(phone.latest()), ['2-0']);
  await openCenter();
  assert.deepEqual(await drawnEntries(), [{ thread: '', entries: ['Score |  | 2-0'] }]);
  await closeCenter();
});

scenario('a passive push goes only to the Notification Center: no banner, no tone', async () => {
  const tones = await phone.tonesPlayed();
  await phone.push({ aps: { alert: 'Quietly', sound: 'default', 'interruption-level': 'passive' } });
  await sentinel('after the passive one');
  const bannerBodies = phone.states.flatMap((state) => (state.banners || []).map((banner) => banner.body));
  assert.ok(!bannerBodies.includes('Quietly'), 'a passive push brought a banner');
  assert.deepEqual(bodiesIn(phone.latest()), ['after the passive one', 'Quietly']);
  assert.equal(await phone.tonesPlayed(), tones);
});

scenario('a background push and a push with none of alert, badge and sound show nothing', async () => {
  const from = phone.states.length;
  await phone.push({ aps: { 'content-available': 1 }, data: 'refresh' }, { pushType: 'background', priority: 5 });
  await phone.push({ aps: { 'content-available': 1, alert: 'never shown' } }, { pushType: 'background', priority: 5 });
  await phone.push({ aps: {}, custom: { alert: 'not the platform\'s' } });
  await sentinel('after the quiet ones');
  // Only the sentinel changed what is drawn.
  const changed = phone.states.slice(from);
  assert.ok(changed.every((state) => bodiesIn(state).every((body) => body === 'after the quiet ones')),
    JSON.stringify(changed.map(bodiesIn)));
  assert.deepEqual(bodiesIn(phone.latest()), ['after the quiet ones']);
});

scenario('in the foreground a push presents nothing at all: no banner, tone, badge or entry', async () => {
  await phone.push({ aps: { badge: 2 } });
  await phone.waitForLatest((state) => state.badge === 2, 'badge 2');
  const tones = await phone.tonesPlayed();
  await phone.page.getByTestId('home-icon').click();
  await phone.waitForScreen('app');
  const from = phone.corvane.stderr.lines.length;
  const answer = await phone.push({ aps: { alert: 'In the app', badge: 9, sound: 'default' } });
  await phone.corvane.waitForError(
    new RegExp(`^corvane: push ${answer.headers['apns-id']} arrived in the foreground; not presented$`), { from });
  await phone.page.getByTestId('home-indicator').click();
  await phone.waitForScreen('home');
  await sentinel('back home');
  assert.deepEqual(bodiesIn(phone.latest()), ['back home']);
  assert.equal(phone.latest().badge, 2);
  assert.equal(await phone.page.getByTestId('home-badge').textContent(), '2');
  assert.equal(await phone.tonesPlayed(), tones);
  assert.ok(phone.states.every((state) => (state.banners || []).every((banner) => banner.body !== 'In the app')));
  await phone.push({ aps: { badge: 0 } });
  await phone.waitForLatest((state) => state.badge === 0, 'no badge');
});

scenario('the Notification Center: a timed-out banner leaves its entry, a tapped one takes it; pulled down, an entry tapped opens the app; Clear empties it', async () => {
  await phone.push({ aps: { alert: 'Stays' } });
  await phone.banners().filter({ hasText: 'Stays' }).waitFor({ state: 'visible', timeout: WAIT_MS });
  await phone.banners().filter({ hasText: 'Stays' }).waitFor({ state: 'detached', timeout: WAIT_MS });
  await phone.push({ aps: { alert: 'Tapped' } });
  const tapped = phone.banners().filter({ hasText: 'Tapped' });
  await tapped.waitFor({ state: 'visible', timeout: WAIT_MS });
  await tapped.click();
  await phone.waitForScreen('app');
  assert.deepEqual(bodiesIn(phone.latest()), ['Stays']);

  await phone.page.getByTestId('home-indicator').click();
  await phone.waitForScreen('home');
  await phone.push({ aps: { alert: { title: 'Newest', subtitle: 'with a subtitle', body: 'and a body' } } });
  await phone.waitForLatest((state) => entriesOf(state).length === 2, 'two entries');
  // Pulled down from the top edge of the screen.
  await phone.drag(phone.page.getByTestId('nc-pull'), 195);
  await center().waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.deepEqual(await drawnEntries(), [
    { thread: '', entries: ['Newest | with a subtitle | and a body'], more: '1 more notification' },
  ]);
  const newest = center().getByTestId('nc-entry').first();
  assert.match(await newest.textContent(), /^Corvane\s*now/);
  await phone.screenshot('notification-center');
  await expandStack('Newest');
  assert.deepEqual(await drawnEntries(), [
    { thread: '', entries: ['Newest | with a subtitle | and a body', ' |  | Stays'] },
  ]);
  await center().getByTestId('nc-entry').filter({ hasText: 'Stays' }).click();
  await phone.waitForScreen('app');
  await center().waitFor({ state: 'hidden', timeout: WAIT_MS });
  assert.deepEqual(bodiesIn(phone.latest()), ['and a body']);

  // From the keyboard: the control at the top edge, then Clear.
  await phone.page.getByTestId('home-indicator').click();
  await phone.waitForScreen('home');
  await phone.page.getByTestId('nc-pull').focus();
  await phone.page.keyboard.press('Enter');
  await center().waitFor({ state: 'visible', timeout: WAIT_MS });
  await phone.page.getByTestId('nc-clear').click();
  await phone.waitForLatest((state) => entriesOf(state).length === 0, 'an empty Notification Center');
  await eventually(async () => assert.equal(await center().getByTestId('nc-entry').count(), 0));
  await phone.page.keyboard.press('Escape');
  await center().waitFor({ state: 'hidden', timeout: WAIT_MS });
});

// Last: it restarts corvane.
scenario('the badge is set, changed, cleared, kept by a push without one, and kept across a restart of corvane', async () => {
  const badge = phone.page.getByTestId('home-badge');
  const steps = [
    [{ aps: { badge: 5 } }, '5'],
    [{ aps: { alert: 'Twelve now', badge: 12 } }, '12'],
    [{ aps: { badge: 0 } }, null],
    [{ aps: { badge: 3 } }, '3'],
  ];
  for (const [payload, shown] of steps) {
    await phone.push(payload);
    if (shown === null) {
      await badge.waitFor({ state: 'hidden', timeout: WAIT_MS });
    } else {
      await eventually(async () => assert.equal(await badge.textContent(), shown));
      assert.equal(await badge.isVisible(), true);
    }
  }
  await sentinel('no badge in this one');
  assert.equal(await badge.textContent(), '3');
  await phone.screenshot('badge');

  await phone.restartCorvane();
  await phone.page.getByTestId('home-indicator').click();
  await phone.waitForScreen('home');
  assert.equal(await badge.textContent(), '3');
  assert.equal(await badge.isVisible(), true);
});
