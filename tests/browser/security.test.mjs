// The web shell admits only its own page: every request needs the run's secret (in the address
// once, then the cookie that sets), the Host header must name the shell itself (against DNS
// rebinding), and a WebSocket must come from the shell's own origin.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import {
  deviceUrl, holdClosedPort, missing, scratchDir, startCorvane,
} from './harness/processes.mjs';

const skip = missing('corvane');
let corvane;
let state;
let noPushService;

before(async () => {
  if (skip) return;
  state = scratchDir('security');
  noPushService = await holdClosedPort();
  corvane = await startCorvane({ stateDir: state.dir, pushServiceUrl: deviceUrl(noPushService.port) });
});
after(async () => {
  const end = await corvane?.stop();
  state?.remove();
  noPushService?.release();
  if (end) assert.deepEqual(end, { code: 0, signal: null }, `corvane did not stop cleanly\n${corvane.transcript()}`);
});

// One raw request (no agent, no redirects). An upgrade resolves with its 101 answer.
function request({ path = '/', headers = {} }) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request({
      host: '127.0.0.1', port: corvane.port, path, method: 'GET', agent: false,
      headers: { host: `127.0.0.1:${corvane.port}`, ...headers },
    });
    outgoing.setTimeout(30_000, () => outgoing.destroy(new Error('no answer in 30 s')));
    outgoing.on('response', (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    outgoing.on('upgrade', (response, socket) => {
      socket.destroy();
      resolve({ status: response.statusCode, headers: response.headers, body: '' });
    });
    outgoing.on('error', reject);
    outgoing.end();
  });
}

function upgradeHeaders(extra) {
  return {
    connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13',
    'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==', ...extra,
  };
}

test('the page: the secret in the address sets the cookie; without it, or with a foreign Host, nothing is served',
  { skip, timeout: 120_000 }, async () => {
    const opened = await request({ path: `/?secret=${corvane.secret}` });
    assert.equal(opened.status, 200);
    assert.match(opened.headers['content-type'], /^text\/html/);
    assert.match(opened.headers['content-security-policy'], /default-src 'self'/);
    const cookie = String(opened.headers['set-cookie']).split(';')[0];
    assert.match(cookie, /=/);

    const cases = [
      { name: 'no secret', path: '/', status: 403 },
      { name: 'a wrong secret', path: '/?secret=0123456789abcdef', status: 403 },
      { name: 'no cookie for a file', path: '/app.js', status: 403 },
      { name: 'the cookie for a file', path: '/app.js', headers: { cookie }, status: 200 },
      { name: 'the cookie for the page', path: '/', headers: { cookie }, status: 200 },
      { name: 'a foreign Host with the secret', path: `/?secret=${corvane.secret}`,
        headers: { host: `attacker.example:${corvane.port}` }, status: 421 },
      { name: 'a foreign Host with the cookie', path: '/', headers: { host: 'attacker.example', cookie }, status: 421 },
      { name: 'the right host on another port', path: '/', headers: { host: '127.0.0.1:1', cookie }, status: 421 },
    ];
    for (const { name, path, headers, status } of cases) {
      const answer = await request({ path, headers });
      assert.equal(answer.status, status, name);
      if (status !== 200) {
        assert.equal(answer.headers['set-cookie'], undefined, `${name}: no cookie`);
        assert.doesNotMatch(answer.body, /<html|corvane/i, `${name}: no page`);
      }
    }
  });

test('the WebSocket: only from the shell\'s own origin, with the cookie', { skip, timeout: 120_000 }, async () => {
  const opened = await request({ path: `/?secret=${corvane.secret}` });
  const cookie = String(opened.headers['set-cookie']).split(';')[0];
  const ownOrigin = `http://127.0.0.1:${corvane.port}`;
  const cases = [
    { name: 'own origin and cookie', headers: { origin: ownOrigin, cookie }, status: 101 },
    { name: 'localhost origin and host', headers: { origin: `http://localhost:${corvane.port}`,
      host: `localhost:${corvane.port}`, cookie }, status: 101 },
    { name: 'a foreign origin', headers: { origin: 'http://attacker.example', cookie }, status: 403 },
    { name: 'a foreign origin on the same port', headers: { origin: `http://attacker.example:${corvane.port}`, cookie },
      status: 403 },
    { name: 'no origin', headers: { cookie }, status: 403 },
    { name: 'no cookie', headers: { origin: ownOrigin }, status: 403 },
    { name: 'a foreign Host', headers: { origin: ownOrigin, cookie, host: 'attacker.example' }, status: 421 },
  ];
  for (const { name, headers, status } of cases) {
    const answer = await request({ path: '/', headers: upgradeHeaders(headers) });
    assert.equal(answer.status, status, name);
  }
});
