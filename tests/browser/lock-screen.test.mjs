// The lock screen and the side button, with pushes sent straight to pushd as a backend sends
// them: the button locks (dark), a push that would show a banner lights the screen and is
// listed there without a banner, a passive one is listed in the dark, a tapped entry unlocks
// into the app; the bar swiped up (or clicked, or Enter on it) unlocks to where the phone was;
// an untouched lit screen goes dark; a restart while locked comes back locked. One corvane and
// one pushd serve the whole file; each scenario starts unlocked on the home screen.
import assert from 'node:assert/strict';
import { bodiesIn, eventually, sharedPhone, WAIT_MS } from './harness/phone.mjs';

let phone;
const scenario = sharedPhone({
  name: 'lock-screen',
  prepare: async (started) => {
    phone = started;
    await phone.allowAndGetToken();
  },
  beforeEach: startUnlockedAtHome,
});

const lockScreen = () => phone.page.getByTestId('lock-screen');
const sideButton = () => phone.page.getByTestId('side-button');
const unlockBar = () => phone.page.getByTestId('lock-unlock');

async function waitForLook(look) {
  await eventually(async () => assert.equal(await lockScreen().getAttribute('data-look'), look));
}

async function waitForUnlocked(screen) {
  await lockScreen().waitFor({ state: 'hidden', timeout: WAIT_MS });
  await phone.waitForScreen(screen);
}

// The entries the lit lock screen draws, top first, as their bodies.
async function listedBodies() {
  return lockScreen().getByTestId('nc-entry-body').allTextContents();
}

async function startUnlockedAtHome() {
  if (phone.latest()?.lockScreen?.locked) {
    if (!phone.latest().lockScreen.lit) await sideButton().click();
    await waitForLook('lit');
    await unlockBar().click();
    await lockScreen().waitFor({ state: 'hidden', timeout: WAIT_MS });
  }
  if (await phone.currentScreen() !== 'home') {
    await phone.page.getByTestId('home-indicator').click();
    await phone.waitForScreen('home');
  }
}

scenario('locked: a push lights the screen and is listed without a banner, a passive one is listed in the dark, a tapped entry unlocks into the app', async () => {
  await sideButton().click();
  await waitForLook('dark');
  const lockedAt = phone.states.length;
  assert.equal(await phone.page.getByTestId('home-screen').isVisible(), true, 'the home screen stays under the lock');

  await phone.push({ aps: { alert: 'Quietly', 'interruption-level': 'passive' } });
  await eventually(() => assert.deepEqual(
    phone.latest().lockScreen.stacks.flatMap((stack) => stack.notifications.map((entry) => entry.body)), ['Quietly']));
  assert.equal(phone.latest().lockScreen.lit, false);
  assert.equal(await lockScreen().getAttribute('data-look'), 'dark');

  const tones = await phone.tonesPlayed();
  await phone.push({ aps: { alert: { title: 'Ann', body: 'Wake up' }, sound: 'default', badge: 2, 'thread-id': 'chat-ann' } });
  await waitForLook('lit');
  await eventually(async () => assert.deepEqual(await listedBodies(), ['Wake up', 'Quietly']));
  assert.equal(await phone.tonesPlayed(), tones + 1);
  // The lock screen stacks as the Notification Center does: the app's own pushes fold together.
  await phone.push({ aps: { alert: 'Again' } });
  await eventually(async () => assert.deepEqual(await listedBodies(), ['Again', 'Wake up']));
  assert.equal(await lockScreen().getByTestId('nc-stack-more').textContent(), '1 more notification');
  assert.equal(phone.latest().badge, 2);
  assert.equal(await phone.banners().count(), 0);
  assert.ok(phone.states.slice(lockedAt).every((state) => state.banners.length === 0), 'a banner over the lock screen');
  await phone.screenshot('lit-with-notifications');

  await lockScreen().getByTestId('nc-entry').filter({ hasText: 'Wake up' }).click();
  await waitForUnlocked('app');
  assert.deepEqual(bodiesIn(phone.latest()), ['Again', 'Quietly']);
  assert.deepEqual(phone.latest().lockScreen, { locked: false, lit: false, stacks: [] });
});

scenario('swiped up, clicked or with Enter, the lock screen unlocks to where the phone was; untouched it goes dark', async () => {
  // Dragged up from the home screen.
  await sideButton().click();
  await waitForLook('dark');
  await sideButton().click();
  await waitForLook('lit');
  await phone.drag(unlockBar(), -160);
  await waitForUnlocked('home');

  // From the keyboard, in the app: the side button locks, lights, and Enter on the bar unlocks.
  await phone.page.getByTestId('home-icon').click();
  await phone.waitForScreen('app');
  await sideButton().focus();
  await phone.page.keyboard.press('Enter');
  await waitForLook('dark');
  await phone.page.keyboard.press('Enter');
  await waitForLook('lit');
  await unlockBar().focus();
  await phone.page.keyboard.press('Enter');
  await waitForUnlocked('app');

  // Lit and left alone, it goes dark by itself; the button turns it off at once too.
  await sideButton().click();
  await waitForLook('dark');
  await sideButton().click();
  await waitForLook('lit');
  await waitForLook('dark');
  await sideButton().click();
  await waitForLook('lit');
  await sideButton().click();
  await waitForLook('dark');
});

// Last: it restarts corvane.
scenario('a restart while locked comes back locked and dark', async () => {
  await sideButton().click();
  await waitForLook('dark');
  await phone.restartCorvane();
  await waitForLook('dark');
  assert.equal(phone.latest().lockScreen.locked, true);
  await sideButton().click();
  await waitForLook('lit');
  await unlockBar().click();
  await waitForUnlocked('app');
});
