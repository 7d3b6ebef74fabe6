// When a push may interrupt, pushed through pushd's provider API as a backend sends them: Focus
// from the Control Center (active pushes arrive quietly, time-sensitive ones break through),
// and a critical sound's volume as the tone's loudness. One corvane and one pushd serve the
// whole file; each scenario starts from the home screen with Focus off and an empty
// Notification Center.
import assert from 'node:assert/strict';
import { bodiesIn, entriesOf, eventually, sharedPhone, WAIT_MS } from './harness/phone.mjs';

let phone;
const scenario = sharedPhone({
  name: 'interruptions',
  prepare: async (started) => {
    phone = started;
    await phone.allowAndGetToken();
    await phone.page.getByTestId('home-indicator').click();
    await phone.waitForScreen('home');
  },
  beforeEach: startFromHome,
});

const controlCenter = () => phone.page.getByTestId('control-center');
const focusSwitch = () => phone.page.getByTestId('focus-switch');

async function startFromHome() {
  if (phone.latest()?.focus) {
    await phone.page.getByTestId('cc-pull').click();
    await focusSwitch().click();
    await phone.waitForLatest((state) => state.focus === false, 'Focus off');
    await phone.page.keyboard.press('Escape');
    await controlCenter().waitFor({ state: 'hidden', timeout: WAIT_MS });
  }
  if (entriesOf(phone.latest()).length > 0) {
    await phone.page.getByTestId('nc-pull').click();
    await phone.page.getByTestId('nc-clear').click();
    await phone.waitForLatest((state) => entriesOf(state).length === 0, 'an empty Notification Center');
    await phone.page.getByTestId('nc-close').click();
  }
}

scenario('with Focus on an active push goes quietly to the Notification Center and a time-sensitive one breaks through', async () => {
  // From the keyboard: the control at the top-right edge, then the Focus switch it focuses.
  await phone.page.getByTestId('cc-pull').focus();
  await phone.page.keyboard.press('Enter');
  await controlCenter().waitFor({ state: 'visible', timeout: WAIT_MS });
  await phone.page.keyboard.press('Space');
  await phone.waitForLatest((state) => state.focus === true, 'Focus on');
  await eventually(async () => assert.equal(await focusSwitch().getAttribute('aria-checked'), 'true'));
  await phone.page.keyboard.press('Escape');
  await controlCenter().waitFor({ state: 'hidden', timeout: WAIT_MS });
  assert.equal(await phone.page.getByTestId('status-focus').isVisible(), true);

  const tones = await phone.tonesPlayed();
  const from = phone.states.length;
  await phone.push({ aps: { alert: 'Quietly', sound: 'default', badge: 1 } });
  await phone.push({ aps: { alert: 'Through', sound: 'default', 'interruption-level': 'time-sensitive' } });
  const through = phone.banners().filter({ hasText: 'Through' });
  await through.waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.equal(await through.getAttribute('data-broke-through-focus'), 'true');
  assert.equal(await through.getByTestId('banner-level').textContent(), 'Time Sensitive');
  assert.equal(await through.getAttribute('data-sounded'), 'true');
  // The quiet one came first and changed the badge, with no banner and no tone.
  assert.equal(await phone.tonesPlayed(), tones + 1);
  assert.ok(phone.states.slice(from).every((state) => (state.banners || []).every((banner) => banner.body !== 'Quietly')));
  assert.deepEqual(bodiesIn(phone.latest()), ['Through', 'Quietly']);
  assert.equal(phone.latest().badge, 1);
  await phone.screenshot('focus');

  await phone.page.getByTestId('nc-pull').click();
  const level = phone.page.getByTestId('notification-center').getByTestId('nc-entry-level');
  await level.first().waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.deepEqual(await level.allTextContents(), ['Time Sensitive']);
  assert.equal(await level.getAttribute('data-broke-through-focus'), 'true');
  await phone.page.getByTestId('nc-close').click();

  // Pulled down from the top-right edge, Focus goes off and the moon with it.
  await phone.drag(phone.page.getByTestId('cc-pull'), 195);
  await controlCenter().waitFor({ state: 'visible', timeout: WAIT_MS });
  await focusSwitch().click();
  await phone.waitForLatest((state) => state.focus === false, 'Focus off');
  await phone.page.getByTestId('status-focus').waitFor({ state: 'hidden', timeout: WAIT_MS });
  await phone.page.getByTestId('cc-close').click();
  await controlCenter().waitFor({ state: 'hidden', timeout: WAIT_MS });
  await phone.push({ aps: { badge: 0 } });
  await phone.waitForLatest((state) => state.badge === 0, 'no badge');
});

scenario('a critical sound plays its tone at its volume', async () => {
  const tones = await phone.tonesPlayed();
  await phone.push({ aps: { alert: 'Soft', sound: { critical: 1, name: 'default', volume: 0.3 } } });
  await phone.banners().filter({ hasText: 'Soft' }).waitFor({ state: 'visible', timeout: WAIT_MS });
  await eventually(async () => assert.equal(await phone.tonesPlayed(), tones + 1));
  assert.equal(await phone.screen.getAttribute('data-tone-volume'), '0.3');
  await phone.push({ aps: { alert: 'Loud', sound: 'default' } });
  await phone.banners().filter({ hasText: 'Loud' }).waitFor({ state: 'visible', timeout: WAIT_MS });
  await eventually(async () => assert.equal(await phone.tonesPlayed(), tones + 2));
  assert.equal(await phone.screen.getAttribute('data-tone-volume'), '1');
});
