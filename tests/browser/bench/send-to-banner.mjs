// How long the phone takes, measured in the browser the way a person sees it:
//   - send: from the tap on "Send Notification and Leave App" to the banner drawn over the home
//     screen (the app waits 0.25 s before its relay request; the rest is the overhead of
//     corvane, relayd, pushd and the page);
//   - start: from starting corvane to the address it prints, and to the page's first drawn
//     frame of the app in a browser that is already open; and the bytes the page loads;
//   - idle: with the page open and nothing happening, each program's resident memory and how
//     often its threads wake (context switches, from /proc).
// Run by hand, not by CTest, against a release build:
//
//   cmake --preset release -B build/browser-release
//   cmake --build build/browser-release -j2 --target corvane pushd relayd
//   scripts/local-pki build/browser-release/test-pki --test-extras
//   cd tests/browser && BUILD=../../build/browser-release node bench/send-to-banner.mjs [sends] [starts]
//
// With 0 sends, only the starts are measured (no relayd, no idle).
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchChromium } from '../harness/browser.mjs';
import { summary, timeCorvaneStart, useBuild } from './starts.mjs';

useBuild('../../build/browser-release');

// Imported after the environment is set: the harness reads it once.
const { missing, scratchDir, startCorvane, startPushd, startRelayd } = await import('../harness/processes.mjs');

const SENDS = Number(process.argv[2] || 50);
const STARTS = Number(process.argv[3] || 10);
const SEND_DELAY_MS = 250;
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS || 30);

const absent = missing('corvane', 'pushd', ...(SENDS > 0 ? ['relayd'] : []));
if (absent) {
  console.error(`bench: ${absent}`);
  process.exit(2);
}

function statusField(file, name) {
  const match = readFileSync(file, 'utf8').match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'));
  return match ? Number(match[1]) : 0;
}

// Resident memory in KiB, and context switches summed over every thread: each is a wake-up.
function processSample(pid) {
  let switches = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const file = `/proc/${pid}/task/${task}/status`;
    switches += statusField(file, 'voluntary_ctxt_switches') + statusField(file, 'nonvoluntary_ctxt_switches');
  }
  return { rssKiB: statusField(`/proc/${pid}/status`, 'VmRSS'), switches };
}

async function measureIdle(programs) {
  const before = programs.map((program) => processSample(program.child.pid));
  await sleep(IDLE_SECONDS * 1000);
  programs.forEach((program, i) => {
    const after = processSample(program.child.pid);
    const perSecond = (after.switches - before[i].switches) / IDLE_SECONDS;
    console.log(`idle ${program.name}: ${(after.rssKiB / 1024).toFixed(1)} MiB resident, ` +
      `${perSecond.toFixed(2)} wake-ups/s over ${IDLE_SECONDS} s`);
  });
}

// In the page: tap send, then resolve with the time until a banner is in the document and a
// frame with it has been drawn.
function tapSendAndTimeBanner() {
  return new Promise((resolve, reject) => {
    const send = document.querySelector('[data-testid="button"][data-label="Send Notification and Leave App"]');
    if (!send || send.disabled) {
      reject(new Error('the send button is not there or not enabled'));
      return;
    }
    const banners = document.getElementById('banners');
    const seen = () => banners.querySelector('[data-testid="banner"]');
    let start;
    const observer = new MutationObserver(() => {
      if (!seen()) return;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - start));
    });
    observer.observe(banners, { childList: true, subtree: true });
    setTimeout(() => { observer.disconnect(); reject(new Error('no banner within 30 s')); }, 30_000);
    start = performance.now();
    send.click();
  });
}

const browser = await launchChromium();
const folders = [];
const services = [];
try {
  const pushdState = scratchDir('bench-pushd');
  folders.push(pushdState);
  const pushd = await startPushd({ stateDir: pushdState.dir });
  services.push(pushd);
  if (SENDS > 0) await measureSends(pushd);

  // ---- Start to first frame ----
  const starts = [];
  for (let round = 0; round < STARTS; round += 1) {
    starts.push(await timeCorvaneStart({ browser, pushd, startCorvane, scratchDir }));
  }
  if (starts.length > 0) {
    summary('corvane start → address printed', starts.map((start) => start.addressPrinted));
    summary('corvane start → first frame of the app drawn (page load included)',
      starts.map((start) => start.firstFrame));
    const pageBytes = starts.at(-1).bytes;
    const total = pageBytes.reduce((sum, [, bytes]) => sum + bytes, 0);
    console.log(`page bytes: ${total} (${pageBytes.map(([name, bytes]) => `${name} ${bytes}`).join(', ')})`);
  }
} finally {
  await browser.close();
  for (const service of services.reverse()) await service.stop();
  for (const folder of folders) folder.remove();
}

async function measureSends(pushd) {
  // One phone sends every round: relayd's per-device limit would refuse all but the first few.
  services.push(await startRelayd({
    pushd, extra: ['--limit-per-device', '0', '--limit-per-address', '0'],
  }));

  // ---- Send to banner ----
  const phoneState = scratchDir('bench-phone');
  folders.push(phoneState);
  const corvane = await startCorvane({ stateDir: phoneState.dir, pushServiceUrl: pushd.deviceUrl });
  services.push(corvane);
  const page = await browser.newPage({ viewport: { width: 900, height: 940 } });
  await page.goto(corvane.url);
  await page.getByTestId('alert-allow').click({ timeout: 30_000 });
  await page.waitForFunction(() => /^[0-9a-f]{64}$/.test(
    document.querySelectorAll('[data-testid="section"][data-header="Notification Status"] [data-testid="row"]')[1]
      ?.textContent.trim() ?? ''), null, { timeout: 30_000 });
  await page.locator('[data-testid="field"][data-placeholder="Title"]').fill('Benchmark');
  await page.locator('[data-testid="button"][data-label="Send Notification and Leave App"]:enabled')
    .waitFor({ timeout: 30_000 });

  const sends = [];
  for (let round = 0; round < SENDS + 1; round += 1) {
    const elapsed = await page.evaluate(tapSendAndTimeBanner);
    if (round > 0) sends.push(elapsed);  // The first one also opens relayd's connection to pushd.
    await page.getByTestId('banner').first().click();
    await page.locator('#screen[data-screen="app"]').waitFor({ timeout: 30_000 });
    await page.locator('[data-testid="button"][data-label="Send Notification and Leave App"]:enabled')
      .waitFor({ timeout: 30_000 });
  }
  summary('send tap → banner drawn', sends, SEND_DELAY_MS);
  console.log(`(first send, with relayd's connection to pushd still to open, not counted)`);

  // ---- Idle, the page still open on the app ----
  await measureIdle(services);
  await page.close();
}
