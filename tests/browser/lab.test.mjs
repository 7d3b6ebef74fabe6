// The push lab beside the phone: the composer's templates and its messages while typing, judged
// by corvane. One corvane and one pushd serve the whole file.
import assert from 'node:assert/strict';
import { sharedPhone, eventually } from './harness/phone.mjs';

let phone;
const scenario = sharedPhone({
  name: 'lab',
  prepare: async (started) => {
    phone = started;
  },
});

const byTestId = (id) => phone.page.getByTestId(id);

async function statusOnceSettled() {
  const status = byTestId('composer-status');
  await eventually(async () => {
    const state = await status.getAttribute('data-state');
    assert.ok(state === 'ok' || state === 'problem', `still ${state}`);
  });
  return { state: await status.getAttribute('data-state'), text: (await status.textContent()).trim() };
}

async function compose({ template = 'alert', payload, pushType, priority, collapseId }) {
  await byTestId('composer-template').selectOption(template);
  if (pushType !== undefined) await byTestId('composer-push-type').selectOption(pushType);
  if (priority !== undefined) await byTestId('composer-priority').selectOption(String(priority));
  if (collapseId !== undefined) await byTestId('composer-collapse-id').fill(collapseId);
  if (payload !== undefined) await byTestId('composer-payload').fill(payload);
  return statusOnceSettled();
}

scenario('every template is ready to send as it comes', async () => {
  const templates = await byTestId('composer-template').locator('option').evaluateAll(
    (options) => options.map((option) => option.value));
  assert.deepEqual(templates, ['alert', 'badgeAndSound', 'localized', 'background', 'collapsing', 'passive']);
  for (const template of templates) {
    // Another template first, so that each one is a change the page has to judge anew.
    await compose({ template: template === 'alert' ? 'passive' : 'alert' });
    const status = await compose({ template });
    assert.equal(status.state, 'ok', `${template}: ${status.text}`);
    assert.match(status.text, /^Ready to send: \d+ bytes of 4096\.$/, template);
  }
  assert.equal(await byTestId('composer-push-type').inputValue(), 'alert');
  await compose({ template: 'background' });
  assert.equal(await byTestId('composer-push-type').inputValue(), 'background');
  assert.equal(await byTestId('composer-priority').inputValue(), '5');
});

scenario('what is wrong is said while typing', async () => {
  const rows = [
    { what: 'not JSON', payload: '{\n  "aps": {\n    "alert": hello\n  }\n}',
      message: 'not JSON: unexpected text at line 3, column 14' },
    { what: 'cut short', payload: '{"aps": {',
      message: 'not JSON: the text ends before the JSON does (line 1, column 10)' },
    { what: 'no aps', payload: '{"alert": "Hi"}', message: 'the payload has no "aps" object' },
    { what: 'too big', payload: JSON.stringify({ aps: { alert: 'x'.repeat(5000) } }),
      message: 'the payload is 5020 bytes without spaces; at most 4096 are allowed' },
    { what: 'badge not a count', payload: '{"aps": {"badge": "3"}}',
      message: '"aps" member "badge" must be a whole number, 0 or more; it is a string' },
    { what: 'alert a number', payload: '{"aps": {"alert": 5}}',
      message: '"aps" member "alert" must be a string or an object; it is a number' },
    { what: 'content-available not 1', payload: '{"aps": {"content-available": true}}',
      message: '"aps" member "content-available" must be the number 1; it is true or false' },
    { what: 'empty alert', payload: '{"aps": {"alert": {"title": "", "body": ""}}}',
      message: 'the alert is empty: give it a title or a body' },
    { what: 'background at priority 10', template: 'background', priority: 10,
      message: 'a background push must have priority 5 or 1, not 10' },
    { what: 'background without content-available', template: 'background',
      payload: '{"aps": {"badge": 1}}',
      message: 'a background push needs "content-available": 1 in "aps"' },
    { what: 'collapse id too long', collapseId: 'c'.repeat(65),
      message: 'the collapse id is 65 bytes; at most 64 are allowed' },
  ];
  for (const row of rows) {
    const status = await compose(row);
    assert.deepEqual(status, { state: 'problem', text: row.message }, row.what);
  }
  // Mending the text takes the message away.
  const mended = await compose({ payload: '{"aps": {"alert": "Hi"}}' });
  assert.deepEqual(mended, { state: 'ok', text: 'Ready to send: 22 bytes of 4096.' });
});

scenario('only the newest text is judged after fast typing', async () => {
  await compose({ template: 'alert', payload: '' });
  await byTestId('composer-payload').pressSequentially('{"aps":{"alert":"Hi"}}', { delay: 0 });
  const status = await statusOnceSettled();
  assert.deepEqual(status, { state: 'ok', text: 'Ready to send: 22 bytes of 4096.' });
});
