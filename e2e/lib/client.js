// A second client of the stand-in runtime: another device of the same person, signed in
// through the runtime's own device authorization and talking HTTP over its socket, as the
// program does. What it writes reaches the window only through the runtime.

import { randomBytes } from 'node:crypto';
import { request as httpRequest } from 'node:http';
import { join } from 'node:path';

import { answerApproval } from './signin.js';

// The API base the program uses when ORVAK_API_URL is not set.
export const API_BASE = 'https://api.tolvi.app';

// One request over the runtime's socket; resolves with {status, body} (body parsed as JSON
// when it is JSON).
export function call(home, method, path, { token, body, headers = {} } = {}) {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((done, fail) => {
    const req = httpRequest(
      {
        socketPath: join(home.state, 'daemon.sock'),
        method,
        path,
        headers: {
          Accept: 'application/json',
          Connection: 'close',
          'x-orvak-api-base': API_BASE,
          ...(token && { Authorization: `Bearer ${token}` }),
          ...(payload !== undefined && {
            'Content-Type': 'application/json',
            'Content-Length': Buffer.byteLength(payload),
          }),
          ...headers,
        },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => {
          let parsed = text;
          try {
            parsed = text === '' ? null : JSON.parse(text);
          } catch {
            // Not JSON: the text as it came.
          }
          done({ status: res.statusCode, body: parsed });
        });
      },
    );
    req.on('error', fail);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

async function ok(answer, what) {
  const { status, body } = await answer;
  if (status < 200 || status > 299) throw new Error(`${what} answered ${status}: ${JSON.stringify(body)}`);
  return body;
}

// Signs a second device in and returns its client.
export async function secondDevice(home) {
  const grant = await ok(call(home, 'POST', '/v1/auth/device', { body: {} }), 'device authorization');
  await answerApproval(grant.verification_uri, grant.user_code);
  const issued = await ok(
    call(home, 'POST', '/v1/auth/device/token', { body: { device_code: grant.device_code } }),
    'device token',
  );
  const token = issued.token;
  const get = (path) => ok(call(home, 'GET', path, { token }), `GET ${path}`);
  const post = (path, body) =>
    ok(
      call(home, 'POST', path, {
        token,
        body,
        headers: { 'Idempotency-Key': randomBytes(16).toString('hex') },
      }),
      `POST ${path}`,
    );
  const put = (path, body) => ok(call(home, 'PUT', path, { token, body }), `PUT ${path}`);
  return { token, get, post, put };
}
