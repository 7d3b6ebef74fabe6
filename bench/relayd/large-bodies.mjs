// Opens CONNECTIONS TLS connections to relayd at once; each declares a BODY-byte body and sends
// it slowly (CHUNK bytes every INTERVAL ms) until relayd answers or the connection ends.
// Prints how many were answered 413, and how many ended otherwise.
// Usage: node large-bodies.mjs PORT CA_FILE [CONNECTIONS] [BODY] [CHUNK] [INTERVAL]
import tls from 'node:tls';
import { readFileSync } from 'node:fs';

const [port, caFile] = process.argv.slice(2, 4);
const [connections, body, chunk, interval] = process.argv.slice(4).map(Number);
const count = connections || 1000;
const bodySize = body || 1024 * 1024;
const chunkSize = chunk || 16 * 1024;
const everyMs = interval || 100;
const ca = readFileSync(caFile);
const piece = Buffer.alloc(chunkSize, 'x');

let answered = 0;
let other = 0;
const one = () => new Promise((resolve) => {
  const socket = tls.connect({ host: '127.0.0.1', port: Number(port), ca, servername: 'localhost' });
  let received = '';
  let sent = 0;
  let timer;
  let done = false;
  const end = (outcome) => {
    if (done) return;
    done = true;
    clearInterval(timer);
    socket.destroy();
    if (outcome) answered++; else other++;
    resolve();
  };
  socket.on('secureConnect', () => {
    socket.write(`POST /push/send HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n` +
      `Content-Length: ${bodySize}\r\n\r\n`);
    timer = setInterval(() => {
      if (sent >= bodySize) return;
      socket.write(piece.subarray(0, Math.min(chunkSize, bodySize - sent)));
      sent += chunkSize;
    }, everyMs);
  });
  socket.on('data', (data) => {
    received += data;
    if (received.includes('RequestTooLarge')) end(received.startsWith('HTTP/1.1 413 '));
  });
  socket.on('error', () => end(false));
  socket.on('close', () => end(received.startsWith('HTTP/1.1 413 ')));
});

const started = Date.now();
await Promise.all(Array.from({ length: count }, one));
console.log(`${count} connections, ${bodySize}-byte bodies: ${answered} answered 413, ` +
  `${other} ended otherwise, in ${((Date.now() - started) / 1000).toFixed(1)} s`);
