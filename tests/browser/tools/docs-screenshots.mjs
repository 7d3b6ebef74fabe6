// Takes the README's pictures with the real programs: the app with a token and typed texts,
// the banner that the send brings over the home screen, the home screen with the app's badge,
// the Notification Center with its stacks folded, Focus (the Control Center's switch, a
// time-sensitive push breaking through, a quiet one in the Notification Center) and the lock
// screen lit by pushes. Writes docs/corvane-*.png.
//
//   cd tests/browser && BUILD=../../build/debug node tools/docs-screenshots.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.env.BUILD || path.join(here, '../../../build/debug'));
process.env.CORVANE_BIN ||= path.join(build, 'host/corvane');
process.env.PUSHD_BIN ||= path.join(build, 'services/pushd/pushd');
process.env.RELAYD_BIN ||= path.join(build, 'services/relayd/relayd');
process.env.CORVANE_TEST_PKI_DIR ||= path.join(build, 'test-pki');
const docs = path.resolve(here, '../../../docs');

const { missing } = await import('../harness/processes.mjs');
const { Phone, launchChromium } = await import('../harness/phone.mjs');
const absent = missing('corvane', 'pushd', 'relayd');
if (absent) {
  console.error(`docs-screenshots: ${absent}`);
  process.exit(2);
}

const browser = await launchChromium();
const phone = await Phone.start(browser, { name: 'docs', relay: true });
try {
  const frame = phone.page.locator('.stage');
  const token = await phone.allowAndGetToken();
  await phone.field('Title').fill('Hello from Corvane');
  await phone.field('Subtitle').fill('A push, end to end');
  await phone.page.locator('[data-testid="field"]').first().blur();
  await frame.screenshot({ path: path.join(docs, 'corvane-app.png') });
  await phone.button('Send Notification and Leave App').click();
  await phone.banners().first().waitFor({ timeout: 30_000 });
  await phone.page.waitForTimeout(600);  // The banner's slide-in, for the picture only.
  await frame.screenshot({ path: path.join(docs, 'corvane-banner.png') });

  // A few pushes as a backend sends them, straight to pushd: two of a thread and two without
  // one, which the Notification Center shows as two folded stacks.
  const pushes = [
    { aps: { alert: { title: 'Order 1182', body: 'Your order is on its way.' } } },
    { aps: { alert: { title: 'Ann', body: 'Lunch at 12:30 by the river?' }, 'thread-id': 'chat-ann' } },
    { aps: { alert: { 'loc-key': '%@ shared %@ photos', 'loc-args': ['Bo', '3'] }, sound: 'default' } },
    { aps: { alert: { title: 'Ann', body: 'I booked a table.' }, 'thread-id': 'chat-ann', badge: 3 } },
  ];
  for (const payload of pushes) {
    const answer = await phone.pushStraightToPushd(token, payload);
    if (answer.status !== 200) throw new Error(`pushd answered ${answer.status}: ${answer.body}`);
  }
  const badge = phone.page.getByTestId('home-badge');
  await badge.waitFor({ state: 'visible', timeout: 30_000 });
  // The banners go by themselves after a few seconds.
  await phone.banners().first().waitFor({ state: 'detached', timeout: 30_000 });
  await phone.page.waitForFunction(() => document.querySelectorAll('[data-testid="banner"]').length === 0);
  await frame.screenshot({ path: path.join(docs, 'corvane-badge.png') });
  await phone.page.getByTestId('nc-pull').click();
  await phone.page.getByTestId('notification-center').waitFor({ timeout: 30_000 });
  await phone.page.waitForTimeout(400);  // The slide-down, for the picture only.
  await frame.screenshot({ path: path.join(docs, 'corvane-notification-center.png') });

  // Focus: three moments of one phone side by side.
  await phone.page.getByTestId('nc-clear').click();
  await phone.page.getByTestId('nc-entry').first().waitFor({ state: 'detached', timeout: 30_000 });
  await phone.page.keyboard.press('Escape');
  const phoneFrame = phone.page.getByTestId('phone');
  const moments = [];
  await phone.page.getByTestId('cc-pull').click();
  await phone.page.getByTestId('focus-switch').click();
  await phone.page.locator('[data-testid="focus-switch"][aria-checked="true"]').waitFor({ timeout: 30_000 });
  await phone.page.waitForTimeout(400);  // The Control Center's fade, for the picture only.
  moments.push(await phoneFrame.screenshot());
  await phone.page.keyboard.press('Escape');
  await phone.page.getByTestId('control-center').waitFor({ state: 'hidden', timeout: 30_000 });
  const focusPushes = [
    { aps: { alert: { title: 'Ann', body: 'Running five minutes late.' }, sound: 'default', 'thread-id': 'chat-ann' } },
    { aps: { alert: { title: 'Pharmacy', body: 'Your prescription is ready for pickup.' },
      sound: 'default', 'interruption-level': 'time-sensitive', 'thread-id': 'pharmacy' } },
  ];
  for (const payload of focusPushes) {
    const answer = await phone.pushStraightToPushd(token, payload);
    if (answer.status !== 200) throw new Error(`pushd answered ${answer.status}: ${answer.body}`);
  }
  await phone.banners().filter({ hasText: 'Pharmacy' }).waitFor({ timeout: 30_000 });
  await phone.page.waitForTimeout(600);  // The banner's slide-in, for the picture only.
  moments.push(await phoneFrame.screenshot());
  await phone.page.getByTestId('nc-pull').click();
  await phone.page.getByTestId('nc-entry').nth(1).waitFor({ timeout: 30_000 });
  await phone.page.waitForTimeout(400);
  moments.push(await phoneFrame.screenshot());
  const sheet = await phone.context.newPage();
  await sheet.setViewportSize({ width: 1400, height: 1000 });
  await sheet.setContent(`<body style="margin:0;display:inline-flex;gap:24px;padding:24px;background:#1c1e24">${
    moments.map((shot) => `<img src="data:image/png;base64,${shot.toString('base64')}">`).join('')}</body>`);
  await sheet.locator('body').screenshot({ path: path.join(docs, 'corvane-focus.png') });
  await sheet.close();
  // Focus off again; locked with the side button, then pushes that light the screen and are
  // listed there, two of them one thread's stack.
  await phone.page.getByTestId('nc-close').click();
  await phone.page.getByTestId('notification-center').waitFor({ state: 'hidden', timeout: 30_000 });
  await phone.page.getByTestId('cc-pull').click();
  await phone.page.getByTestId('focus-switch').click();
  await phone.page.locator('[data-testid="focus-switch"][aria-checked="false"]').waitFor({ timeout: 30_000 });
  await phone.page.keyboard.press('Escape');
  await phone.page.getByTestId('control-center').waitFor({ state: 'hidden', timeout: 30_000 });
  await phone.page.getByTestId('side-button').click();
  await phone.page.locator('[data-testid="lock-screen"][data-look="dark"]').waitFor({ timeout: 30_000 });
  const whileLocked = [
    { aps: { alert: { title: 'Bo', body: 'Leaving now.' }, 'thread-id': 'chat-bo' } },
    { aps: { alert: { title: 'Bo', body: 'On my way, 10 minutes.' }, 'thread-id': 'chat-bo' } },
    { aps: { alert: { title: 'Delivery', body: 'Your parcel is at the door.' }, 'interruption-level': 'time-sensitive',
      sound: 'default' } },
  ];
  for (const payload of whileLocked) {
    const answer = await phone.pushStraightToPushd(token, payload);
    if (answer.status !== 200) throw new Error(`pushd answered ${answer.status}: ${answer.body}`);
  }
  await phone.page.waitForFunction(() => document.querySelectorAll(
    '[data-testid="lock-screen"][data-look="lit"] [data-testid="nc-entry"]').length === 2);
  await phone.page.waitForTimeout(400);  // The screen lighting up, for the picture only.
  await frame.screenshot({ path: path.join(docs, 'corvane-lock-screen.png') });
  console.log(`wrote ${docs}/corvane-app.png, corvane-banner.png, corvane-badge.png, ` +
    'corvane-notification-center.png, corvane-focus.png and corvane-lock-screen.png');
} finally {
  await phone.stop();
  await browser.close();
}
