// The README's "Test your own backend" example, as written there: its commands run against a
// real pushd at the address they name, with the local CA and key laid out as scripts/run lays
// them out, and the push they send shows on the phone as a banner.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { WAIT_MS, launchChromium, withPhone } from './harness/phone.mjs';
import { binaries, missing, pki, scratchDir } from './harness/processes.mjs';

const readme = new URL('../../README.md', import.meta.url);

// The one sh block of the README's section "Test your own backend".
function readmeExample() {
  const text = readFileSync(readme, 'utf8');
  const section = text.split(/^### Test your own backend$/m)[1]?.split(/^#{1,3} /m)[0];
  assert.ok(section, 'README.md has no section "Test your own backend"');
  const blocks = [...section.matchAll(/^```sh\n([\s\S]*?)^```$/gm)].map((match) => match[1]);
  assert.equal(blocks.length, 1, 'the section holds one sh block');
  return blocks[0];
}

// Runs `script` with bash in `cwd`; resolves with its exit code and output.
function runScript(script, { cwd, env }) {
  return new Promise((resolve) => {
    execFile('bash', ['-euo', 'pipefail', '-c', script], { cwd, env, timeout: 60_000 },
      (error, stdout, stderr) => resolve({ code: error ? error.code ?? error.signal : 0, stdout, stderr }));
  });
}

const skip = missing('corvane', 'pushd', 'corvane-push');
let browser;
before(async () => { if (!skip) browser = await launchChromium(); });
after(async () => { await browser?.close(); });

test('the README\'s curl example, with a provider token from corvane-push --print-token, shows its banner on the phone',
  { skip, timeout: 180_000 }, async () => {
    const example = readmeExample();
    const port = example.match(/https:\/\/localhost:(\d+)\/3\/device\//);
    assert.ok(port, `the example sends to no https://localhost:PORT/3/device/:\n${example}`);
    assert.match(example, /^device=.*$/m, 'the example has no device= line to paste the token into');
    const payload = JSON.parse(example.match(/--data '([^']*)'/)?.[1] ?? 'null');
    const title = payload?.aps?.alert?.title;
    assert.ok(title, 'the example sends no alert with a title');

    // The clone's root as scripts/run leaves it: the local CA and key under .state/pki.
    const clone = scratchDir('backend');
    try {
      mkdirSync(path.join(clone.dir, '.state', 'pki'), { recursive: true });
      for (const file of ['ca.pem', 'provider.p8']) {
        copyFileSync(pki(file), path.join(clone.dir, '.state', 'pki', file));
      }
      await withPhone(browser, { name: 'backend', providerPort: Number(port[1]) }, async (phone) => {
        const token = await phone.allowAndGetToken();
        await phone.page.getByTestId('home-indicator').click();
        await phone.waitForScreen('home');

        const env = { ...process.env, PATH: `${path.dirname(binaries['corvane-push'])}:${process.env.PATH}` };
        delete env.CORVANE_STATE_DIR;
        const run = await runScript(example.replace(/^device=.*$/m, `device=${token}`), { cwd: clone.dir, env });
        assert.equal(run.code, 0, `the example failed:\n${run.stdout}\n${run.stderr}`);

        const banner = phone.banners().first();
        await banner.waitFor({ state: 'visible', timeout: WAIT_MS });
        assert.equal(await banner.getByTestId('banner-title').textContent(), title);
        await phone.screenshot('1-banner');
      });
    } finally {
      clone.remove();
    }
  });
