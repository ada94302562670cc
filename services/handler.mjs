// The clinic access service as one request handler, (req, res) → answer: sign-in, password reset,
// team passwords and the AI pass-through. Runs under a plain Node server (server.mjs), Cloud Run,
// or Cloud Functions (index.mjs). Route handlers return answers as values; only the edge below
// writes them.
import { randomBytes } from 'node:crypto';
import { getApps, initializeApp } from 'firebase-admin/app';
import { getAuth } from 'firebase-admin/auth';
import { getFirestore } from 'firebase-admin/firestore';
import { readSettings } from './settings.mjs';
import { corsHeaders, preflightHeaders } from './cors.mjs';
import { parseJsonObject, readBody } from './request-body.mjs';
import { createLoginThrottle } from './login-throttle.mjs';
import { createLoginDevices } from './login-devices.mjs';
import { clientAddress, limitKey } from './client-address.mjs';
import { createSourceLimit } from './source-limit.mjs';
import { login } from './login.mjs';
import { createMailer } from './mail.mjs';
import { createPasswordReset } from './password-reset.mjs';
import { setMemberPassword } from './team-credentials.mjs';
import { addMember, changeMemberEmail, setMemberStatus } from './team-members.mjs';
import { passThroughChat } from './chat-pass-through.mjs';
import { PasswordPoolBusy, busyAnswer, createPasswordPool } from './password-pool.mjs';

const APP_NAME = 'clinic-access';
export const TOO_MANY_FROM_ADDRESS = 'Too many requests from this network address. Please wait a minute and try again.';
const isJsonContentType = (v) => /^application\/json[ \t]*(;|$)/i.test(String(v || '').trim());

// path → { run(request, deps) → answer, chat (errors in OpenAI's shape, the larger body limit) }
const ROUTES = {
  '/login': { run: ({ body }, d) => login(body, d) },
  '/forgot-password': { run: ({ body }, d) => d.passwordReset.forgotPassword(body) },
  '/reset-password': { run: ({ body }, d) => d.passwordReset.resetPassword(body) },
  '/team/password': { run: ({ headers, body }, d) => setMemberPassword(headers, body, d) },
  '/team/member': { run: ({ headers, body }, d) => addMember(headers, body, d) },
  '/team/email': { run: ({ headers, body }, d) => changeMemberEmail(headers, body, d) },
  '/team/status': { run: ({ headers, body }, d) => setMemberStatus(headers, body, d) },
  '/v1/chat/completions': { chat: true, run: ({ headers, body, clientSignal }, d) => passThroughChat(headers, body, { ...d, clientSignal }) },
};

const failure = (route, status, message) => ({
  status,
  json: route && route.chat ? { error: { message, type: 'invalid_request_error' } } : { ok: false, error: message },
});

function firebaseApp(projectId) {
  const existing = getApps().find((a) => a.name === APP_NAME);
  if (existing) return existing;
  // Credentials: the runtime's service account (application default credentials); the
  // emulators need none.
  return initializeApp(projectId ? { projectId } : {}, APP_NAME);
}

/** The request → the answer, as a value. */
async function answer(req, settings, deps, clientSignal) {
  const path = new URL(req.url || '/', 'http://service').pathname;
  const route = Object.prototype.hasOwnProperty.call(ROUTES, path) ? ROUTES[path] : null;
  if (req.method === 'OPTIONS') return { status: 204, headers: preflightHeaders(req.headers, settings.allowedOrigins) };
  if (!route) return failure(null, 404, 'Not found.');
  if (req.method !== 'POST') return { ...failure(route, 405, 'Use POST.'), headers: { Allow: 'POST, OPTIONS' } };
  // Only JSON: a body a web page may send cross-site without asking first (text/plain, forms) is
  // refused before it costs anything.
  if (!isJsonContentType(req.headers['content-type'])) {
    req.resume();
    return failure(route, 415, 'The request body must be JSON (Content-Type: application/json).');
  }
  // Counted before the body is read, so that a refused request costs no more than its count.
  const address = clientAddress(req.socket?.remoteAddress, req.headers['x-forwarded-for'], settings.trustedProxyHops);
  const limit = await deps().sourceLimit.admit(limitKey(address));
  if (!limit.allowed) {
    req.resume();
    return { ...failure(route, 429, TOO_MANY_FROM_ADDRESS), headers: { 'Retry-After': String(Math.max(1, Math.ceil(limit.retryAfterMs / 1000))) } };
  }
  const read = await readBody(req, route.chat ? settings.chatBodyLimitBytes : settings.bodyLimitBytes, settings.bodyTimeoutMs);
  if (read.aborted) return null;
  if (read.timedOut) return { ...failure(route, 408, 'The request body did not arrive in time.'), headers: { Connection: 'close' }, close: true };
  if (read.tooLarge) return { ...failure(route, 413, 'The request is too large.'), headers: { Connection: 'close' } };
  const body = parseJsonObject(read.raw);
  if (!body) return failure(route, 400, 'The request body is not a JSON object.');
  return route.run({ headers: req.headers, body, raw: read.raw, clientSignal }, deps());
}

// Until the answer takes more, or its connection is gone.
const drained = (res) => new Promise((resolve) => {
  const done = () => { res.off('drain', done); res.off('close', done); resolve(); };
  res.on('drain', done);
  res.on('close', done);
});

async function write(res, a, cors) {
  const headers = { ...cors, 'Cache-Control': 'no-store', ...(a.headers || {}) };
  if (a.chunks) {
    res.writeHead(a.status, headers);
    try {
      for await (const chunk of a.chunks) {
        if (!res.write(chunk) && !res.destroyed) await drained(res);
      }
    } finally {
      // Counted before the answer ends (a function instance may be stopped right after it), and
      // also when the caller or the AI service went away in the middle.
      await a.finish();
    }
    res.end();
    return;
  }
  if (a.json === undefined) {
    res.writeHead(a.status, headers);
    res.end();
    return;
  }
  const text = JSON.stringify(a.json);
  res.writeHead(a.status, { ...headers, 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  // A request whose body never ended: the connection goes with the answer.
  res.end(text, () => { if (a.close) res.socket?.destroy(); });
}

/**
 * options: { env (default process.env), app (a firebase-admin app), db, auth, mailer, passwords (a
 * password pool), fetchImpl, now, log }. Fails at once on a malformed setting.
 */
export function createHandler(options = {}) {
  const { settings, problems } = readSettings(options.env || process.env);
  if (problems.length) throw new Error(`clinic access service: ${problems.join('; ')}`);
  const log = options.log || ((line) => console.error(`[clinic-access] ${line}`));
  const now = options.now || Date.now;

  let made = null;
  // Made at the first request, so that importing the module needs no credentials.
  const deps = () => {
    if (made) return made;
    const app = options.app || ((options.db && options.auth) ? null : firebaseApp(settings.projectId));
    const db = options.db || getFirestore(app);
    const mailer = options.mailer || createMailer(settings);
    const passwords = options.passwords || createPasswordPool(settings.passwordPool);
    const dummyHash = passwords.hash(randomBytes(18).toString('base64'));
    dummyHash.catch(() => {});
    const auth = options.auth || getAuth(app);
    made = {
      settings,
      db,
      auth,
      fetchImpl: options.fetchImpl || fetch,
      now,
      log,
      throttle: createLoginThrottle(db, settings.loginThrottle, settings.loginDevices, { now }),
      devices: createLoginDevices(db, settings.loginDevices, { now }),
      passwords,
      sourceLimit: createSourceLimit(db, settings.sourceLimit, { now }),
      dummyHash,
      passwordReset: createPasswordReset({ db, auth, mailer, passwords, settings, now, log }),
    };
    return made;
  };

  return async function clinicAccess(req, res) {
    const cors = corsHeaders(req.headers.origin, settings.allowedOrigins);
    const client = new AbortController();
    res.on('close', () => { if (!res.writableFinished) client.abort(); });
    try {
      const a = await answer(req, settings, deps, client.signal);
      if (a && !res.destroyed) await write(res, a, cors);
      // The caller left before the answer began: what the AI service did is counted all the same.
      else if (a && a.finish) await a.finish();
    } catch (err) {
      if (err instanceof PasswordPoolBusy && !res.headersSent) {
        await write(res, busyAnswer(err.retryAfterMs), cors).catch(() => {});
        return;
      }
      log(`${req.method} ${(req.url || '').split('?')[0]} failed: ${err && err.message ? err.message : err}`);
      if (!res.headersSent) {
        const path = new URL(req.url || '/', 'http://service').pathname;
        await write(res, failure(ROUTES[path], 500, 'The service could not complete the request.'), cors).catch(() => {});
      } else {
        res.destroy();
      }
    }
  };
}
