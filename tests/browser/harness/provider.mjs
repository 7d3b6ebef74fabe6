// A push sent straight to pushd's provider API, the way a provider server sends one: HTTP/2 over
// TLS (trusting the local CA), authorised with an ES256 provider token signed with provider.p8.
import { createPrivateKey, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http2 from 'node:http2';

function base64url(data) {
  return Buffer.from(data).toString('base64url');
}

export function providerToken({ keyFile, keyId = 'LOCALKEY01', teamId = 'CORVANETM1' }) {
  const header = base64url(JSON.stringify({ alg: 'ES256', kid: keyId }));
  const claims = base64url(JSON.stringify({ iss: teamId, iat: Math.floor(Date.now() / 1000) }));
  const key = createPrivateKey(readFileSync(keyFile));
  const signature = sign('sha256', Buffer.from(`${header}.${claims}`), { key, dsaEncoding: 'ieee-p1363' });
  return `${header}.${claims}.${base64url(signature)}`;
}

// Resolves with {status, headers, body} of pushd's answer. pushType, collapseId, priority,
// apnsId and expiration go out as the apns-push-type, apns-collapse-id, apns-priority, apns-id
// and apns-expiration headers. payload is sent as JSON, or as it is when it is a string.
export function sendPush({
  port, caFile, keyFile, deviceToken, payload, topic = 'dev.corvane.Corvane', pushType = 'alert', collapseId, priority,
  apnsId, expiration,
}) {
  return new Promise((resolve, reject) => {
    const session = http2.connect(`https://localhost:${port}`, { ca: readFileSync(caFile) });
    session.on('error', reject);
    const headers = {
      ':method': 'POST',
      ':path': `/3/device/${deviceToken}`,
      authorization: `bearer ${providerToken({ keyFile })}`,
      'apns-topic': topic,
      'apns-push-type': pushType,
      'content-type': 'application/json',
    };
    if (collapseId !== undefined) headers['apns-collapse-id'] = collapseId;
    if (priority !== undefined) headers['apns-priority'] = String(priority);
    if (apnsId !== undefined) headers['apns-id'] = apnsId;
    if (expiration !== undefined) headers['apns-expiration'] = String(expiration);
    const request = session.request(headers);
    let answer = {};
    let body = '';
    request.setEncoding('utf8');
    request.on('response', (received) => { answer = received; });
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      session.close();
      resolve({ status: answer[':status'], headers: answer, body });
    });
    request.on('error', (error) => {
      session.close();
      reject(error);
    });
    request.setTimeout(30_000, () => request.close(http2.constants.NGHTTP2_CANCEL));
    request.end(typeof payload === 'string' ? payload : JSON.stringify(payload));
  });
}
