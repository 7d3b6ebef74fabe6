// A burst of pushes straight to pushd's provider API, while the app is in the background and
// its page is open: how long until the last one is drawn, how many state frames corvane sent
// and how big they grew, corvane's resident memory before and after, and how responsive the
// page stayed (the longest gap between its timer ticks, its JavaScript heap).
// With BURST_LOCKED=1 the phone is locked first: the pushes light the lock screen, and each
// frame carries the lock screen's list besides the Notification Center's.
// Run by hand, not by CTest:
//
//   cd tests/browser && BUILD=../../build/release [BURST_LOCKED=1] node bench/push-burst.mjs [pushes]
import { readFileSync } from 'node:fs';
import http2 from 'node:http2';
import path from 'node:path';

const build = path.resolve(process.env.BUILD || '../../build/release');
process.env.CORVANE_BIN ||= path.join(build, 'host/corvane');
process.env.PUSHD_BIN ||= path.join(build, 'services/pushd/pushd');
process.env.RELAYD_BIN ||= path.join(build, 'services/relayd/relayd');
process.env.CORVANE_TEST_PKI_DIR ||= path.join(build, 'test-pki');

// Imported after the environment is set: the harness reads it once.
const { missing, pki } = await import('../harness/processes.mjs');
const { Phone, launchChromium } = await import('../harness/phone.mjs');
const { providerToken } = await import('../harness/provider.mjs');

const PUSHES = Number(process.argv[2] || 3000);
const IN_FLIGHT = 100;
const LOCKED = process.env.BURST_LOCKED === '1';

const absent = missing('corvane', 'pushd');
if (absent) {
  console.error(`bench: ${absent}`);
  process.exit(2);
}

function residentMiB(pid) {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m);
  return Number(match[1]) / 1024;
}

// Every push on one HTTP/2 connection, IN_FLIGHT at a time, as a backend would send them.
async function sendBurst({ port, deviceToken, count }) {
  const session = http2.connect(`https://localhost:${port}`, { ca: readFileSync(pki('ca.pem')) });
  const authorization = `bearer ${providerToken({ keyFile: pki('provider.p8') })}`;
  let next = 0;
  let refused = 0;
  const one = (index) => new Promise((resolve, reject) => {
    const request = session.request({
      ':method': 'POST', ':path': `/3/device/${deviceToken}`, authorization,
      'apns-topic': 'dev.corvane.Corvane', 'apns-push-type': 'alert',
    });
    request.on('response', (headers) => { if (headers[':status'] !== 200) refused += 1; });
    request.on('error', reject);
    request.on('close', resolve);
    request.resume();
    const payload = {
      aps: { alert: { title: `Burst ${index}`, body: 'One of many' }, 'thread-id': `thread-${index % 5}`, badge: index },
    };
    request.end(JSON.stringify(payload));
  });
  const worker = async () => {
    while (next < count) await one(next++);
  };
  // pushd takes 100 streams at a time until the provider token has been checked.
  await one(next++);
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker));
  session.close();
  return refused;
}

const browser = await launchChromium();
const phone = await Phone.start(browser, { name: 'bench-burst' });
try {
  const deviceToken = await phone.allowAndGetToken();
  await phone.page.getByTestId('home-indicator').click();
  await phone.waitForScreen('home');
  if (LOCKED) {
    await phone.page.getByTestId('side-button').click();
    await phone.page.locator('[data-testid="lock-screen"][data-look="dark"]').waitFor();
  }
  // The page's responsiveness: the longest gap between ticks of a 10 ms timer.
  await phone.page.evaluate(() => {
    window.burstProbe = { longestGapMs: 0, last: performance.now() };
    setInterval(() => {
      const now = performance.now();
      window.burstProbe.longestGapMs = Math.max(window.burstProbe.longestGapMs, now - window.burstProbe.last);
      window.burstProbe.last = now;
    }, 10);
  });
  const frameSizes = [];
  const framesBefore = phone.states.length;
  const sizeOf = (state) => JSON.stringify({ type: 'phone', phone: state }).length;
  const memoryBefore = residentMiB(phone.corvane.child.pid);
  const ticker = setInterval(() => {
    const last = phone.states.at(-1);
    console.log(`${(performance.now() - started).toFixed(0)} ms: ${phone.states.length - framesBefore} frames, badge ${last?.badge}`);
  }, 500);
  const started = performance.now();
  const refused = await sendBurst({ port: phone.pushd.providerPort, deviceToken, count: PUSHES });
  const sent = performance.now();
  const lastTitle = `Burst ${PUSHES - 1}`;
  console.log(`sent: ${refused} refused; ${phone.states.length - framesBefore} frames so far`);
  try {
    await phone.waitForState((state) => (state.notificationCenter?.stacks || [])
      .some((stack) => stack.notifications.some((entry) => entry.title === lastTitle)));
  } catch (error) {
    const last = phone.states.at(-1);
    console.log(`the last push was not drawn: ${phone.states.length - framesBefore} frames, the latest with badge ` +
      `${last.badge}\n${phone.corvane.stderr.text().slice(-2000)}`);
    clearInterval(ticker);
    throw error;
  }
  const drawn = performance.now();
  clearInterval(ticker);
  const frames = phone.states.slice(framesBefore);
  for (const state of frames) frameSizes.push(sizeOf(state));
  const memoryAfter = residentMiB(phone.corvane.child.pid);
  const probe = await phone.page.evaluate(() => ({
    longestGapMs: window.burstProbe.longestGapMs,
    heapMiB: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : NaN,
    entries: document.querySelectorAll('[data-testid="nc-entry"]').length,
    listed: document.querySelectorAll('[data-testid="lock-screen"] [data-testid="nc-entry"]').length,
    banners: document.querySelectorAll('[data-testid="banner"]').length,
    badge: document.querySelector('[data-testid="home-badge"]')?.textContent,
  }));
  const entries = (phone.states.at(-1).notificationCenter.stacks || []).reduce((n, stack) => n + stack.notifications.length, 0);
  console.log(`${PUSHES} pushes (${refused} refused): sent in ${(sent - started).toFixed(0)} ms, ` +
    `the last one drawn after ${(drawn - started).toFixed(0)} ms`);
  console.log(`frames: ${frames.length}, size first ${frameSizes[0]} B, largest ${Math.max(...frameSizes)} B, ` +
    `last ${frameSizes.at(-1)} B; Notification Center ${entries} entries, ${probe.banners} banners, badge ${probe.badge}` +
    (LOCKED ? `; lock screen ${probe.listed} entries drawn` : ''));
  console.log(`corvane resident: ${memoryBefore.toFixed(1)} MiB before, ${memoryAfter.toFixed(1)} MiB after`);
  console.log(`page: longest gap between 10 ms ticks ${probe.longestGapMs.toFixed(0)} ms, ` +
    `JavaScript heap ${probe.heapMiB.toFixed(1)} MiB`);
} finally {
  await phone.stop();
  await browser.close();
}
