// One test file's world for the clinic access service: the Firestore emulator (reused from
// FIRESTORE_EMULATOR_HOST when set), an Auth emulator for the file's project, the service process,
// and helpers to seed users, call the service and sign in with its tokens.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { request } from 'node:http';
import { startFirestoreEmulator, clearProject, putDoc, getDoc } from '../../support/firestore-emulator.mjs';
import { startAuthEmulator } from '../../support/auth-emulator.mjs';
import { startAccessService } from '../../support/access-service.mjs';
import { hashPassword } from '../../../src/core/session/password-hash.js';

// Hashing is slow on purpose; tests reuse one hash per password.
const hashes = new Map();
export function hashOf(password) {
  if (!hashes.has(password)) hashes.set(password, hashPassword(password));
  return hashes.get(password);
}

/** The claims part of a JWT. */
export function jwtClaims(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

// POST from a chosen loopback address (127.0.0.2, …: a client other than 127.0.0.1), which
// fetch cannot choose → what post() answers.
function postFrom(localAddress, url, text, headers) {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const req = request(url, { method: 'POST', localAddress, headers: { 'Content-Length': Buffer.byteLength(text), ...headers }, timeout: 60_000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const body = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try { json = JSON.parse(body); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: new Headers(Object.entries(res.headers).map(([k, v]) => [k, String(v)])), text: body, json, ms: Date.now() - started });
      });
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`no answer from ${url} within 60 s`)));
    req.on('error', reject);
    req.end(text);
  });
}

// POST with a JSON body (or `raw` text) → { status, headers, text, json, ms }; `from`: the
// loopback address to send from.
export async function post(url, body, { headers = {}, raw, from } = {}) {
  if (from) return postFrom(from, url, raw !== undefined ? raw : JSON.stringify(body), { 'Content-Type': 'application/json', ...headers });
  const started = Date.now();
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: raw !== undefined ? raw : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: res.status, headers: res.headers, text, json, ms: Date.now() - started };
}

/** Signs in at the Auth emulator with a custom token, as the page's SDK does → the ID token. */
export async function signInWithCustomToken(authHost, token) {
  const res = await fetch(`http://${authHost}/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=test-key`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token, returnSecureToken: true }),
  });
  const body = await res.json();
  if (!res.ok) throw new Error(`signInWithCustomToken: ${res.status} ${JSON.stringify(body)}`);
  return body.idToken;
}

/**
 * Starts everything for `projectId` (cleared first). options: { env (service settings),
 * openaiBaseUrl, mail (a MAIL_DIR, default on) }.
 */
export async function startServiceWorld(projectId, { env = {}, openaiBaseUrl = '', mail = true } = {}) {
  const firestore = await startFirestoreEmulator();
  await clearProject(firestore.host, projectId);
  const auth = await startAuthEmulator({ projectId });
  const mailDir = mail ? join(mkdtempSync(join(tmpdir(), 'orvane-service-mail-')), 'mail') : '';
  let service;
  try {
    service = await startAccessService({ projectId, firestoreHost: firestore.host, authHost: auth.host, mailDir, openaiBaseUrl, env });
  } catch (err) {
    await auth.stop();
    await firestore.stop();
    throw err;
  }
  const world = {
    projectId,
    firestoreHost: firestore.host,
    authHost: auth.host,
    url: service.url,
    mailDir,
    post: (path, body, opts) => post(`${service.url}${path}`, body, opts),
    put: (path, data) => putDoc(firestore.host, projectId, path, data),
    get: (path) => getDoc(firestore.host, projectId, path),
    // A users document and, unless the credential is legacy, its user_credentials document.
    // user: the document's fields; password: kept in user_credentials; legacy: fields put on the
    // users document itself ({ password } or { passwordHash }).
    async seedUser(docId, user, { password, legacy } = {}) {
      await world.put(`users/${docId}`, { ...user, ...(legacy || {}) });
      if (password !== undefined) await world.put(`user_credentials/${docId}`, { passwordHash: await hashOf(password), updatedAtMs: 1 });
    },
    // Signs in through the service and the Auth emulator → the ID token.
    async idToken(email, password) {
      const r = await world.post('/login', { email, password });
      if (r.status !== 200) throw new Error(`login of ${email}: ${r.status} ${r.text}`);
      return signInWithCustomToken(auth.host, r.json.token);
    },
    // Another service process on the same emulators (other settings).
    startAnotherService: (options) => startAccessService({
      projectId, firestoreHost: firestore.host, authHost: auth.host, mailDir, openaiBaseUrl, ...options,
    }),
    async stop() {
      await service.stop();
      await auth.stop();
      await firestore.stop();
      if (mailDir) rmSync(join(mailDir, '..'), { recursive: true, force: true });
    },
  };
  return world;
}
