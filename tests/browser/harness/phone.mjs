// One scenario's world: pushd (and relayd when asked), corvane with a fresh state folder, and
// its page open in Chromium, plus the questions the tests ask of the phone's screen.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from './browser.mjs';
import {
  deviceUrl, holdClosedPort, missing, pki, requireRelayPortFree, scratchDir, startCorvane, startPushd, startRelayd,
} from './processes.mjs';
import { sendPush } from './provider.mjs';

export const WAIT_MS = 30_000;

export const screenshotDir = process.env.CORVANE_SCREENSHOT_DIR ||
  path.join(os.tmpdir(), 'corvane-screenshots');

// Retries `check` (which throws while the state is not there yet) until it passes.
export async function eventually(check, { timeoutMs = WAIT_MS, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

// One headless Chromium for a test file; each scenario gets a fresh context (no shared cookies).
export { launchChromium };

function findNode(node, predicate) {
  if (!node || typeof node !== 'object') return undefined;
  if (predicate(node)) return node;
  for (const list of [node.header, node.children, node.footer]) {
    for (const child of list || []) {
      const found = findNode(child, predicate);
      if (found) return found;
    }
  }
  return undefined;
}

// The first row of the "Notification Status" section of a view tree.
function statusInTree(tree) {
  const section = findNode(tree, (node) => node.kind === 'Section' &&
    (node.header || []).some((header) => header.text === 'Notification Status'));
  return section?.children?.[0]?.text;
}

// The value of the text field with this placeholder in a view tree.
export function fieldValueInTree(tree, placeholder) {
  return findNode(tree, (node) => node.kind === 'TextField' && node.text === placeholder)?.value;
}

// The notifications of a state's Notification Center, top first, through its stacks.
export const entriesOf = (state) =>
  (state?.notificationCenter?.stacks || []).flatMap((stack) => stack.notifications);

// Their bodies.
export const bodiesIn = (state) => entriesOf(state).map((entry) => entry.body);

export class Phone {
  // options: relay (start relayd), relayKey (its signing key), pushd: false (no push service:
  // registration fails), providerPort (pushd's provider API port; a free one when not given),
  // name (for screenshots), beforeOpen(page) (run before the page loads).
  static async start(browser, { name, relay = false, relayKey, pushd = true, providerPort, beforeOpen } = {}) {
    const phone = new Phone(name);
    try {
      await phone.#start(browser, { relay, relayKey, pushd, providerPort, beforeOpen });
    } catch (error) {
      await phone.stop();
      throw error;
    }
    return phone;
  }

  constructor(name) {
    this.name = name;
    // A picture of an earlier failure would tell of a run that is over.
    rmSync(path.join(screenshotDir, `${name}-FAILED.png`), { force: true });
    this.services = [];
    this.scratch = [];
    this.closedPorts = [];
  }

  // A port where no push service listens, held until the phone stops.
  async #closedPort() {
    const closed = await holdClosedPort();
    this.closedPorts.push(closed);
    return closed.port;
  }

  async #start(browser, { relay, relayKey, pushd, providerPort, beforeOpen }) {
    const pushdState = scratchDir('pushd');
    const phoneState = scratchDir('phone');
    this.scratch.push(pushdState, phoneState);
    if (pushd) {
      this.pushd = await startPushd({ stateDir: pushdState.dir, providerPort });
      this.services.push(this.pushd);
    }
    if (relay) {
      this.relayd = await startRelayd({
        keyFile: relayKey ? pki(relayKey) : undefined,
        pushServiceUrl: this.pushd ? `https://localhost:${this.pushd.providerPort}`
          : `https://localhost:${await this.#closedPort()}`,
      });
      this.services.push(this.relayd);
    } else {
      // Nothing may answer in relayd's place at the address corvane was built with.
      await requireRelayPortFree();
    }
    this.corvaneOptions = {
      stateDir: phoneState.dir,
      pushServiceUrl: this.pushd ? this.pushd.deviceUrl : deviceUrl(await this.#closedPort()),
      providerUrl: `https://localhost:${this.pushd ? this.pushd.providerPort : await this.#closedPort()}`,
    };
    this.corvane = await startCorvane(this.corvaneOptions);
    this.services.push(this.corvane);
    this.context = await browser.newContext({ viewport: { width: 900, height: 940 } });
    this.page = await this.context.newPage();
    this.pageErrors = [];
    this.page.on('pageerror', (error) => this.pageErrors.push(error.message));
    // What the page broke: its own errors and the Content Security Policy's refusals (an
    // inline script or style would be one).
    this.page.on('console', (message) => {
      if (message.type() === 'error' && /^Refused to /.test(message.text())) this.pageErrors.push(message.text());
    });
    // Every phone state that corvane sent, in order, as the page received it.
    this.states = [];
    this.page.on('websocket', (socket) => {
      socket.on('framereceived', ({ payload }) => {
        try {
          const message = JSON.parse(String(payload));
          if (message.type === 'phone') this.states.push(message.phone);
        } catch {
          // Not a state: nothing to record.
        }
      });
    });
    await beforeOpen?.(this.page);
    await this.#open();
  }

  async #open() {
    await this.page.goto(this.corvane.url);
    // The page's first state has been drawn (it comes with the page) and its socket is up, so
    // that what the test does next reaches corvane.
    await this.page.locator('#screen:not([data-screen="none"])').waitFor({ timeout: WAIT_MS });
    await this.page.locator('[data-testid="connection"][data-state="connected"]').waitFor({ timeout: WAIT_MS });
  }

  // corvane stopped (it must end cleanly) and started again on the same state folder, and its
  // page opened anew: what the phone keeps across runs shows there. whileStopped() runs while
  // the phone is away.
  async restartCorvane({ whileStopped } = {}) {
    const ended = await this.corvane.stop();
    assert.equal(ended.code, 0, `corvane did not stop cleanly: ${JSON.stringify(ended)}`);
    await whileStopped?.();
    this.corvane = await startCorvane(this.corvaneOptions);
    this.services.push(this.corvane);
    this.states.length = 0;
    await this.#open();
  }

  // Resolves with the programs that did not end cleanly (status 0) when asked to stop: a
  // sanitizer's report or a hang shows here.
  async stop() {
    await this.context?.close().catch(() => {});
    const ends = await Promise.all([...this.services].reverse().map(async (service) => ({
      name: service.name, ...(await service.stop()),
    })));
    for (const folder of this.scratch) folder.remove();
    for (const closed of this.closedPorts) closed.release();
    return ends.filter((end) => end.code !== 0).map((end) => `${end.name}: ${JSON.stringify(end)}`);
  }

  transcript() {
    return this.services.map((service) => service.transcript()).join('\n');
  }

  async screenshot(step) {
    mkdirSync(screenshotDir, { recursive: true });
    const file = path.join(screenshotDir, `${this.name}-${step}.png`);
    await this.page.screenshot({ path: file });
    return file;
  }

  // ---- The screen ---------------------------------------------------------------------------

  get screen() {
    return this.page.locator('#screen');
  }

  async currentScreen() {
    return this.screen.getAttribute('data-screen');
  }

  async waitForScreen(name) {
    await eventually(async () => assert.equal(await this.currentScreen(), name));
  }

  field(placeholder) {
    return this.page.locator(`[data-testid="field"][data-placeholder="${placeholder}"]`);
  }

  section(header) {
    return this.page.locator(`[data-testid="section"][data-header="${header}"]`);
  }

  statusRow() {
    return this.section('Notification Status').locator('[data-testid="row"]').nth(0);
  }

  tokenRow() {
    return this.section('Notification Status').locator('[data-testid="row"]').nth(1);
  }

  // The form's third section: the one button and its footer.
  actionButton() {
    return this.page.locator('[data-testid="form"] > [data-testid="section"]').nth(2)
      .locator('[data-testid="button"]');
  }

  actionFooter() {
    return this.page.locator('[data-testid="form"] > [data-testid="section"]').nth(2)
      .locator('.section-footer');
  }

  button(label) {
    return this.page.locator(`[data-testid="button"][data-label="${label}"]`);
  }

  async statusText() {
    return (await this.statusRow().textContent()).trim();
  }

  async tokenText() {
    return (await this.tokenRow().textContent()).trim();
  }

  async waitForStatus(status) {
    await eventually(async () => assert.equal(await this.statusText(), status));
  }

  // The app's token as the screen shows it, kept as this.token for push().
  async waitForToken() {
    this.token = await eventually(async () => {
      const token = await this.tokenText();
      assert.match(token, /^[0-9a-f]{64}$/);
      return token;
    });
    return this.token;
  }

  async answerAlert(allow) {
    const button = this.page.getByTestId(allow ? 'alert-allow' : 'alert-deny');
    await button.waitFor({ state: 'visible', timeout: WAIT_MS });
    await button.click();
    await this.page.getByTestId('alert').waitFor({ state: 'detached', timeout: WAIT_MS });
  }

  // A fresh phone: the alert comes up, the user allows, the token arrives.
  async allowAndGetToken() {
    await this.answerAlert(true);
    await this.waitForStatus('Authorized');
    const token = await this.waitForToken();
    await this.corvane.waitForOutput(new RegExp(`^${token}$`));
    return token;
  }

  // The status texts in the order corvane drew them, repeats folded.
  statusesSeen() {
    const seen = [];
    for (const state of this.states) {
      const status = statusInTree(state.tree);
      if (status !== undefined && seen.at(-1) !== status) seen.push(status);
    }
    return seen;
  }

  // Resolves once corvane has drawn a state for which `predicate(state)` holds.
  async waitForState(predicate) {
    await eventually(() => assert.ok(this.states.some(predicate), 'no such state drawn yet'));
  }

  // The last state corvane sent.
  latest() {
    return this.states.at(-1);
  }

  // Resolves once the last state corvane sent is one for which `predicate(state)` holds; `what`
  // names it in the failure.
  async waitForLatest(predicate, what) {
    await eventually(() => assert.ok(predicate(this.latest()), `not drawn yet: ${what}`));
  }

  // How many alert tones the page has played.
  async tonesPlayed() {
    return Number(await this.screen.getAttribute('data-tones-played'));
  }

  banners() {
    return this.page.getByTestId('banner');
  }

  // A person's drag of `handle` (a locator) by `dy` pixels, down when positive, from near the
  // edge it leaves. The composer under the phone makes the page taller than the window: the
  // handle is brought into view first, as a person would.
  async drag(handle, dy) {
    await handle.scrollIntoViewIfNeeded();
    const box = await handle.boundingBox();
    const x = box.x + box.width / 2;
    const y = dy > 0 ? box.y + 5 : box.y + box.height - 10;
    await this.page.mouse.move(x, y);
    await this.page.mouse.down();
    await this.page.mouse.move(x, y + dy, { steps: 8 });
    await this.page.mouse.up();
  }

  async pasteboardText() {
    return (await this.page.getByTestId('pasteboard-text').textContent()).trim();
  }

  // Every banner corvane drew so far, once each, as "title" strings, in order.
  bannersDrawn() {
    const seen = new Map();
    for (const state of this.states) {
      for (const banner of state.banners || []) seen.set(banner.id, banner.title);
    }
    return [...seen.values()];
  }

  // ---- Outside the screen -------------------------------------------------------------------

  // corvane's standard output once corvane has stopped: all it ever wrote, so that a line
  // written twice counts twice however late the second one came.
  async outputAfterStop() {
    await this.corvane.stop();
    return this.corvane.stdout.lines;
  }

  // Proves that no banner came before: a push straight to pushd while the app is in the
  // background, whose banner, once drawn, must be the only one drawn so far.
  async expectNoBannerBeforeASentinel(deviceToken) {
    const title = 'Sentinel';
    const answer = await this.pushStraightToPushd(deviceToken, { aps: { alert: { title } } });
    assert.equal(answer.status, 200, answer.body);
    await this.waitForState((state) => (state.banners || []).some((banner) => banner.title === title));
    assert.deepEqual(this.bannersDrawn(), [title]);
  }

  // A push straight to pushd for the app's token (the last one waitForToken saw), as a backend
  // sends it; resolves with pushd's answer once it is `status`. headers: as pushStraightToPushd.
  async push(payload, headers = {}, status = 200) {
    const answer = await this.pushStraightToPushd(this.token, payload, headers);
    assert.equal(answer.status, status, answer.body);
    return answer;
  }

  // headers: pushType, collapseId, priority, apnsId, expiration, topic (see sendPush).
  pushStraightToPushd(deviceToken, payload, headers = {}) {
    return sendPush({
      port: this.pushd.providerPort, caFile: pki('ca.pem'), keyFile: pki('provider.p8'), deviceToken, payload,
      ...headers,
    });
  }
}

// A test body with a phone around it: stopped afterwards, and on failure a screenshot and
// everything the processes printed are added to the error.
export async function withPhone(browser, options, body) {
  const phone = await Phone.start(browser, options);
  try {
    await body(phone);
    assert.deepEqual(phone.pageErrors, [], 'the page reported errors');
    assert.deepEqual(await phone.stop(), [], 'programs that did not stop cleanly');
  } catch (error) {
    const shot = await phone.screenshot('FAILED').catch(() => 'none');
    await phone.stop();
    error.message += `\nscreenshot: ${shot}\n${phone.transcript()}`;
    throw error;
  }
}

// One phone (pushd and corvane, the page open) for all the scenarios of a test file: started
// before the first with `prepare(phone)` run once, stopped after the last (every program must
// end cleanly). Returns `scenario(name, body)`: a test that runs `beforeEach()` and then `body`,
// fails on errors of the page too, and on failure adds a screenshot and what the programs
// printed. Skipped, saying so, when a program is not built.
export function sharedPhone({ name, prepare, beforeEach }) {
  const skip = missing('corvane', 'pushd');
  let browser;
  let phone;
  before(async () => {
    if (skip) return;
    browser = await launchChromium();
    phone = await Phone.start(browser, { name });
    await prepare?.(phone);
  });
  after(async () => {
    const unclean = phone ? await phone.stop() : [];
    await browser?.close();
    assert.deepEqual(unclean, [], 'programs that did not stop cleanly');
  });
  return function scenario(title, body) {
    test(title, { skip, timeout: 180_000 }, async () => {
      try {
        await beforeEach?.();
        await body();
        assert.deepEqual(phone.pageErrors, [], 'the page reported errors');
      } catch (error) {
        const shot = await phone.screenshot(`${title.replace(/[^A-Za-z0-9]+/g, '-')}-FAILED`).catch(() => 'none');
        error.message += `\nscreenshot: ${shot}\n${phone.transcript()}`;
        throw error;
      }
    });
  };
}
