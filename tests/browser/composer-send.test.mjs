// Sending from the page: the composer's push, a recent push sent again, and payload files
// dropped on the phone, each signed by corvane and sent to this phone through pushd's provider
// API; pushd's refusal shown as its status and reason. One corvane and one pushd serve the
// whole file; each scenario starts with the app on the home screen, so that pushes show banners.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { sharedPhone, eventually } from './harness/phone.mjs';
import { pki } from './harness/processes.mjs';

let phone;
const scenario = sharedPhone({
  name: 'composer-send',
  prepare: async (started) => {
    phone = started;
    await phone.allowAndGetToken();
  },
  beforeEach: async () => {
    if (await phone.currentScreen() !== 'home') {
      await phone.page.getByTestId('home-indicator').click();
      await phone.waitForScreen('home');
    }
  },
});

const byTestId = (id) => phone.page.getByTestId(id);
const APNS_ID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';

// The banners drawn so far with this title, each once.
function bannersTitled(title) {
  const ids = new Set();
  for (const state of phone.states) {
    for (const banner of state.banners || []) if (banner.title === title) ids.add(banner.id);
  }
  return ids.size;
}

async function waitForBanners(title, count) {
  await eventually(() => assert.equal(bannersTitled(title), count, `banners titled ${title}`));
}

// The answer line once it says more than "sending…".
async function resultOnceAnswered() {
  const result = byTestId('composer-result');
  await eventually(async () => {
    const state = await result.getAttribute('data-state');
    assert.ok(state === 'ok' || state === 'problem', `still ${state}`);
  });
  return { state: await result.getAttribute('data-state'), text: (await result.textContent()).trim() };
}

async function composeAndSend(payload) {
  await byTestId('composer-template').selectOption('alert');
  await byTestId('composer-payload').fill(JSON.stringify(payload));
  const send = byTestId('composer-send');
  await eventually(async () => assert.equal(await send.isEnabled(), true, 'Send still disabled'));
  await send.click();
  return resultOnceAnswered();
}

// A file dropped on the phone's frame, as the browser hands one over from the desktop.
async function dropFile(name, text) {
  const dataTransfer = await phone.page.evaluateHandle(({ name: fileName, text: fileText }) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([fileText], fileName, { type: 'application/octet-stream' }));
    return transfer;
  }, { name, text });
  await byTestId('phone').dispatchEvent('dragover', { dataTransfer });
  await byTestId('phone').dispatchEvent('drop', { dataTransfer });
  return resultOnceAnswered();
}

const recentSummaries = () => byTestId('recent-payload').locator('.recent-summary').allTextContents();

scenario('a composer push arrives as a banner; one that fails the local checks cannot be sent', async () => {
  await byTestId('composer-payload').fill('{"alert": "no aps"}');
  await eventually(async () => assert.equal(
    (await byTestId('composer-status').textContent()).trim(), 'the payload has no "aps" object'));
  assert.equal(await byTestId('composer-send').isDisabled(), true);

  const result = await composeAndSend({ aps: { alert: { title: 'From the composer', body: 'Signed by corvane' } } });
  assert.equal(result.state, 'ok', result.text);
  assert.match(result.text, new RegExp(`^200 apns-id ${APNS_ID}$`));
  await waitForBanners('From the composer', 1);
  await phone.screenshot('composer-sent');
});

scenario('a recent payload is sent again with one click', async () => {
  for (const title of ['Recent one', 'Recent two']) {
    const result = await composeAndSend({ aps: { alert: { title } } });
    assert.equal(result.state, 'ok', result.text);
  }
  await eventually(async () => assert.deepEqual((await recentSummaries()).slice(0, 2), ['Recent two', 'Recent one']));
  const before = bannersTitled('Recent one');

  await byTestId('recent-payload').nth(1).getByTestId('recent-send').click();
  const result = await resultOnceAnswered();
  assert.match(result.text, new RegExp(`^200 apns-id ${APNS_ID}$`));
  await waitForBanners('Recent one', before + 1);
  // Sent again, it is the newest, listed once.
  await eventually(async () => assert.deepEqual((await recentSummaries()).slice(0, 2), ['Recent one', 'Recent two']));
  assert.equal((await recentSummaries()).filter((summary) => summary === 'Recent one').length, 1);
});

scenario('a payload file dropped on the phone arrives, its target bundle left out', async () => {
  const file = { 'Simulator Target Bundle': 'dev.corvane.Corvane', aps: { alert: { title: 'Dropped file' } } };
  const result = await dropFile('Dropped.apns', JSON.stringify(file, null, 2));
  assert.equal(result.state, 'ok', result.text);
  assert.match(result.text, new RegExp(`^Dropped\\.apns: 200 apns-id ${APNS_ID}$`));
  await waitForBanners('Dropped file', 1);
});

scenario('a file for another app, or not a payload file, is refused', async () => {
  const rows = [
    { name: 'other.apns', text: JSON.stringify({ 'Simulator Target Bundle': 'com.example.Other', aps: { alert: 'x' } }),
      message: 'other.apns: Not sent: the payload is for com.example.Other, not for dev.corvane.Corvane' },
    { name: 'notes.txt', text: '{"aps": {"alert": "x"}}',
      message: 'notes.txt: Not sent: not a payload file: drop a .json or .apns file' },
  ];
  for (const row of rows) {
    assert.deepEqual(await dropFile(row.name, row.text), { state: 'problem', text: row.message }, row.name);
  }
});

// Last: corvane comes back signing with a key pushd does not trust, as a backend with the
// wrong key would.
scenario('pushd\'s refusal shows its status and reason; the recent list outlives a restart', async () => {
  phone.corvaneOptions.keyFile = pki('other-provider.p8');
  await phone.restartCorvane();
  await phone.waitForToken();
  await eventually(async () => assert.ok((await recentSummaries()).includes('Recent one'), 'recent list'));
  await phone.page.getByTestId('home-indicator').click();
  await phone.waitForScreen('home');

  const result = await composeAndSend({ aps: { alert: { title: 'Never shown' } } });
  assert.deepEqual(result, { state: 'problem', text: '403 InvalidProviderToken' });
  // Refused, it is not listed: corvane sends the list before the answer.
  assert.equal((await recentSummaries()).includes('Never shown'), false);
});

// A provider API that takes connections and never says a word: a send to it stays under way.
scenario('a send under way neither holds corvane\'s stop nor leaves the page waiting', async () => {
  const silent = createServer(() => {});
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  try {
    phone.corvaneOptions.keyFile = pki('provider.p8');
    phone.corvaneOptions.providerUrl = `https://127.0.0.1:${silent.address().port}`;
    await phone.restartCorvane();
    await phone.waitForToken();
    await byTestId('composer-template').selectOption('alert');
    await byTestId('composer-payload').fill(JSON.stringify({ aps: { alert: 'Into the void' } }));
    await eventually(async () => assert.equal(await byTestId('composer-send').isEnabled(), true));
    await byTestId('composer-send').click();
    const result = byTestId('composer-result');
    await eventually(async () => assert.equal(await result.getAttribute('data-state'), 'sending'));

    // restartCorvane asserts a clean stop: the harness kills a corvane that takes 10 s.
    await phone.restartCorvane({
      whileStopped: async () => {
        assert.deepEqual(await resultOnceAnswered(), {
          state: 'problem',
          text: 'Send: no answer: the connection to the phone dropped while sending ' +
            '(the inspector shows whether the push went)',
        });
      },
    });
  } finally {
    silent.close();
  }
});
