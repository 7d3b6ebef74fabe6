// What the browser benchmarks share: the programs of a build, the summary of a series of
// times, and one start of corvane timed to the first frame of its page, with where the time
// went.
//
// "First frame" is the same for every page: the first animation frame whose rendering holds
// the page's content (a selector), seen by a script that the browser runs in each new document
// before anything of the page's own. Its time is that frame's requestAnimationFrame callback;
// the frame is painted right after it. The paint timing API's first-contentful-paint is kept
// beside it for comparison.
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// Points the harness at the programs of BUILD (a release build by default). Call it before
// importing ../harness/processes.mjs, which reads the environment once.
export function useBuild(fallback = '../../build/release') {
  const build = path.resolve(process.env.BUILD || fallback);
  process.env.CORVANE_BIN ||= path.join(build, 'host/corvane');
  process.env.PUSHD_BIN ||= path.join(build, 'services/pushd/pushd');
  process.env.RELAYD_BIN ||= path.join(build, 'services/relayd/relayd');
  process.env.CORVANE_TEST_PKI_DIR ||= path.join(build, 'test-pki');
  return build;
}

export function percentile(sorted, fraction) {
  const index = Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1);
  return sorted[Math.max(0, index)];
}

export function median(values) {
  return percentile([...values].sort((a, b) => a - b), 0.5);
}

export function summary(name, values, baseline = 0) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = percentile(sorted, 0.5);
  const p99 = percentile(sorted, 0.99);
  const line = `${name}: n=${sorted.length} median ${middle.toFixed(1)} ms, p99 ${p99.toFixed(1)} ms, ` +
    `min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
  console.log(baseline ? `${line}; beyond the ${baseline} ms delay: median ${(middle - baseline).toFixed(1)} ms, ` +
    `p99 ${(p99 - baseline).toFixed(1)} ms` : line);
}

// How long a new tab is left before it is used (SETTLE_MS=0: not at all).
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 1500);

// The app's screen drawn with its content: a screen shown and the app's navigation title in it.
export const CORVANE_CONTENT = '#screen:not([data-screen="none"]) [data-testid="nav-title"]';

// Runs in the page before its own scripts. Records (on window.__firstFrame) the time of the
// first animation frame that holds `selector`, and every long task from the start.
function watchFirstFrame(selector) {
  const watch = { longTasks: [] };
  watch.drawn = new Promise((resolve) => { watch.resolve = resolve; });
  watch.painted = new Promise((resolve) => {
    new PerformanceObserver((list) => {
      const paint = list.getEntriesByName('first-contentful-paint')[0];
      if (paint) resolve(paint.startTime);
    }).observe({ type: 'paint', buffered: true });
  });
  window.__firstFrame = watch;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) watch.longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask' });
  const check = () => {
    if (document.querySelector(selector)) {
      watch.at = performance.now();
      // For a trace: the frame this callback belongs to, and when it reached the screen.
      performance.mark('first-frame');
      watch.resolve();
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

// A new tab of `browser`, settled, with the first-frame watch for `selector` in it.
export async function watchedTab(browser, selector) {
  const page = await browser.newPage({ viewport: { width: 900, height: 940 } });
  await page.addInitScript(watchFirstFrame, selector);
  // A new window of Chromium loads its own address-bar pages for about a second; a browser
  // that has been open for a while has done so long ago.
  await sleep(SETTLE_MS);
  return page;
}

// The trace events of each kind of the renderer's work.
const TRACED_WORK = {
  parse: ['ParseHTML'], compile: ['v8.compileModule', 'v8.compile'], evaluate: ['v8.evaluateModule', 'EvaluateScript'],
  style: ['UpdateLayoutTree'], layout: ['Layout'], paint: ['Paint'], raster: ['RasterTask'],
};

// One page's load in a Chrome trace: the renderer's work in ms, each kind summed from the page's
// request to its first contentful paint on the page's main thread (raster: on every thread),
// and when the first frame and the first contentful paint were on screen.
export function tracedWork(events, url) {
  const request = events.find((event) => event.name === 'ResourceSendRequest' && event.args?.data?.url === url);
  const parse = events.find((event) => event.name === 'ParseHTML' && event.ts >= request.ts);
  const paint = events.find((event) => event.name === 'firstContentfulPaint' && event.ts >= request.ts);
  const end = paint?.ts ?? Infinity;
  const work = {};
  for (const [kind, names] of Object.entries(TRACED_WORK)) {
    work[kind] = events
      .filter((event) => names.includes(event.name) && event.ph === 'X' && event.ts >= request.ts && event.ts < end &&
        (kind === 'raster' || event.tid === parse.tid))
      .reduce((sum, event) => sum + event.dur / 1000, 0);
  }
  return {
    work,
    // From the request, ms.
    firstFramePresented: framePresentedAt(events, request.ts),
    firstContentfulPaint: paint ? (paint.ts - request.ts) / 1000 : undefined,
  };
}

// When the frame of the first-frame callback was on screen, in ms after `from` (trace time):
// the frame (an AnimationFrame of the trace) whose span holds the 'first-frame' mark, and its
// presentation.
function framePresentedAt(events, from) {
  const mark = events.find((event) => event.name === 'first-frame' && event.ts >= from);
  if (!mark) return undefined;
  const frame = events.filter((event) => event.name === 'AnimationFrame' && event.ph === 'b' && event.ts <= mark.ts)
    .at(-1);
  const presented = frame && events.find((event) => event.name === 'AnimationFrame::Presentation' &&
    event.args?.id === frame.args?.id);
  return presented ? (presented.ts - from) / 1000 : undefined;
}

// Opens `url` in `page` and resolves, once its first frame is drawn and the page has loaded,
// with everything on the browser's clock (ms since the epoch) and the page's own timings.
// trace: also records a Chrome trace of the load and adds its summary (`traced`), at a cost
// in time that leaves the other figures of that run apart.
export async function openAndTime(page, url, { trace = false } = {}) {
  const client = await page.context().newCDPSession(page);
  await client.send('Performance.enable');
  const browser = page.context().browser();
  if (trace) {
    await browser.startTracing(page, {
      categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'loading',
        'blink.user_timing'],
    });
  }
  await page.goto(url, { waitUntil: 'commit' });
  // Awaited inside the page: nothing polls it meanwhile.
  await page.evaluate(() => window.__firstFrame.drawn);
  const { metrics } = await client.send('Performance.getMetrics');
  await page.waitForLoadState('load');
  const timings = await page.evaluate(async () => {
    const [navigation] = performance.getEntriesByType('navigation');
    // Reported once the frame is on screen, which can be after the load.
    const paint = await Promise.race([
      window.__firstFrame.painted, new Promise((resolve) => { setTimeout(resolve, 1000); })]);
    return {
      origin: performance.timeOrigin,
      firstFrame: window.__firstFrame.at,
      firstContentfulPaint: paint,
      requestStart: navigation.requestStart,
      responseStart: navigation.responseStart,
      responseEnd: navigation.responseEnd,
      domInteractive: navigation.domInteractive,
      domContentLoaded: navigation.domContentLoadedEventEnd,
      longTasks: window.__firstFrame.longTasks.filter(([start]) => start < window.__firstFrame.at),
      bytes: [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
        .filter((entry) => !entry.name.startsWith('ws'))
        .map((entry) => [new URL(entry.name).pathname, entry.decodedBodySize]),
    };
  });
  await client.detach();
  if (trace) {
    const { traceEvents } = JSON.parse(await browser.stopTracing());
    timings.traced = tracedWork(traceEvents, url);
  }
  const metric = (name) => (metrics.find((entry) => entry.name === name)?.value ?? 0) * 1000;
  // The renderer's work up to the first frame, ms (a little after it: the metrics, in seconds,
  // are read once the frame is seen).
  timings.work = {
    script: metric('ScriptDuration'), style: metric('RecalcStyleDuration'),
    layout: metric('LayoutDuration'), task: metric('TaskDuration'),
  };
  return timings;
}

// One start of corvane against `pushd`, in a new tab of `browser`: its printed address, its
// first frame, and where the time went, all from the moment it was started (ms).
export async function timeCorvaneStart({ browser, pushd, startCorvane, scratchDir, trace = false }) {
  const state = scratchDir('bench-start');
  const page = await watchedTab(browser, CORVANE_CONTENT);
  try {
    const started = Date.now();
    const corvane = await startCorvane({ stateDir: state.dir, pushServiceUrl: pushd.deviceUrl });
    const addressPrinted = Date.now() - started;
    try {
      const timings = await openAndTime(page, corvane.url, { trace });
      return { addressPrinted, ...relativeTo(started, timings) };
    } finally {
      await corvane.stop();
    }
  } finally {
    await page.close();
    state.remove();
  }
}

// The page's timings moved from its own clock to ms since `started` (a Date.now()).
export function relativeTo(started, timings) {
  const at = (offset) => (offset === undefined ? undefined : timings.origin + offset - started);
  return {
    ...timings,
    navigationStart: at(0),
    requestStart: at(timings.requestStart),
    responseStart: at(timings.responseStart),
    responseEnd: at(timings.responseEnd),
    domInteractive: at(timings.domInteractive),
    domContentLoaded: at(timings.domContentLoaded),
    firstContentfulPaint: at(timings.firstContentfulPaint),
    firstFrame: at(timings.firstFrame),
    longTasks: timings.longTasks.map(([start, duration]) => [at(start), duration]),
  };
}
