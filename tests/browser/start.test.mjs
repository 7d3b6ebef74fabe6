// The page's first frame: corvane serves the page with the phone's latest state, its script and
// its style sheet inside, so the screen is drawn from that one response before the page's
// WebSocket has brought anything, and no text of the app's can break out of the element that
// carries it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  WAIT_MS, fieldValueInTree, launchChromium, screenshotDir, withPhone,
} from './harness/phone.mjs';
import { missing } from './harness/processes.mjs';

const skip = missing('corvane', 'pushd');
let browser;
before(async () => { if (!skip) browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// Text that would end the state's element, run a script and open a comment, were it not escaped.
const HOSTILE = '</script><script>document.title="broken"</script><!--<script>&amp;';

test('a page whose WebSocket never answers still draws the phone\'s state, hostile text included',
  { skip, timeout: 180_000 }, async () => {
    await withPhone(browser, { name: 'first-frame' }, async (phone) => {
      await phone.allowAndGetToken();
      await phone.field('Title').fill(HOSTILE);
      await phone.waitForState((state) => fieldValueInTree(state.tree, 'Title') === HOSTILE);
      await phone.screenshot('typed');

      // A second tab of the same browser (its cookie), whose socket Playwright holds: it opens,
      // but nothing from corvane ever comes through it.
      const held = [];
      const page = await phone.context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
      await page.routeWebSocket(/.*/, (socket) => { held.push(socket); });
      const fetched = [];
      page.on('request', (request) => fetched.push(new URL(request.url()).pathname));
      await page.goto(phone.corvane.origin + '/');

      await page.locator('#screen[data-screen="app"]').waitFor({ timeout: WAIT_MS });
      assert.equal(await page.getByTestId('nav-title').textContent(), 'Corvane');
      const title = page.locator('[data-testid="field"][data-placeholder="Title"]');
      assert.equal(await title.inputValue(), HOSTILE);
      assert.equal(await page.getByTestId('connecting').isHidden(), true);
      // Drawn from the page alone: the socket was asked for, and never counted as connected.
      assert.equal(held.length, 1);
      assert.equal(await page.getByTestId('connection').getAttribute('data-state'), 'connecting');
      assert.equal(await title.evaluate((node) => node.readOnly), true);
      assert.equal(await page.title(), 'Corvane — simulated iPhone');
      assert.equal(await page.locator('script').count(), 2);
      // The page is not painted before its script has drawn the state inside it: no frame shows
      // the phone without its screen.
      assert.equal(await page.locator('script[type="module"]').getAttribute('blocking'), 'render');
      // Script and style came inside the page (and ran under its policy: no error), so nothing
      // but the tab's icon was asked for after it.
      assert.deepEqual(fetched.filter((name) => name !== '/icon.svg'), ['/']);
      assert.deepEqual(errors, []);
      await page.screenshot({ path: path.join(screenshotDir, 'first-frame-socket-held.png') });
      await page.close();
    });
  });
