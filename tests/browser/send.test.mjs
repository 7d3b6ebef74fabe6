// The send, end to end through corvane, relayd and pushd: the banner over the home screen, the
// relay's answers on corvane's standard output, and pushes that arrive in the foreground.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { WAIT_MS, eventually, fieldValueInTree, launchChromium, withPhone } from './harness/phone.mjs';
import { missing } from './harness/processes.mjs';

const skipRelay = missing('corvane', 'pushd', 'relayd');
const skipPushd = missing('corvane', 'pushd');
let browser;
before(async () => { if (!skipPushd) browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// Types both texts and taps send; resolves once the app has left for the home screen.
async function typeAndSend(phone, title, subtitle) {
  await phone.field('Title').fill(title);
  await phone.field('Subtitle').fill(subtitle);
  const send = phone.button('Send Notification and Leave App');
  await eventually(async () => assert.equal(await send.isEnabled(), true));
  await send.click();
  await phone.waitForScreen('home');
}

// The lines corvane wrote for its relay requests: everything on standard output but the token.
function relayLines(lines) {
  return lines.filter((line) => !/^[0-9a-f]{64}$/.test(line));
}

test('send: the app leaves for the home screen, the banner shows exactly the typed texts, and tapping it brings the app back with them',
  { skip: skipRelay, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'send', relay: true }, async (phone) => {
      const token = await phone.allowAndGetToken();
      const title = 'Say "hi" \\ back';
      const subtitle = 'Grüße — Ünïcödé, Ελληνικά, Кириллица ✓';
      await typeAndSend(phone, title, subtitle);
      await phone.page.getByTestId('home-icon').waitFor({ state: 'visible', timeout: WAIT_MS });

      // A banner stays up for a few seconds only: read it and tap it before anything else.
      const banner = phone.banners().first();
      await banner.waitFor({ state: 'visible', timeout: WAIT_MS });
      const shown = await banner.evaluate((node) => ({
        title: node.querySelector('[data-testid="banner-title"]').textContent,
        subtitle: node.querySelector('[data-testid="banner-subtitle"]').textContent,
        app: node.querySelector('[data-testid="banner-app"]').textContent,
        banners: document.querySelectorAll('[data-testid="banner"]').length,
      }));
      await phone.screenshot('1-banner');
      await banner.click();
      assert.deepEqual(shown, { title, subtitle, app: 'Corvane', banners: 1 });

      await phone.waitForScreen('app');
      assert.equal(await phone.banners().count(), 0);
      assert.equal(await phone.field('Title').inputValue(), title);
      assert.equal(await phone.field('Subtitle').inputValue(), subtitle);
      assert.deepEqual(phone.bannersDrawn(), [title]);

      await phone.corvane.waitForOutput(/^Response Data: /);
      await phone.relayd.waitForError(/^relayd: POST \/push\/send 200 /);
      await phone.screenshot('2-back-in-app');
      // Standard output, all of it: the token line (again each time the app comes forward and
      // registers anew) and the relay's one answer.
      const lines = await phone.outputAfterStop();
      assert.equal(lines[0], token);
      assert.deepEqual(lines.filter((line) => line !== token).length, 1, lines.join('\n'));
      assert.match(relayLines(lines)[0], /^Response Data: \{"apnsId":"[0-9A-Fa-f-]{36}"\}$/);
    });
  });

test('a push that arrives while the app is in the foreground shows no banner; in the background it does',
  { skip: skipPushd, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'foreground-push' }, async (phone) => {
      await phone.allowAndGetToken();
      const payload = { aps: { alert: { title: 'Straight from the provider', subtitle: 'no relay' } } };

      const foreground = await phone.push(payload);
      const apnsId = foreground.headers['apns-id'];
      await phone.corvane.waitForError(new RegExp(`^corvane: push ${apnsId} arrived in the foreground; not presented$`));
      // A keystroke typed after it comes back drawn: no state before that one had a banner.
      await phone.field('Title').fill('after the push');
      await phone.waitForState((state) => fieldValueInTree(state.tree, 'Title') === 'after the push');
      assert.deepEqual(phone.bannersDrawn(), []);
      assert.equal(await phone.currentScreen(), 'app');
      await phone.screenshot('1-foreground');

      // The same push once the app is in the background: shown.
      await phone.page.getByTestId('home-indicator').click();
      await phone.waitForScreen('home');
      await phone.push(payload);
      await phone.banners().first().waitFor({ state: 'visible', timeout: WAIT_MS });
      assert.equal(await phone.banners().first().getByTestId('banner-title').textContent(), 'Straight from the provider');
      await phone.screenshot('2-background');

      // The app's icon brings it back too, and the banners go.
      await phone.page.getByTestId('home-icon').click();
      await phone.waitForScreen('app');
      assert.equal(await phone.banners().count(), 0);
    });
  });

// The relay's failures, each as corvane reports it on standard output.
const failures = [
  {
    name: 'relayd stopped: one "Error: " line',
    options: { relay: true },
    beforeSend: async (phone) => { await phone.relayd.stop(); },
    line: /^Error: /,
    pushdRuns: true,
  },
  {
    name: 'pushd stopped after registration: "HTTP Status Code: 502"',
    options: { relay: true },
    beforeSend: async (phone) => { await phone.pushd.stop(); },
    line: /^HTTP Status Code: 502$/,
  },
  {
    name: 'registration failed (no push service when Allow was tapped), so "No Token" is sent: "HTTP Status Code: 400"',
    options: { relay: true, pushd: false },
    noToken: true,
    line: /^HTTP Status Code: 400$/,
  },
  {
    name: 'relayd signs with a key pushd does not trust: "HTTP Status Code: 403"',
    options: { relay: true, relayKey: 'other-provider.p8' },
    line: /^HTTP Status Code: 403$/,
    pushdRuns: true,
  },
];

for (const failure of failures) {
  test(`send failure, ${failure.name}`, { skip: failure.options.relay ? skipRelay : skipPushd, timeout: 180_000 },
    async () => {
      const slug = failure.line.source.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').toLowerCase();
      await withPhone(browser, { name: `send-failure-${slug}`, ...failure.options }, async (phone) => {
        if (failure.noToken) {
          const from = phone.corvane.stderr.lines.length;
          await phone.answerAlert(true);
          await phone.waitForStatus('Authorized');
          // The registration that Allow started fails: the device channel cannot connect.
          await phone.corvane.waitForError(/^corvane: cannot connect to the push service/, { from });
          assert.equal(await phone.tokenText(), 'No Token');
        }
        const token = failure.noToken ? undefined : await phone.allowAndGetToken();
        await failure.beforeSend?.(phone);
        await typeAndSend(phone, 'A title', 'A subtitle');
        await phone.corvane.waitForOutput(failure.line);
        await phone.screenshot('home');
        // Nothing is shown. Where pushd still runs, a push straight from it is the first banner;
        // elsewhere no push service is left to bring one.
        if (failure.pushdRuns) await phone.expectNoBannerBeforeASentinel(token);
        else assert.deepEqual(phone.bannersDrawn(), []);
        // The request's answer is written once, as one line: counted once corvane has stopped.
        const answers = relayLines(await phone.outputAfterStop());
        assert.deepEqual(answers.length, 1, answers.join('\n'));
      });
    });
}
