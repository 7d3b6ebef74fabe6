// The text fields never show text the app does not hold: a new connection takes the app's
// values, the fields take no typing while there is no connection, and text longer than the
// app takes is refused with a note on the screen, on a socket that stays open.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { WAIT_MS, eventually, fieldValueInTree, launchChromium, withPhone } from './harness/phone.mjs';
import { missing } from './harness/processes.mjs';

const skip = missing('corvane', 'pushd');
const LIMIT = 4096;
let browser;
before(async () => { if (!skip) browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// The page's sockets pass through Playwright: each is recorded, the page's messages to corvane
// can be swallowed (as a socket that died unnoticed would), and while `down` a new socket is
// closed before it reaches corvane.
function socketControl() {
  const control = { sockets: [], swallowing: false, down: false };
  control.beforeOpen = (page) => page.routeWebSocket(/.*/, (socket) => {
    if (control.down) {
      socket.close();
      return;
    }
    const server = socket.connectToServer();
    socket.onMessage((message) => { if (!control.swallowing) server.send(message); });
    control.sockets.push(socket);
  });
  return control;
}

async function typeAndSeeItTaken(phone, field, text, expected) {
  await phone.field(field).press('End');
  await phone.page.keyboard.type(text);
  await phone.waitForState((state) => fieldValueInTree(state.tree, field) === expected);
}

test('on a new connection the page takes the app\'s text, even in the focused field', { skip, timeout: 180_000 }, async () => {
  const control = socketControl();
  await withPhone(browser, { name: 'takes-app-text', beforeOpen: control.beforeOpen }, async (phone) => {
    await phone.allowAndGetToken();
    const title = phone.field('Title');
    await title.click();
    await typeAndSeeItTaken(phone, 'Title', 'kept', 'kept');

    // Keystrokes into a socket that died before they reached corvane.
    control.swallowing = true;
    await phone.page.keyboard.type(' lost');
    assert.equal(await title.inputValue(), 'kept lost');
    control.swallowing = false;
    await control.sockets[0].close();

    await eventually(async () => {
      assert.equal(control.sockets.length, 2);
      assert.equal(await phone.page.getByTestId('connection').getAttribute('data-state'), 'connected');
      assert.equal(await title.inputValue(), 'kept');
    });
    assert.equal(await title.evaluate((node) => document.activeElement === node), true);
    await phone.screenshot('reconnected');
    // And typing goes on from there.
    await typeAndSeeItTaken(phone, 'Title', '!', 'kept!');
  });
});

test('while the page has no connection its fields take no typing, and say so', { skip, timeout: 180_000 }, async () => {
  const control = socketControl();
  await withPhone(browser, { name: 'disconnected-typing', beforeOpen: control.beforeOpen }, async (phone) => {
    await phone.allowAndGetToken();
    const title = phone.field('Title');
    await title.click();
    await typeAndSeeItTaken(phone, 'Title', 'before', 'before');

    control.down = true;
    await control.sockets[0].close();
    await eventually(async () => {
      assert.equal(await phone.screen.getAttribute('data-connection'), 'disconnected');
      assert.equal(await title.evaluate((node) => node.readOnly), true);
    });
    await title.click();
    await phone.page.keyboard.type(' typed while cut off');
    assert.equal(await title.inputValue(), 'before');
    await phone.screenshot('disconnected');

    control.down = false;
    await eventually(async () => {
      assert.equal(await phone.screen.getAttribute('data-connection'), 'connected');
      assert.equal(await title.evaluate((node) => node.readOnly), false);
    }, { timeoutMs: WAIT_MS });
    await typeAndSeeItTaken(phone, 'Title', ' and after', 'before and after');
  });
});

test(`corvane refuses a text field update over ${LIMIT} bytes with a note, on a socket that stays open; one at the limit is taken`,
  { skip, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'text-limit' }, async (phone) => {
      await phone.allowAndGetToken();
      const title = phone.field('Title');
      await title.fill('kept');
      await phone.waitForState((state) => fieldValueInTree(state.tree, 'Title') === 'kept');
      const id = await title.evaluate((node) => node.closest('[data-node-id]').dataset.nodeId);
      // Unfocused, the field shows what corvane holds, whoever typed it.
      await title.evaluate((node) => node.blur());

      // A client of corvane's own that does not keep to the limit, on a socket of its own: two
      // bytes a character, one over; then the longest valid update (a control character is
      // six bytes in JSON).
      const cases = { over: 'é'.repeat(LIMIT / 2 + 1), atLimit: '\u0001'.repeat(LIMIT) };
      const heard = await phone.page.evaluate(async ({ id, over, atLimit, waitMs }) => {
        const socket = new WebSocket(`ws://${location.host}/`);
        const messages = [];
        return new Promise((resolve) => {
          const end = (why) => { resolve({ why, messages }); socket.close(); };
          setTimeout(() => end('no state with the update at the limit'), waitMs);
          socket.onclose = (event) => end(`closed: ${event.code}`);
          socket.onmessage = (event) => {
            const message = JSON.parse(event.data);
            if (message.type === 'refused') {
              messages.push(message);
            } else if (message.type === 'phone') {
              const findTitle = (node) => (node?.id === id ? node
                : [...(node?.children || []), ...(node?.header || [])].map(findTitle).find(Boolean));
              const value = findTitle(message.phone.tree)?.value;
              if (messages.length === 0) {
                messages.push({ type: 'phone', value });
                socket.send(JSON.stringify({ type: 'setText', id, text: over }));
                socket.send(JSON.stringify({ type: 'setText', id, text: atLimit }));
              } else if (value === atLimit) {
                messages.push({ type: 'phone', value: 'the update at the limit' });
                end('taken');
              } else if (value === over) {
                messages.push({ type: 'phone', value: 'the update over the limit' });
              }
            }
          };
        });
      }, { id, ...cases, waitMs: WAIT_MS });

      assert.deepEqual(heard, {
        why: 'taken',
        messages: [
          { type: 'phone', value: 'kept' },
          {
            type: 'refused', id, text: 'kept',
            message: `Not sent: a text field holds at most ${LIMIT} bytes of text, and this one has ${LIMIT + 2}.`,
          },
          { type: 'phone', value: 'the update at the limit' },
        ],
      });
      await eventually(async () => assert.equal(await title.inputValue(), cases.atLimit));

      // The page itself keeps to the limit: a paste over it is not sent, the field goes back to
      // what the app holds, and the note says why; the next text within it is taken.
      await title.fill(cases.over);
      const notice = phone.page.getByTestId('notice');
      await notice.waitFor({ state: 'visible', timeout: WAIT_MS });
      assert.equal(await notice.textContent(),
        `Not sent: a text field holds at most ${LIMIT} bytes of text, and this one has ${LIMIT + 2}.`);
      assert.equal(await title.inputValue(), cases.atLimit);
      await phone.screenshot('refused');
      await title.fill('short again');
      await phone.waitForState((state) => fieldValueInTree(state.tree, 'Title') === 'short again');
      assert.equal(await notice.isHidden(), true);
      assert.ok(phone.states.every((state) => fieldValueInTree(state.tree, 'Title') !== cases.over),
        'the text over the limit reached the app');
    });
  });
