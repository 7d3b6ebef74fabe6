// A provider-API client library that others wrote (@parse/node-apn, from the npm registry),
// used as a backend's own test suite would use it against pushd, with no phone and no browser:
// a virtual device made over pushd's testing API takes its push; a 429 from a failure rule is
// what the library retries; after the app's removal it reads 410 Unregistered with the time of
// the removal; and the testing API's records tell each of these apart. Then the README's CI
// script, run as written, with that library as the backend under test.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import apn from '@parse/node-apn';
import { binaries, missing, pki, scratchDir, startPushd } from './harness/processes.mjs';

const TOPIC = 'dev.corvane.Corvane';
// The README's script names the testing API's default address; each test file has a network
// namespace of its own (run-isolated.mjs), so the port is free here.
const API_PORT = 2199;
const skip = missing('pushd', 'corvane-push');
let pushd;
before(async () => { if (!skip) pushd = await startPushd({ apiPort: API_PORT }); });
after(async () => { await pushd?.stop(); });

async function api(method, path, body) {
  const answer = await fetch(`http://127.0.0.1:${pushd.apiPort}/v1${path}`, {
    method, body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: answer.status, json: await answer.json() };
}

test('a backend\'s own client library pushes to a virtual device, retries a throttled push and reads a removed app\'s 410',
  { skip, timeout: 120_000 }, async () => {
    const provider = new apn.Provider({
      token: { key: readFileSync(pki('provider.p8')), keyId: 'LOCALKEY01', teamId: 'CORVANETM1' },
      address: 'localhost', port: pushd.providerPort, ca: readFileSync(pki('ca.pem')), production: false,
    });
    try {
      const created = await api('POST', '/devices', { topic: TOPIC });
      assert.equal(created.status, 201);
      const token = created.json.deviceToken;
      const note = () => new apn.Notification({ alert: { title: 'From the backend' }, topic: TOPIC });

      const delivered = await provider.send(note(), token);
      assert.deepEqual(delivered.failed, []);
      assert.equal(delivered.sent.length, 1);

      // Throttled once: the library sends it again, as it would to the real service.
      const rule = await api('POST', '/rules', {
        match: { deviceToken: token, first: 1 },
        action: { answer: { status: 429, reason: 'TooManyRequests' } },
      });
      assert.equal(rule.status, 201);
      const retried = await provider.send(note(), token);
      assert.deepEqual(retried.failed, []);

      const removed = await api('DELETE', `/devices/${token}`);
      assert.equal(removed.status, 200);
      const gone = await provider.send(note(), token);
      assert.equal(gone.sent.length, 0);
      assert.equal(gone.failed[0].status, 410);
      assert.equal(gone.failed[0].response.reason, 'Unregistered');
      assert.equal(gone.failed[0].response.timestamp, removed.json.removedAt);

      const records = await api('GET', `/pushes?deviceToken=${token}`);
      assert.deepEqual(records.json.pushes.map((push) => [push.status, push.fate, push.rule ?? '']), [
        [200, 'delivered', ''],
        [429, 'refusedByRule', rule.json.id],
        [200, 'delivered', ''],
        [410, 'refused', ''],
      ]);
      assert.equal(records.json.pushes[0].headers['apns-topic'], TOPIC);
      assert.equal(records.json.pushes[0].payload.aps.alert.title, 'From the backend');
    } finally {
      await provider.shutdown();
    }
  });

// The one sh block of the README's section "Test your backend in CI".
function readmeCiScript() {
  const text = readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
  // Up to the next heading: the script's own comments start with one '#'.
  const section = text.split(/^### Test your backend in CI$/m)[1]?.split(/^#{2,3} /m)[0];
  assert.ok(section, 'README.md has no section "Test your backend in CI"');
  const blocks = [...section.matchAll(/^```sh\n([\s\S]*?)^```$/gm)].map((match) => match[1]);
  assert.equal(blocks.length, 1, 'the section holds one sh block');
  return blocks[0];
}

// The backend the script names: `my-backend send-welcome --device-token T` sends one alert
// push titled "Welcome" with @parse/node-apn, as a real backend would, and keeps going when the
// push service refuses it.
const MY_BACKEND = `#!/usr/bin/env node
const apn = require('@parse/node-apn');
const fs = require('node:fs');
const token = process.argv[process.argv.indexOf('--device-token') + 1];
const provider = new apn.Provider({
  token: { key: fs.readFileSync(process.env.BACKEND_KEY), keyId: 'LOCALKEY01', teamId: 'CORVANETM1' },
  address: 'localhost', port: Number(process.env.BACKEND_PORT), ca: fs.readFileSync(process.env.BACKEND_CA),
});
provider.send(new apn.Notification({ alert: { title: 'Welcome' }, topic: '${TOPIC}' }), token)
  .then((result) => {
    for (const failure of result.failed) console.error('refused:', failure.status, JSON.stringify(failure.response));
    provider.shutdown();
  });
`;

test('the README\'s CI script passes as written, with a client library from npm as the backend',
  { skip, timeout: 120_000 }, async () => {
    const scratch = scratchDir('ci-script');
    const dir = scratch.dir;
    const bin = path.join(dir, 'bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(path.join(bin, 'my-backend'), MY_BACKEND);
    chmodSync(path.join(bin, 'my-backend'), 0o755);
    const here = path.dirname(fileURLToPath(import.meta.url));
    const env = {
      ...process.env,
      PATH: `${bin}:${path.dirname(binaries['corvane-push'])}:${process.env.PATH}`,
      NODE_PATH: path.join(here, 'node_modules'),
      BACKEND_KEY: pki('provider.p8'), BACKEND_CA: pki('ca.pem'), BACKEND_PORT: String(pushd.providerPort),
    };
    const run = await new Promise((resolve) => {
      execFile('bash', ['-c', readmeCiScript()], { cwd: dir, env, timeout: 90_000 },
        (error, stdout, stderr) => resolve({ code: error ? error.code ?? error.signal : 0, stdout, stderr }));
    });
    scratch.remove();
    assert.equal(run.code, 0, `the script failed:\n${run.stdout}\n${run.stderr}`);
    // The throttled push was retried, and the removed app's push was refused.
    const records = await api('GET', '/pushes');
    assert.deepEqual(records.json.pushes.map((push) => push.status), [200, 429, 200, 410]);
    assert.match(run.stderr, /refused: 410 .*"Unregistered"/);
  });
