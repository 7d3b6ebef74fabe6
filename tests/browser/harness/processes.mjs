// Real processes for the browser tests: corvane, pushd and relayd, each started on ports the
// OS picks (relayd excepted, see startRelayd), with standard output and standard error kept
// apart, and stopped at the end of the test that started them.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const binaries = {
  corvane: process.env.CORVANE_BIN,
  pushd: process.env.PUSHD_BIN,
  relayd: process.env.RELAYD_BIN,
  'corvane-push': process.env.CORVANE_PUSH_BIN,
};

export const pkiDir = process.env.CORVANE_TEST_PKI_DIR;

// The relay address that corvane was built with (CORVANE_RELAY_BASE_ADDRESS).
export const relayPort = Number(process.env.CORVANE_RELAY_PORT || 8443);

export const STARTUP_TIMEOUT_MS = 30_000;

// Why a test cannot run here (node:test's skip reason), or false when everything it needs is built.
export function missing(...names) {
  const absent = names.filter((name) => !binaries[name] || !existsSync(binaries[name]));
  if (absent.length > 0) return `not built: ${absent.join(', ')}`;
  if (!pkiDir || !existsSync(path.join(pkiDir, 'ca.pem'))) return 'CORVANE_TEST_PKI_DIR has no ca.pem';
  return false;
}

export function pki(name) {
  return path.join(pkiDir, name);
}

// Lines of one output stream, with a way to wait for the first line that matches.
class Lines {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    let partial = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      partial += chunk;
      const parts = partial.split('\n');
      partial = parts.pop();
      for (const line of parts) this.push(line);
    });
    stream.on('end', () => {
      if (partial) this.push(partial);
      partial = '';
    });
  }

  push(line) {
    this.lines.push(line);
    this.waiters = this.waiters.filter((waiter) => !waiter.check());
  }

  text() {
    return this.lines.join('\n');
  }

  matching(pattern) {
    return this.lines.filter((line) => pattern.test(line));
  }

  // The first line from `from` on that matches; rejects after `timeoutMs` or when the
  // process ends first.
  waitFor(pattern, { timeoutMs = STARTUP_TIMEOUT_MS, from = 0, what = String(pattern), exited } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          const index = this.lines.findIndex((line, at) => at >= from && pattern.test(line));
          if (index < 0) return false;
          clearTimeout(waiter.timer);
          resolve(this.lines[index].match(pattern));
          return true;
        },
      };
      if (waiter.check()) return;
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((other) => other !== waiter);
        reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}; got:\n${this.text()}`));
      }, timeoutMs);
      exited?.then(() => {
        if (this.waiters.includes(waiter) && !waiter.check()) {
          clearTimeout(waiter.timer);
          this.waiters = this.waiters.filter((other) => other !== waiter);
          reject(new Error(`process ended while waiting for ${what}; got:\n${this.text()}`));
        }
      });
      this.waiters.push(waiter);
    });
  }
}

// One started program. stop() sends SIGTERM and waits; SIGKILL after a grace period.
export class Service {
  constructor(name, binary, args, env = {}) {
    this.name = name;
    this.child = spawn(binary, args, {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.stdout = new Lines(this.child.stdout);
    this.stderr = new Lines(this.child.stderr);
    // Once the program has ended and both streams are read to their end: every line it wrote
    // is in by then.
    this.exited = new Promise((resolve) => {
      this.child.on('close', (code, signal) => resolve({ code, signal }));
      this.child.on('error', (error) => resolve({ code: null, signal: null, error }));
    });
  }

  waitForError(pattern, options = {}) {
    return this.stderr.waitFor(pattern, { exited: this.exited, what: `${this.name}: ${pattern}`, ...options });
  }

  waitForOutput(pattern, options = {}) {
    return this.stdout.waitFor(pattern, { exited: this.exited, what: `${this.name} stdout: ${pattern}`, ...options });
  }

  async stop() {
    if (this.stopped) return this.stopped;
    this.stopped = this.#stop();
    return this.stopped;
  }

  async #stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }

  // For a failed test: everything the program said.
  transcript() {
    return `--- ${this.name} stdout\n${this.stdout.text()}\n--- ${this.name} stderr\n${this.stderr.text()}`;
  }
}

// A scratch folder removed by the returned function.
export function scratchDir(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), `corvane-${prefix}-`));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// providerPort: where the provider API listens (a free port when not given).
export async function startPushd({ stateDir, trustedKeys, providerPort = 0, apiPort = 0 } = {}) {
  const keys = trustedKeys ?? [`LOCALKEY01:CORVANETM1:${pki('provider.pub.pem')}`];
  const args = [
    '--provider-listen', `127.0.0.1:${providerPort}`, '--device-listen', '127.0.0.1:0',
    '--api-listen', `127.0.0.1:${apiPort}`,
    '--cert', pki('localhost.pem'), '--key', pki('localhost.key'),
  ];
  for (const key of keys) args.push('--trusted-key', key);
  if (stateDir) args.push('--state-dir', stateDir);
  const pushd = new Service('pushd', binaries.pushd, args);
  const provider = await pushd.waitForError(/^pushd: provider API on 127\.0\.0\.1:(\d+)$/);
  const device = await pushd.waitForError(/^pushd: device channel on 127\.0\.0\.1:(\d+)$/);
  const api = await pushd.waitForError(/^pushd: testing API on 127\.0\.0\.1:(\d+)$/);
  pushd.providerPort = Number(provider[1]);
  pushd.devicePort = Number(device[1]);
  pushd.apiPort = Number(api[1]);
  pushd.deviceUrl = deviceUrl(pushd.devicePort);
  return pushd;
}

// A loopback port where nothing listens, held until release(): the local end of a loopback
// connection kept open. While it stands, the system lets nothing else bind the port (not
// even with SO_REUSEADDR, which the holder does not set), and a connection to it is refused.
// Nothing it holds keeps node running.
export async function holdClosedPort() {
  const accepted = [];
  const peer = net.createServer((socket) => {
    socket.on('error', () => {});
    socket.unref();
    accepted.push(socket);
  });
  await new Promise((resolve, reject) => {
    peer.once('error', reject);
    peer.listen(0, '127.0.0.1', resolve);
  });
  peer.unref();
  const holder = net.connect(peer.address().port, '127.0.0.1');
  await new Promise((resolve, reject) => {
    holder.once('connect', resolve);
    holder.once('error', reject);
  });
  holder.on('error', () => {});
  holder.unref();
  return {
    port: holder.localPort,
    release() {
      holder.destroy();
      for (const socket of accepted) socket.destroy();
      peer.close();
    },
  };
}

export function deviceUrl(port) {
  return `wss://localhost:${port}/device`;
}

// providerUrl: the provider API the composer sends through (a closed port when not given).
// keyFile: the key that signs the composer's pushes.
export async function startCorvane({
  stateDir, pushServiceUrl, providerUrl = 'https://localhost:1', keyFile = pki('provider.p8'), extraArgs = [],
}) {
  const corvane = new Service('corvane', binaries.corvane, [
    '--port', '0', '--state-dir', stateDir, '--push-service', pushServiceUrl,
    '--ca-file', pki('ca.pem'), '--provider-url', providerUrl,
    '--key-file', keyFile, '--key-id', 'LOCALKEY01', '--team-id', 'CORVANETM1', ...extraArgs,
  ]);
  const open = await corvane.waitForError(/^corvane: open (http:\/\/127\.0\.0\.1:(\d+)\/\?secret=(\S+))$/);
  corvane.url = open[1];
  corvane.port = Number(open[2]);
  corvane.secret = open[3];
  corvane.origin = `http://127.0.0.1:${corvane.port}`;
  return corvane;
}

async function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// corvane sends its relay request to the address it was built with, so relayd must listen
// on that very port; a test that needs it fails at once, saying so, when the port is taken.
export async function requireRelayPortFree() {
  if (!(await portIsFree(relayPort))) {
    throw new Error(`port ${relayPort} on 127.0.0.1 is taken: corvane (built with ` +
      'CORVANE_RELAY_BASE_ADDRESS) sends its relay request there, so the tests need it free; ' +
      'stop what holds it');
  }
}

// `extra`: more flags, such as the limits a benchmark switches off.
export async function startRelayd({ pushd, keyFile = pki('provider.p8'), pushServiceUrl, extra = [] } = {}) {
  await requireRelayPortFree();
  const relayd = new Service('relayd', binaries.relayd, [
    '--listen', `127.0.0.1:${relayPort}`, '--admin-listen', '127.0.0.1:0',
    '--cert', pki('localhost.pem'), '--key', pki('localhost.key'),
    '--push-service', pushServiceUrl ?? `https://localhost:${pushd.providerPort}`,
    '--push-ca', pki('ca.pem'),
    '--key-file', keyFile, '--key-id', 'LOCALKEY01', '--team-id', 'CORVANETM1',
    '--topic', 'dev.corvane.Corvane',
    ...extra,
  ]);
  await relayd.waitForError(/^relayd: listening on https:\/\/127\.0\.0\.1:(\d+)$/);
  return relayd;
}
