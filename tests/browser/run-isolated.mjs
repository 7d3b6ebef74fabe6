// Runs the given test files under node's test runner, each in a network namespace of its own
// (inside a user namespace, so no privilege is needed: `unshare --user --map-root-user --net`),
// several at once. Each namespace has a loopback of its own, so every file gets the relay port
// that corvane was built with, and neither a running system (scripts/run) nor another run of
// these tests can take it. Where the system allows no user namespaces, the files run one after
// another on the machine's own loopback instead, saying so.
//
//   node run-isolated.mjs FILE...
//
// CORVANE_UNSHARE and CORVANE_IP name the programs (default: found on PATH);
// CORVANE_BROWSER_JOBS caps the files run at once (default: the number of processors).
// Each file's report is printed whole when it ends; the status is 0 when every file passed.
import { spawn, spawnSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node run-isolated.mjs FILE...');
  process.exit(2);
}
const unshare = process.env.CORVANE_UNSHARE || 'unshare';
const ip = process.env.CORVANE_IP || 'ip';

// `sh -c` brings the namespace's loopback up ($0 is ip), then becomes the command.
function inOwnNetwork(command) {
  return [unshare, ['--user', '--map-root-user', '--net', 'sh', '-c', '"$0" link set lo up && exec "$@"', ip,
    ...command]];
}

function namespacesWork() {
  const [program, args] = inOwnNetwork(['true']);
  const probe = spawnSync(program, args, { encoding: 'utf8' });
  if (probe.status === 0) return true;
  console.log(`# no network namespace of its own for each file (${(probe.error?.message || probe.stderr).trim()}); ` +
    'running the files one at a time on this machine\'s loopback');
  return false;
}

const isolated = namespacesWork();
const jobs = isolated ? Math.max(1, Number(process.env.CORVANE_BROWSER_JOBS) || os.availableParallelism()) : 1;
const queue = [...files];
const running = new Set();

function runFile(file) {
  const command = [process.execPath, '--test', file];
  const [program, args] = isolated ? inOwnNetwork(command) : [command[0], command.slice(1)];
  const started = Date.now();
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  let report = '';
  child.stdout.on('data', (chunk) => { report += chunk; });
  child.stderr.on('data', (chunk) => { report += chunk; });
  return new Promise((resolve) => {
    child.on('error', (error) => { report += `${error.message}\n`; });
    child.on('close', (code, signal) => {
      running.delete(child);
      const passed = code === 0;
      const seconds = Math.round((Date.now() - started) / 1000);
      console.log(`# ==== ${path.basename(file)}: ${passed ? 'passed' : `FAILED (${signal ?? code})`}, ${seconds} s`);
      process.stdout.write(report.endsWith('\n') || report === '' ? report : `${report}\n`);
      resolve(passed);
    });
  });
}

// Stopped from outside (CTest's time-out, Ctrl-C): the files' runners stop their own processes.
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    queue.length = 0;
    process.exitCode = 1;
    for (const child of running) child.kill('SIGTERM');
  });
}

const results = [];
await Promise.all(Array.from({ length: Math.min(jobs, queue.length) }, async () => {
  while (queue.length > 0) results.push(await runFile(queue.shift()));
}));
if (!results.every(Boolean)) process.exitCode = 1;
