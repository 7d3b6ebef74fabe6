// The app's screen as drawn from its view tree: the form, the send button's rule, typing that
// keeps focus and caret, and the token row with its context menu.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { WAIT_MS, eventually, fieldValueInTree, launchChromium, withPhone } from './harness/phone.mjs';
import { missing } from './harness/processes.mjs';

const skip = missing('corvane', 'pushd');
const REQUIRED = 'A Title or Subtitle is required to send a notification';
let browser;
before(async () => { if (!skip) browser = await launchChromium(); });
after(async () => { await browser?.close(); });

function style(locator, ...names) {
  return locator.evaluate((node, wanted) => {
    const computed = getComputedStyle(node);
    return Object.fromEntries(wanted.map((name) => [name, computed.getPropertyValue(name)]));
  }, names);
}

test('the app screen draws its view tree: large title, header fonts, one-line token shrunk to fit, footer colours',
  { skip, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'layout' }, async (phone) => {
      const token = await phone.allowAndGetToken();
      const title = phone.page.getByTestId('nav-title');
      assert.equal(await title.textContent(), 'Corvane');
      assert.equal((await style(title, 'font-size'))['font-size'], '34px');

      const editorHeader = phone.section('Notification Editor').locator('.section-header .text');
      const statusHeader = phone.section('Notification Status').locator('.section-header .text');
      assert.deepEqual(await style(editorHeader, 'font-size', 'font-weight', 'text-transform'),
        { 'font-size': '17px', 'font-weight': '600', 'text-transform': 'none' });
      assert.deepEqual(await style(statusHeader, 'font-size', 'text-transform'),
        { 'font-size': '13px', 'text-transform': 'uppercase' });
      assert.equal((await style(phone.actionFooter().locator('.text'), 'font-size'))['font-size'], '15px');

      // The token: one line, never wider than its row, smaller than the body size but not
      // below a hundredth of it.
      const tokenText = phone.tokenRow().locator('.text');
      await eventually(async () => {
        const fit = await tokenText.evaluate((node) => ({
          size: parseFloat(getComputedStyle(node).fontSize),
          fits: node.scrollWidth <= node.clientWidth,
          lines: Math.round(node.getBoundingClientRect().height / parseFloat(getComputedStyle(node).lineHeight)),
          wrap: getComputedStyle(node).whiteSpace,
        }));
        assert.equal(fit.wrap, 'nowrap');
        assert.ok(fit.fits, 'the token fits its row');
        assert.ok(fit.size < 17 && fit.size >= 0.17, `font size ${fit.size}`);
      });
      assert.equal(await tokenText.textContent(), token);

      const footerTexts = phone.page.locator('.nav-content > .vstack > .vstack > .text');
      assert.equal(await footerTexts.count(), 2);
      assert.equal((await style(footerTexts.nth(0), 'color')).color, 'rgba(60, 60, 67, 0.6)');
      assert.equal((await style(footerTexts.nth(1), 'color')).color, 'rgb(255, 59, 48)');
      assert.match(await footerTexts.nth(1).textContent(), /^https:\/\//);
      await phone.screenshot('app');
    });
  });

test('the send button is disabled while both fields are empty, with the footer saying why; a single blank enables it',
  { skip, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'send-rule' }, async (phone) => {
      await phone.allowAndGetToken();
      const send = phone.button('Send Notification and Leave App');
      const footer = phone.actionFooter();
      const expectRule = async (enabled, footerText) => eventually(async () => {
        assert.equal(await send.isEnabled(), enabled);
        assert.equal(await send.getAttribute('aria-disabled'), enabled ? null : 'true');
        assert.equal((await footer.textContent()).trim(), footerText);
      });

      await expectRule(false, REQUIRED);
      await phone.screenshot('1-empty');
      const cases = [
        { field: 'Title', text: ' ' },
        { field: 'Subtitle', text: 'x' },
      ];
      for (const { field, text } of cases) {
        await phone.field(field).fill(text);
        await expectRule(true, '');
        await phone.screenshot(`2-${field.toLowerCase()}-typed`);
        await phone.field(field).fill('');
        await expectRule(false, REQUIRED);
      }
    });
  });

test('typing in the middle of a word keeps focus and caret while corvane redraws the screen',
  { skip, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'typing' }, async (phone) => {
      await phone.allowAndGetToken();
      const title = phone.field('Title');
      await title.click();
      await phone.page.keyboard.type('Helo world');
      await phone.waitForState((state) => fieldValueInTree(state.tree, 'Title') === 'Helo world');
      await title.evaluate((node) => { node.dataset.sameElement = 'yes'; node.setSelectionRange(3, 3); });

      // Each keystroke is echoed back in a new state (and the first one rebuilt the action
      // section before); none of them may move the caret or replace the field.
      await phone.page.keyboard.type('l, brave new');
      await phone.waitForState((state) => fieldValueInTree(state.tree, 'Title') === 'Hell, brave newo world');
      const after = await title.evaluate((node) => ({
        value: node.value,
        caret: [node.selectionStart, node.selectionEnd],
        focused: document.activeElement === node,
        same: node.dataset.sameElement,
      }));
      assert.deepEqual(after, { value: 'Hell, brave newo world', caret: [15, 15], focused: true, same: 'yes' });

      // The subtitle field's value is corvane's too: typed there, redrawn, still in place.
      const subtitle = phone.field('Subtitle');
      await subtitle.click();
      await phone.page.keyboard.type('quick typing, no pauses');
      await phone.waitForState((state) => fieldValueInTree(state.tree, 'Subtitle') === 'quick typing, no pauses');
      assert.equal(await subtitle.inputValue(), 'quick typing, no pauses');
      assert.equal(await title.inputValue(), 'Hell, brave newo world');
      assert.equal(await subtitle.evaluate((node) => document.activeElement === node), true);
      await phone.screenshot('typed');
    });
  });

test('Copy Token in the token row\'s context menu (right-click or long press) puts the token on the pasteboard',
  { skip, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'copy-token' }, async (phone) => {
      const token = await phone.allowAndGetToken();
      assert.equal(await phone.pasteboardText(), '(empty)');
      const menu = phone.page.getByTestId('context-menu');

      // Long press: the menu opens while the button is still held. The mouse goes where the
      // row is in the viewport, so the row must be in it (a click elsewhere may have scrolled).
      await phone.tokenRow().scrollIntoViewIfNeeded();
      const box = await phone.tokenRow().boundingBox();
      await phone.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await phone.page.mouse.down();
      await menu.waitFor({ state: 'visible', timeout: WAIT_MS });
      await phone.page.mouse.up();
      await phone.page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached', timeout: WAIT_MS });

      await phone.tokenRow().click({ button: 'right' });
      await menu.waitFor({ state: 'visible', timeout: WAIT_MS });
      const items = menu.getByTestId('context-menu-item');
      assert.equal(await items.count(), 1);
      assert.equal((await items.first().textContent()).trim(), 'Copy Token');
      assert.equal(await items.first().locator('[data-symbol="doc.on.doc"] svg').count(), 1);
      await phone.screenshot('1-menu');

      await items.first().click();
      await menu.waitFor({ state: 'detached', timeout: WAIT_MS });
      await eventually(async () => assert.equal(await phone.pasteboardText(), token));
      await phone.screenshot('2-copied');
    });
  });

test('the page says so when its WebSocket drops, and connects again by itself', { skip, timeout: 180_000 }, async () => {
  // The page's socket passes through Playwright, which can cut it from the page's side.
  const sockets = [];
  const beforeOpen = (page) => page.routeWebSocket(/.*/, (socket) => {
    sockets.push(socket);
    socket.connectToServer();
  });
  await withPhone(browser, { name: 'reconnect', beforeOpen }, async (phone) => {
    await phone.allowAndGetToken();
    const note = phone.page.getByTestId('connection');
    assert.equal(await note.getAttribute('data-state'), 'connected');

    // The note's states as the page shows them: the retry comes quickly, too quickly to poll.
    await note.evaluate((node) => {
      window.connectionNotes = [];
      new MutationObserver(() => window.connectionNotes.push(`${node.dataset.state}: ${node.textContent}`))
        .observe(node, { attributes: true, childList: true, characterData: true, subtree: true });
    });
    await sockets[0].close();
    await eventually(async () => assert.equal(await note.getAttribute('data-state'), 'connected'));
    const notes = await phone.page.evaluate(() => window.connectionNotes);
    assert.ok(notes.some((text) => /^disconnected: disconnected/.test(text)), notes.join('\n'));
    assert.equal(sockets.length, 2);
    // The new socket carries both ways: a keystroke reaches corvane and comes back drawn.
    await phone.field('Title').fill('after the drop');
    await eventually(async () => assert.equal(await phone.button('Send Notification and Leave App').isEnabled(), true));
    await phone.screenshot('2-reconnected');
  });
});
