// The notification permission: the system alert on first launch, its two answers, and the way
// back from a denial through the app's settings page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { WAIT_MS, eventually, launchChromium, withPhone } from './harness/phone.mjs';
import { missing } from './harness/processes.mjs';

const skip = missing('corvane', 'pushd');
let browser;
before(async () => { if (!skip) browser = await launchChromium(); });
after(async () => { await browser?.close(); });

test('first launch shows the status before any answer, then the alert; Allow gives Authorized and the token on screen and on standard output',
  { skip, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'permission-allow' }, async (phone) => {
      const alert = phone.page.getByTestId('alert');
      await alert.waitFor({ state: 'visible', timeout: WAIT_MS });
      // corvane draws "Unknown" until the settings query answers, which it may do before the
      // page has connected: the page then starts at "Not Determined". Neither comes after it.
      const before = phone.statusesSeen();
      assert.ok(['Unknown,Not Determined', 'Not Determined'].includes(before.join()), before.join());
      assert.equal(await phone.page.getByTestId('alert-title').textContent(),
        '\u201CCorvane\u201D Would Like to Send You Notifications');
      assert.notEqual((await phone.page.getByTestId('alert-message').textContent()).trim(), '');
      assert.equal(await phone.page.getByTestId('alert-deny').textContent(), "Don't Allow");
      assert.equal(await phone.page.getByTestId('alert-allow').textContent(), 'Allow');
      assert.equal(await phone.tokenText(), 'No Token');
      await phone.screenshot('1-alert');

      const token = await phone.allowAndGetToken();
      await eventually(async () => assert.equal(
        await phone.actionButton().getAttribute('data-label'), 'Send Notification and Leave App'));
      await phone.screenshot('2-authorized');
      assert.deepEqual(await phone.outputAfterStop(), [token], 'standard output holds the token line only');
    });
  });

test("Don't Allow gives Denied; Enable Notifications opens the settings page, where switching notifications on and going back gives Authorized",
  { skip, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'permission-deny' }, async (phone) => {
      await phone.answerAlert(false);
      await phone.waitForStatus('Denied');
      const enable = phone.actionButton();
      assert.equal(await enable.getAttribute('data-label'), 'Enable Notifications');
      assert.equal(await enable.isEnabled(), true);
      assert.equal((await phone.actionFooter().textContent()).trim(), 'Notifications are required to continue');
      assert.equal(await phone.tokenText(), 'No Token');
      await phone.screenshot('1-denied');

      await enable.click();
      await phone.waitForScreen('settings');
      const toggle = phone.page.getByTestId('settings-switch');
      assert.equal(await toggle.getAttribute('aria-checked'), 'false');
      await phone.screenshot('2-settings-off');
      await toggle.click();
      await eventually(async () => assert.equal(await toggle.getAttribute('aria-checked'), 'true'));
      await phone.screenshot('3-settings-on');

      await phone.page.getByTestId('settings-back').click();
      await phone.waitForScreen('app');
      await phone.waitForStatus('Authorized');
      const token = await phone.waitForToken();
      await phone.corvane.waitForOutput(new RegExp(`^${token}$`));
      await phone.screenshot('4-authorized');
    });
  });

test('touch and hold the icon to remove the app: its token answers 410 Unregistered; Install App brings it back as a first launch that asks again and gets a new token',
  { skip, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'permission-remove-app' }, async (phone) => {
      const oldToken = await phone.allowAndGetToken();
      await phone.page.getByTestId('home-indicator').click();
      await phone.waitForScreen('home');
      const icon = phone.page.getByTestId('home-icon');
      const install = phone.page.getByTestId('install-app');
      assert.equal(await install.isHidden(), true, 'no install control while the app is on the phone');

      // A long press opens the icon's menu; its release taps nothing.
      await icon.scrollIntoViewIfNeeded();
      const box = await icon.boundingBox();
      await phone.page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
      await phone.page.mouse.down();
      const menu = phone.page.getByTestId('context-menu');
      await menu.waitFor({ state: 'visible', timeout: WAIT_MS });
      await phone.page.mouse.up();
      assert.equal(await phone.currentScreen(), 'home');
      const remove = menu.getByTestId('context-menu-item');
      assert.equal((await remove.textContent()).trim(), 'Remove App');
      await phone.screenshot('1-icon-menu');
      const removedAt = Date.now();
      await remove.click();
      await icon.waitFor({ state: 'hidden', timeout: WAIT_MS });
      await install.waitFor({ state: 'visible', timeout: WAIT_MS });
      await phone.screenshot('2-removed');

      // A backend's push to the old token: pushd has heard of the removal.
      const gone = await eventually(async () => {
        const answer = await phone.pushStraightToPushd(oldToken, { aps: { alert: 'Still there?' } });
        assert.equal(answer.status, 410, answer.body);
        return answer;
      });
      const refusal = JSON.parse(gone.body);
      assert.equal(refusal.reason, 'Unregistered');
      assert.ok(refusal.timestamp >= removedAt - 1000 && refusal.timestamp <= Date.now(), gone.body);

      await install.click();
      await icon.waitFor({ state: 'visible', timeout: WAIT_MS });
      assert.equal(await install.isHidden(), true);
      await icon.click();
      await phone.waitForScreen('app');
      await phone.page.getByTestId('alert').waitFor({ state: 'visible', timeout: WAIT_MS });
      await phone.waitForStatus('Not Determined');
      assert.equal(await phone.tokenText(), 'No Token');
      await phone.answerAlert(true);
      await phone.waitForStatus('Authorized');
      const newToken = await phone.waitForToken();
      assert.notEqual(newToken, oldToken);
      await phone.screenshot('3-installed-again');
      assert.equal((await phone.pushStraightToPushd(oldToken, { aps: { alert: 'Old' } })).status, 410);
    });
  });
