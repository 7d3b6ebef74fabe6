// When a push may interrupt, pushed through pushd's provider API as a backend sends them: Focus
// from the Control Center (active pushes arrive quietly, time-sensitive ones break through),
// and a critical sound's volume as the tone's loudness. One corvane and one pushd serve the
// whole file; each scenario starts from the home screen with Focus off and an empty
// Notification Center.
import assert from 'node:assert/strict';
import { sharedPhone, WAIT_MS, eventually } from './harness/phone.mjs';

let phone;
let token;
const scenario = sharedPhone({
  name: 'interruptions',
  prepare: async (started) => {
    phone = started;
    token = await phone.allowAndGetToken();
    await phone.page.getByTestId('home-indicator').click();
    await phone.waitForScreen('home');
  },
  beforeEach: startFromHome,
});

async function push(payload, headers) {
  const answer = await phone.pushStraightToPushd(token, payload, headers);
  assert.equal(answer.status, 200, answer.body);
  return answer;
}

const latest = () => phone.states.at(-1);
const entriesOf = (state) => (state?.notificationCenter?.stacks || []).flatMap((stack) => stack.notifications);
const bodiesIn = (state) => entriesOf(state).map((entry) => entry.body);
const screen = () => phone.page.locator('#screen');
const tonesPlayed = async () => Number(await screen().getAttribute('data-tones-played'));
const controlCenter = () => phone.page.getByTestId('control-center');
const focusSwitch = () => phone.page.getByTestId('focus-switch');

async function waitForLatest(predicate, what) {
  await eventually(() => assert.ok(predicate(latest()), `not drawn yet: ${what}`));
}

async function startFromHome() {
  if (latest()?.focus) {
    await phone.page.getByTestId('cc-pull').click();
    await focusSwitch().click();
    await waitForLatest((state) => state.focus === false, 'Focus off');
    await phone.page.keyboard.press('Escape');
    await controlCenter().waitFor({ state: 'hidden', timeout: WAIT_MS });
  }
  if (entriesOf(latest()).length > 0) {
    await phone.page.getByTestId('nc-pull').click();
    await phone.page.getByTestId('nc-clear').click();
    await waitForLatest((state) => entriesOf(state).length === 0, 'an empty Notification Center');
    await phone.page.getByTestId('nc-close').click();
  }
}

scenario('with Focus on an active push goes quietly to the Notification Center and a time-sensitive one breaks through', async () => {
  // From the keyboard: the control at the top-right edge, then the Focus switch it focuses.
  await phone.page.getByTestId('cc-pull').focus();
  await phone.page.keyboard.press('Enter');
  await controlCenter().waitFor({ state: 'visible', timeout: WAIT_MS });
  await phone.page.keyboard.press('Space');
  await waitForLatest((state) => state.focus === true, 'Focus on');
  await eventually(async () => assert.equal(await focusSwitch().getAttribute('aria-checked'), 'true'));
  await phone.page.keyboard.press('Escape');
  await controlCenter().waitFor({ state: 'hidden', timeout: WAIT_MS });
  assert.equal(await phone.page.getByTestId('status-focus').isVisible(), true);

  const tones = await tonesPlayed();
  const from = phone.states.length;
  await push({ aps: { alert: 'Quietly', sound: 'default', badge: 1 } });
  await push({ aps: { alert: 'Through', sound: 'default', 'interruption-level': 'time-sensitive' } });
  const through = phone.banners().filter({ hasText: 'Through' });
  await through.waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.equal(await through.getAttribute('data-broke-through-focus'), 'true');
  assert.equal(await through.getByTestId('banner-level').textContent(), 'Time Sensitive');
  assert.equal(await through.getAttribute('data-sounded'), 'true');
  // The quiet one came first and changed the badge, with no banner and no tone.
  assert.equal(await tonesPlayed(), tones + 1);
  assert.ok(phone.states.slice(from).every((state) => (state.banners || []).every((banner) => banner.body !== 'Quietly')));
  assert.deepEqual(bodiesIn(latest()), ['Through', 'Quietly']);
  assert.equal(latest().badge, 1);
  await phone.screenshot('focus');

  await phone.page.getByTestId('nc-pull').click();
  const level = phone.page.getByTestId('notification-center').getByTestId('nc-entry-level');
  await level.first().waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.deepEqual(await level.allTextContents(), ['Time Sensitive']);
  assert.equal(await level.getAttribute('data-broke-through-focus'), 'true');
  await phone.page.getByTestId('nc-close').click();

  // Pulled down from the top-right edge, Focus goes off and the moon with it.
  await phone.page.getByTestId('cc-pull').scrollIntoViewIfNeeded();
  const pull = await phone.page.getByTestId('cc-pull').boundingBox();
  await phone.page.mouse.move(pull.x + pull.width / 2, pull.y + 5);
  await phone.page.mouse.down();
  await phone.page.mouse.move(pull.x + pull.width / 2, pull.y + 200, { steps: 8 });
  await phone.page.mouse.up();
  await controlCenter().waitFor({ state: 'visible', timeout: WAIT_MS });
  await focusSwitch().click();
  await waitForLatest((state) => state.focus === false, 'Focus off');
  await phone.page.getByTestId('status-focus').waitFor({ state: 'hidden', timeout: WAIT_MS });
  await phone.page.getByTestId('cc-close').click();
  await controlCenter().waitFor({ state: 'hidden', timeout: WAIT_MS });
  await push({ aps: { badge: 0 } });
  await waitForLatest((state) => state.badge === 0, 'no badge');
});

scenario('a critical sound plays its tone at its volume', async () => {
  const tones = await tonesPlayed();
  await push({ aps: { alert: 'Soft', sound: { critical: 1, name: 'default', volume: 0.3 } } });
  await phone.banners().filter({ hasText: 'Soft' }).waitFor({ state: 'visible', timeout: WAIT_MS });
  await eventually(async () => assert.equal(await tonesPlayed(), tones + 1));
  assert.equal(await screen().getAttribute('data-tone-volume'), '0.3');
  await push({ aps: { alert: 'Loud', sound: 'default' } });
  await phone.banners().filter({ hasText: 'Loud' }).waitFor({ state: 'visible', timeout: WAIT_MS });
  await eventually(async () => assert.equal(await tonesPlayed(), tones + 2));
  assert.equal(await screen().getAttribute('data-tone-volume'), '1');
});
