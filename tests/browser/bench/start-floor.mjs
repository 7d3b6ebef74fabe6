// What corvane adds to the browser's own floor, in one browser and alternating, each in a new
// tab:
//   (a) a trivial page from a server that is already running: navigation → its first frame;
//   (b) corvane's start → its first frame (the app's screen drawn with its content).
// The medians of each, the time corvane adds, and where it goes: the process's start to its
// printed address, the page's request, first and last byte, the document parsed, the
// renderer's script, style and layout work, long tasks (the same phases for the trivial page).
// "First frame" is defined once for both in starts.mjs.
// Run by hand, not by CTest, against a release build:
//
//   cmake --preset release && cmake --build --preset release --target corvane pushd
//   scripts/local-pki build/release/test-pki --test-extras
//   cd tests/browser && BUILD=../../build/release node bench/start-floor.mjs [rounds] [traced rounds]
//
// Traced rounds (none by default) come after the measured ones, each page under a Chrome trace:
// the renderer's parse, compile, evaluation, style, layout, paint and raster up to the first
// contentful paint, and when the first frame reached the screen.
import http from 'node:http';
import {
  median, openAndTime, relativeTo, summary, timeCorvaneStart, useBuild, watchedTab,
} from './starts.mjs';

useBuild();
// Imported after the environment is set: the harness reads it once.
const { missing, scratchDir, startCorvane, startPushd } = await import('../harness/processes.mjs');
const { launchChromium } = await import('../harness/browser.mjs');

const ROUNDS = Number(process.argv[2] || 8);
// Rounds traced after the measured ones (tracing slows the page, so they are kept apart).
const TRACED_ROUNDS = Number(process.argv[3] || 0);

const absent = missing('corvane', 'pushd');
if (absent) {
  console.error(`bench: ${absent}`);
  process.exit(2);
}

const TRIVIAL_PAGE = '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Trivial</title></head>' +
  '<body><p id="content">A trivial page.</p></body></html>';

function startTrivialServer() {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    response.end(TRIVIAL_PAGE);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function timeTrivialPage(browser, url, { trace = false } = {}) {
  const page = await watchedTab(browser, '#content');
  try {
    const started = Date.now();
    return relativeTo(started, await openAndTime(page, url, { trace }));
  } finally {
    await page.close();
  }
}

// One row of the breakdown: the median of one phase in each series, and their difference.
function phase(name, pick, trivial, corvane) {
  const values = (series) => series.map(pick).filter((value) => value !== undefined);
  const [a, b] = [values(trivial), values(corvane)];
  const cell = (list) => (list.length ? median(list).toFixed(1) : '—');
  const added = a.length && b.length ? (median(b) - median(a)).toFixed(1) : '—';
  console.log(`  ${name.padEnd(44)} ${cell(a).padStart(8)} ${cell(b).padStart(8)} ${added.padStart(8)}`);
}

const browser = await launchChromium();
const server = await startTrivialServer();
const pushdState = scratchDir('bench-pushd');
const pushd = await startPushd({ stateDir: pushdState.dir });
const trivial = [];
const corvane = [];
const tracedTrivial = [];
const tracedCorvane = [];
try {
  const trivialUrl = `http://127.0.0.1:${server.address().port}/`;
  // One trivial page first, unmeasured: the browser's first navigation of all pays for its
  // network service's start.
  await timeTrivialPage(browser, trivialUrl);
  for (let round = 0; round < ROUNDS; round += 1) {
    trivial.push(await timeTrivialPage(browser, trivialUrl));
    corvane.push(await timeCorvaneStart({ browser, pushd, startCorvane, scratchDir }));
  }
  for (let round = 0; round < TRACED_ROUNDS; round += 1) {
    tracedTrivial.push(await timeTrivialPage(browser, trivialUrl, { trace: true }));
    tracedCorvane.push(await timeCorvaneStart({ browser, pushd, startCorvane, scratchDir, trace: true }));
  }
} finally {
  await browser.close();
  server.close();
  await pushd.stop();
  pushdState.remove();
}

summary('trivial page: navigation → first frame', trivial.map((run) => run.firstFrame));
summary('corvane start → address printed', corvane.map((run) => run.addressPrinted));
summary('corvane start → first frame of the app', corvane.map((run) => run.firstFrame));
const added = median(corvane.map((run) => run.firstFrame)) - median(trivial.map((run) => run.firstFrame));
console.log(`corvane adds ${added.toFixed(1)} ms to the browser's floor (medians)`);

console.log(`\nmedians, ms from the navigation (trivial) and from corvane's start:`);
console.log(`  ${'phase'.padEnd(44)} ${'trivial'.padStart(8)} ${'corvane'.padStart(8)} ${'added'.padStart(8)}`);
phase('address printed', (run) => run.addressPrinted ?? 0, trivial, corvane);
phase('navigation started in the browser', (run) => run.navigationStart, trivial, corvane);
phase('request sent', (run) => run.requestStart, trivial, corvane);
phase('first byte of the page', (run) => run.responseStart, trivial, corvane);
phase('last byte of the page', (run) => run.responseEnd, trivial, corvane);
phase('document parsed (interactive)', (run) => run.domInteractive, trivial, corvane);
phase('DOMContentLoaded handled', (run) => run.domContentLoaded, trivial, corvane);
phase('first frame', (run) => run.firstFrame, trivial, corvane);
phase('first contentful paint', (run) => run.firstContentfulPaint, trivial, corvane);
console.log(`renderer's work up to the first frame (Performance.getMetrics), ms:`);
phase('script', (run) => run.work.script, trivial, corvane);
phase('style', (run) => run.work.style, trivial, corvane);
phase('layout', (run) => run.work.layout, trivial, corvane);
phase('all tasks', (run) => run.work.task, trivial, corvane);
phase('long tasks before the first frame (sum)',
  (run) => run.longTasks.reduce((sum, [, duration]) => sum + duration, 0), trivial, corvane);
const bytes = corvane.at(-1).bytes;
console.log(`corvane's page bytes: ${bytes.reduce((sum, [, size]) => sum + size, 0)} ` +
  `(${bytes.map(([name, size]) => `${name} ${size}`).join(', ')})`);
if (TRACED_ROUNDS > 0) {
  console.log(`renderer's work from the request to the first contentful paint, Chrome trace, ` +
    `${TRACED_ROUNDS} rounds apart, ms:`);
  for (const kind of Object.keys(tracedCorvane[0].traced.work)) {
    phase(kind, (run) => run.traced.work[kind], tracedTrivial, tracedCorvane);
  }
  console.log(`on screen, ms from the page's request (Chrome trace):`);
  phase('first frame presented', (run) => run.traced.firstFramePresented, tracedTrivial, tracedCorvane);
  phase('first contentful paint', (run) => run.traced.firstContentfulPaint, tracedTrivial, tracedCorvane);
}
