// The parts of bench/pushd/sandbox.sh that h2load cannot measure: virtual device creation over
// the testing API, a long-poll's answer after a push, and pushd's start to ready. Node's own
// http and http2 modules only, so that the figures are of pushd and not of a client library.
//
// node sandbox_client.mjs devices API_PORT PID COUNT CONNECTIONS
// node sandbox_client.mjs wait API_PORT PROVIDER_PORT CA TOKEN WAITERS REPETITIONS
// node sandbox_client.mjs start PUSHD_PROGRAM PKI_DIR STARTS
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const topic = 'dev.corvane.Corvane';

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

function residentKiB(pid) {
  return readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1];
}

function request(agent, port, method, path, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    if (body !== undefined) {
      req.setHeader('content-type', 'application/json');
      req.end(JSON.stringify(body));
    } else {
      req.end();
    }
  });
}

async function createDevices(apiPort, count, agent, lanes) {
  let next = 0;
  const tokens = [];
  const lane = async () => {
    while (next < count) {
      next += 1;
      const answer = await request(agent, apiPort, 'POST', '/v1/devices', { topic });
      if (answer.status !== 201) throw new Error(`POST /v1/devices: ${answer.status} ${answer.body}`);
      tokens.push(JSON.parse(answer.body).deviceToken);
    }
  };
  await Promise.all(Array.from({ length: lanes }, lane));
  return tokens;
}

async function devices([apiPort, pid, count, connections]) {
  const lanes = Number(connections);
  const agent = new http.Agent({ keepAlive: true, maxSockets: lanes });
  const before = residentKiB(pid);
  const started = process.hrtime.bigint();
  const tokens = await createDevices(Number(apiPort), Number(count), agent, lanes);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const after = residentKiB(pid);
  agent.destroy();
  console.log(
    `${tokens.length} virtual devices over ${lanes} keep-alive connections: ${seconds.toFixed(2)} s ` +
      `(${Math.round(tokens.length / seconds)} per s); pushd VmRSS ${before} KiB before, ${after} KiB after ` +
      `(${((after - before) / tokens.length).toFixed(2)} KiB per device)`,
  );
}

function push(session, token, providerToken) {
  return new Promise((resolve, reject) => {
    const stream = session.request({
      ':method': 'POST',
      ':path': `/3/device/${token}`,
      authorization: `bearer ${providerToken}`,
      'apns-topic': topic,
      'apns-push-type': 'alert',
    });
    let status = 0;
    stream.on('response', (headers) => {
      status = headers[':status'];
    });
    stream.on('data', () => {});
    stream.on('end', () => (status === 200 ? resolve(process.hrtime.bigint()) : reject(new Error(`push: ${status}`))));
    stream.on('error', reject);
    stream.end('{"aps":{"alert":"wait bench"}}');
  });
}

function lastRecordId(apiPort, agent) {
  return request(agent, apiPort, 'GET', '/v1/pushes?limit=1').then((answer) => {
    const pushes = JSON.parse(answer.body).pushes;
    return pushes.length ? pushes[pushes.length - 1].id : 0;
  });
}

function longPoll(apiPort, token, after) {
  return new Promise((resolve, reject) => {
    // One connection per waiter: pushd closes it after the answer.
    const req = http.get(
      { host: '127.0.0.1', port: apiPort, path: `/v1/pushes/wait?deviceToken=${token}&after=${after}&timeout=10`, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const answeredAt = process.hrtime.bigint();
          const pushes = JSON.parse(Buffer.concat(chunks).toString()).pushes;
          if (pushes.length !== 1) reject(new Error(`wait answered with ${pushes.length} records`));
          else resolve(answeredAt);
        });
      },
    );
    req.on('error', reject);
  });
}

async function wait([apiPort, providerPort, ca, providerToken, waiters, repetitions]) {
  const port = Number(apiPort);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const [token] = await createDevices(port, 1, agent, 1);
  const session = http2.connect(`https://localhost:${providerPort}`, { ca: readFileSync(ca) });
  await push(session, token, providerToken); // the connection and the provider token, outside the figures
  const delays = [];
  for (let i = 0; i < Number(repetitions); i += 1) {
    const after = await lastRecordId(port, agent);
    const polls = Array.from({ length: Number(waiters) }, () => longPoll(port, token, after));
    // A waiter is not acknowledged before the push comes; give the requests time to arrive.
    await new Promise((r) => setTimeout(r, 30));
    const pushedAt = await push(session, token, providerToken);
    for (const answeredAt of await Promise.all(polls)) delays.push(Number(answeredAt - pushedAt) / 1e6);
  }
  session.close();
  agent.destroy();
  delays.sort((a, b) => a - b);
  console.log(
    `wait answered after the push's 200, ${waiters} waiters x ${repetitions} pushes: ` +
      `p50 ${percentile(delays, 50).toFixed(2)} ms, p99 ${percentile(delays, 99).toFixed(2)} ms, ` +
      `max ${delays[delays.length - 1].toFixed(2)} ms (negative: the wait came back before the 200)`,
  );
}

function startOnce(program, pki) {
  const state = mkdtempSync(join(tmpdir(), 'pushd-start-'));
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(
      program,
      [
        '--provider-listen', '127.0.0.1:0', '--device-listen', '127.0.0.1:0', '--api-listen', '127.0.0.1:0',
        '--cert', join(pki, 'localhost.pem'), '--key', join(pki, 'localhost.key'),
        '--trusted-key', `LOCALKEY01:CORVANETM1:${join(pki, 'provider.pub.pem')}`, '--state-dir', state,
      ],
      { stdio: ['ignore', 'ignore', 'pipe'] },
    );
    let text = '';
    child.stderr.on('data', (chunk) => {
      text += chunk;
      if (text.includes('pushd: testing API on ')) {
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        child.kill('SIGTERM');
        child.on('exit', () => {
          rmSync(state, { recursive: true, force: true });
          resolve(ms);
        });
      }
    });
    child.on('error', reject);
  });
}

async function start([program, pki, starts]) {
  const times = [];
  for (let i = 0; i < Number(starts); i += 1) times.push(await startOnce(program, pki));
  times.sort((a, b) => a - b);
  console.log(
    `pushd start to "testing API on", fresh state folder, ${starts} starts: median ${percentile(times, 50).toFixed(1)} ms, ` +
      `min ${times[0].toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms`,
  );
}

const [mode, ...rest] = process.argv.slice(2);
const modes = { devices, wait, start };
if (!modes[mode]) {
  console.error('usage: sandbox_client.mjs devices|wait|start ...');
  process.exit(2);
}
await modes[mode](rest);
