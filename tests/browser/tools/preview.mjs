// Draws the page with a scripted phone instead of corvane, to look at every screen state
// without building anything: serves web/ from the working tree on a made-up origin and answers
// the page's WebSocket itself. Writes PNGs to the folder given (default: ./preview).
//
//   node tools/preview.mjs [out-dir]
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../harness/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, '../../../web');
const outDir = path.resolve(process.argv[2] || 'preview');
mkdirSync(outDir, { recursive: true });

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

function tree({ status, token, title, subtitle }) {
  const text = (id, t, extra = {}) => ({ id, kind: 'Text', text: t, ...extra });
  const has = title !== '' || subtitle !== '';
  const action = status === 'Unknown' || status === 'Denied'
    ? { id: 'r/0/0/2:Section', kind: 'Section',
        children: [{ id: 'r/0/0/2/b0:Button', kind: 'Button', children: [text('r/0/0/2/b0/0:Text', 'Enable Notifications')] }],
        footer: [text('r/0/0/2/f0:Text', 'Notifications are required to continue', { font: 'subheadline' })] }
    : { id: 'r/0/0/2:Section#send', kind: 'Section',
        children: [{ id: 'r/0/0/2/s0:Button', kind: 'Button', ...(has ? {} : { disabled: true }),
          children: [text('r/0/0/2/s0/0:Text', 'Send Notification and Leave App')] }],
        footer: [text('r/0/0/2/sf:Text', has ? '' : 'A Title or Subtitle is required to send a notification', { font: 'subheadline' })] };
  return {
    id: 'r', kind: 'NavigationView', navigationViewStyle: 'stack',
    children: [{
      id: 'r/0', kind: 'VStack', alignment: 'center', spacing: 10, navigationTitle: 'Corvane',
      children: [
        { id: 'r/0/0', kind: 'Form', children: [
          { id: 'r/0/0/0', kind: 'Section', header: [text('r/0/0/0/h', 'Notification Editor', { font: 'headline' })],
            children: [{ id: 'r/0/0/0/0', kind: 'TextField', text: 'Title', value: title },
                       { id: 'r/0/0/0/1', kind: 'TextField', text: 'Subtitle', value: subtitle }] },
          { id: 'r/0/0/1', kind: 'Section', header: [text('r/0/0/1/h', 'Notification Status')],
            children: [text('r/0/0/1/0', status),
              text('r/0/0/1/1', token, { lineLimit: 1, minimumScaleFactor: 0.01,
                contextMenu: [{ id: 'r/0/0/1/1/m0', kind: 'Button', children: [
                  text('r/0/0/1/1/m0/0', 'Copy Token'), { id: 'r/0/0/1/1/m0/1', kind: 'Image', systemImage: 'doc.on.doc' }] }] })] },
          action] },
        { id: 'r/0/1', kind: 'VStack', alignment: 'center', children: [
          text('r/0/1/0', 'Corvane, a push notification test bench', { color: 'secondary' }),
          text('r/0/1/1', 'https://localhost:8443', { color: 'red' })] },
      ],
    }],
  };
}

const state = {
  screen: 'app', status: 'Unknown', token: 'No Token', title: '', subtitle: '', allowed: false,
  pasteboard: null, alert: false, banners: [], badge: 0, silent: false, center: { shown: false, stacks: [] },
  lock: { locked: false, lit: false, stacks: [] },
  focus: false, controlCenter: { shown: false }, criticalAlerts: undefined,
};
let socket = null;
function push() {
  socket?.send(JSON.stringify({ type: 'phone', phone: {
    screen: state.screen, appName: 'Corvane', device: { model: 'iPhone', systemVersion: '26.2' },
    tree: tree(state), notificationsAllowed: state.allowed, pasteboard: state.pasteboard,
    ...(state.alert ? { alert: { title: '\u201CCorvane\u201D Would Like to Send You Notifications',
      message: 'Notifications may include alerts, sounds, and icon badges. These can be configured in Settings.',
      deny: "Don't Allow", allow: 'Allow' } } : {}),
    banners: state.banners, badge: state.badge, silent: state.silent, tonesRequested: 0,
    notificationCenter: state.center, lockScreen: state.lock, focus: state.focus, controlCenter: state.controlCenter,
    ...(state.criticalAlerts === undefined ? {} : { criticalAlerts: state.criticalAlerts }),
  } }));
}

const browser = await launchChromium();
const page = await browser.newPage({ viewport: { width: 900, height: 940 } });
page.on('console', (m) => console.log('page:', m.text()));
page.on('pageerror', (e) => console.log('page error:', e.message));
await page.route('http://phone.test/**', (route) => {
  const url = new URL(route.request().url());
  const file = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
  try {
    route.fulfill({ status: 200, body: readFileSync(path.join(webDir, file)),
      headers: { 'content-type': types[path.extname(file)] || 'application/octet-stream',
        'content-security-policy': "default-src 'self'; connect-src 'self' ws://phone.test" } });
  } catch {
    route.fulfill({ status: 404, body: 'not found' });
  }
});
await page.routeWebSocket('ws://phone.test/', (ws) => {
  socket = ws;
  ws.onMessage((text) => {
    const m = JSON.parse(text);
    if (m.type === 'setText') state[m.id.endsWith('/0') ? 'title' : 'subtitle'] = m.text;
    if (m.type === 'tap' && m.id.endsWith('m0')) state.pasteboard = state.token;
    if (m.type === 'home') state.screen = 'home';
    if (m.type === 'openApp' || m.type === 'tapBanner') { state.screen = 'app'; state.banners = []; }
    push();
  });
  push();
});

const shot = async (name) => {
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(outDir, `${name}.png`) });
  console.log('wrote', name);
};
await page.goto('http://phone.test/?secret=abc');
await shot('01-unknown');
state.alert = true; push();
await shot('02-alert');
state.alert = false; state.allowed = true; state.status = 'Authorized';
state.token = '5f2c8e1a9b3d47c6a0e4f81d2b6c9a37e58d0f4b1c7a2e96d3b8f05c4a1e7d29'; push();
await shot('03-authorized');
await page.getByPlaceholder('Title', { exact: true }).fill('Hello “world”');
await page.getByPlaceholder('Subtitle', { exact: true }).fill('From Corvane \\ ünïcödé');
await shot('04-typed');
await page.locator('.has-context-menu').click({ button: 'right' });
await shot('05-context-menu');
await page.getByTestId('context-menu-item').click();
state.screen = 'home'; state.banners = [{ id: 1, appName: 'Corvane', title: state.title, subtitle: state.subtitle, body: '' }]; push();
await shot('06-home-banner');
const at = Date.now() - 5 * 60_000;
const note = (id, title, body, extra = {}) => ({ notificationId: id, appName: 'Corvane', title, subtitle: '', body, time: at, ...extra });
state.banners = [{ id: 2, ...note(2, 'Now', 'Critical and sounded', { interruptionLevel: 'critical', sounded: true }) },
  { id: 3, ...note(3, 'Soon', 'Time sensitive', { interruptionLevel: 'time-sensitive' }) }];
state.badge = 12; state.silent = true; push();
await shot('07-home-banner-levels');
state.banners = []; push();
await shot('08-home-badge');
state.center = { shown: true, stacks: [
  { threadId: 'chat-ann', expanded: false, notifications: [note(5, 'Ann', 'I booked a table.'), note(4, 'Ann', 'Lunch at 12:30?')] },
  { threadId: '', expanded: false, notifications: [note(3, '', 'Bo shared 3 photos'), note(2, '', 'Cy liked your photo'),
    note(1, '', 'Your order is on its way')] }] };
push();
await shot('09-notification-center');
state.center.stacks[1].expanded = true;
push();
await shot('09-notification-center-expanded');
state.center = { shown: false, stacks: [] };
state.lock = { locked: true, lit: false, stacks: [] }; push();
await shot('10-locked-dark');
state.lock = { locked: true, lit: true, stacks: [
  { threadId: 'chat-ann', expanded: false, notifications: [note(6, 'Ann', 'On my way.'), note(5, 'Ann', 'Leaving now.')] },
  { threadId: '', expanded: false, notifications: [note(7, 'Delivery', 'Your parcel is at the door.')] }] };
push();
await shot('11-lock-screen');
state.lock = { locked: false, lit: false, stacks: [] };
state.screen = 'settings'; state.banners = []; push();
await shot('12-settings');
state.screen = 'app'; state.status = 'Denied'; state.token = 'No Token'; push();
await shot('13-denied');
state.screen = 'home'; state.focus = true; state.controlCenter = { shown: true }; push();
await shot('14-control-center-focus');
// An app that asked for critical alerts too has their row on its settings page.
state.controlCenter = { shown: false }; state.screen = 'settings'; state.criticalAlerts = true; push();
await shot('15-settings-critical-alerts');
await browser.close();
