// Signing in through the clinic access service: the answer, the token the Auth emulator accepts,
// legacy credentials moved out of the users documents, the growing delay after failures, and
// what the service does with requests that are too large, malformed, or from other origins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { once } from 'node:events';
import { createHash } from 'node:crypto';
import { describeHash, verifyPassword } from '../../src/core/session/password-hash.js';
import { startServiceWorld, hashOf, jwtClaims, post, signInWithCustomToken } from './support/fixture.mjs';
import { pollUntil } from '../support/process-output.mjs';

const PROJECT = 'demo-service-sign-in';
const PAGE_TEST_ORIGIN = 'http://127.0.0.1:5555';
const INVALID = { ok: false, error: 'invalid-credentials' };
let w;

before(async () => {
  w = await startServiceWorld(PROJECT, {
    env: {
      ALLOWED_ORIGINS: `orvane://app,${PAGE_TEST_ORIGIN}`,
      LOGIN_FREE_FAILURES: '3', LOGIN_DELAY_BASE_MS: '300', LOGIN_DELAY_MAX_MS: '1200',
    },
  });
  // No clinics documents at all: signing in does not need one.
  await w.seedUser('ann', { id: '1700000000001', email: 'ann@clinic-a.example', clinicId: ' clinic-a ', role: 'Clinic Admin', name: 'Ann', status: 'active' }, { password: 'ann-pw' });
  await w.seedUser('sam-a', { email: 'sam@x.example', clinicId: 'clinic-a', role: 'Doctor', name: 'Sam A' }, { password: 'pw-a' });
  // An inactive document with the same address: the active one is the account.
  await w.seedUser('sam-old', { email: 'sam@x.example', clinicId: 'clinic-b', role: 'Staff', status: 'inactive' }, { password: 'pw-a' });
  await w.seedUser('nocred', { email: 'nocred@x.example', clinicId: 'clinic-a' });
  await w.seedUser('off', { email: 'off@x.example', clinicId: 'clinic-a', status: 'Inactive ' }, { password: 'off-pw' });
});
after(async () => { await w?.stop(); });

test('a right password answers the user record and a token that signs in with the clinic claims', async () => {
  const cases = [
    // typed e-mail, password, users document, user record, claims
    [' ann@clinic-a.example ', 'ann-pw', 'ann',
      { id: '1700000000001', email: 'ann@clinic-a.example', clinicId: ' clinic-a ', role: 'Clinic Admin', name: 'Ann', status: 'active' },
      { clinicId: 'clinic-a', role: 'Clinic Admin', admin: true, userId: '1700000000001' }],
    ['sam@x.example', 'pw-a', 'sam-a',
      { id: 'sam-a', email: 'sam@x.example', clinicId: 'clinic-a', role: 'Doctor', name: 'Sam A' },
      { clinicId: 'clinic-a', role: 'Doctor', admin: false, userId: 'sam-a' }],
  ];
  for (const [email, password, docId, user, claims] of cases) {
    const r = await w.post('/login', { email, password });
    assert.equal(r.status, 200, `${email}/${password}: ${r.text}`);
    assert.equal(r.json.ok, true);
    assert.deepEqual(r.json.user, user, docId);
    const idToken = await signInWithCustomToken(w.authHost, r.json.token);
    const c = jwtClaims(idToken);
    assert.equal(c.user_id, docId);
    assert.deepEqual({ clinicId: c.clinicId, role: c.role, admin: c.admin, userId: c.userId }, claims, docId);
  }
});

test('an address that several active documents carry (data from before) signs in nobody', async () => {
  // Clinic A's admin planted a document with the address of clinic B's doctor, then reset it.
  await w.seedUser('doc-b', { email: 'doctor@b.example', clinicId: 'clinic-b', role: 'Doctor', status: 'active' }, { password: 'b-pw' });
  await w.seedUser('0000-trap', { email: 'doctor@b.example', clinicId: 'clinic-a', role: 'Doctor', status: 'active' }, { password: 'b-pw' });
  for (const password of ['b-pw', 'wrong']) {
    const r = await w.post('/login', { email: 'doctor@b.example', password });
    assert.equal(r.status, 409, password);
    assert.deepEqual(r.json, { ok: false, error: 'This e-mail address belongs to more than one account. Please contact your clinic admin.' });
  }
});

test('documents planted with a victim\'s address are never checked: one credential per attempt', async () => {
  await w.seedUser('victim', { email: 'victim@x.example', clinicId: 'clinic-b', status: 'active' }, { password: 'victim-pw' });
  // 30 inactive documents, sorted before the victim's, with a password the planter knows.
  for (let i = 0; i < 30; i++) {
    await w.seedUser(`0000-plant-${String(i).padStart(2, '0')}`, { email: 'victim@x.example', clinicId: 'clinic-a', status: 'inactive' }, { password: 'planted-pw' });
  }
  const planted = await w.post('/login', { email: 'victim@x.example', password: 'planted-pw' });
  assert.deepEqual([planted.status, planted.json], [401, INVALID], 'only the account\'s own credential is checked');
  assert.equal((await w.post('/login', { email: 'victim@x.example', password: 'victim-pw' })).status, 200);
});

test('parallel guesses do not queue: one runs, one waits its turn, the others are refused at once, and the owner then signs in', async () => {
  await w.seedUser('busy', { email: 'busy@x.example', clinicId: 'clinic-a' }, { password: 'busy-pw' });
  // Six failures: the next attempt waits the cap (1.2 s here), holding the address meanwhile.
  for (let i = 0; i < 6; i++) assert.equal((await w.post('/login', { email: 'busy@x.example', password: `g-${i}` })).status, 401);
  const burst = await Promise.all(Array.from({ length: 6 }, (_, i) => w.post('/login', { email: 'Busy@x.example', password: `p-${i}` })));
  // One in flight at a time: those arriving meanwhile are refused at once. (How many arrive
  // meanwhile depends on how fast the store serves the burst's transactions.)
  const checked = burst.filter((r) => r.status === 401).length;
  assert.ok(checked >= 2 && checked <= 5, `${checked} checked`);
  assert.equal(burst.filter((r) => r.status === 429).length, 6 - checked);
  for (const r of burst.filter((x) => x.status === 429)) {
    assert.match(r.headers.get('retry-after'), /^[1-9]\d*$/);
    assert.deepEqual(r.json, { ok: false, error: 'Too many sign-in attempts for this address at once. Please wait a few seconds and try again.' });
  }
  assert.equal((await w.post('/login', { email: 'busy@x.example', password: 'busy-pw' })).status, 200);
});

test('the throttle is kept in the store: another instance of the service sees the same address waiting', async () => {
  await w.seedUser('shared', { email: 'shared@x.example', clinicId: 'clinic-a' }, { password: 'shared-pw' });
  for (let i = 0; i < 6; i++) assert.equal((await w.post('/login', { email: 'shared@x.example', password: `g-${i}` })).status, 401);
  const other = await w.startAnotherService({ env: { LOGIN_FREE_FAILURES: '3', LOGIN_DELAY_BASE_MS: '300', LOGIN_DELAY_MAX_MS: '1200' } });
  try {
    // Two waiting their turn fill the address's lane.
    const waiting = [w.post('/login', { email: 'shared@x.example', password: 'g-6' })];
    await new Promise((r) => setTimeout(r, 150));
    waiting.push(w.post('/login', { email: 'shared@x.example', password: 'g-7' }));
    const key = createHash('sha256').update('shared@x.example', 'utf8').digest('hex');
    const lane = await pollUntil(() => w.get(`login_throttle/${key}`), { done: (d) => d?.inFlight?.length === 2, timeoutMs: 10_000, intervalMs: 50 });
    assert.equal(lane.inFlight.length, 2);
    const r = await post(`${other.url}/login`, { email: 'shared@x.example', password: 'g-8' });
    assert.equal(r.status, 429, 'the other instance refuses at once');
    assert.deepEqual((await Promise.all(waiting)).map((x) => x.status), [401, 401]);
  } finally {
    await other.stop();
  }
});

test('sign-ins beyond the password queue are refused at once with 503, counted as no failure, and then sign in', async () => {
  const other = await w.startAnotherService({ env: { PASSWORD_WORKERS: '1', PASSWORD_QUEUE_LIMIT: '2' } });
  try {
    const emails = Array.from({ length: 12 }, (_, i) => `flood-${i}@x.example`);
    for (const [i, email] of emails.entries()) await w.seedUser(`flood-${i}`, { email, clinicId: 'clinic-a' }, { password: 'flood-pw' });
    const burst = await Promise.all(emails.map((email) => post(`${other.url}/login`, { email, password: 'flood-pw' })));
    assert.deepEqual([...new Set(burst.map((r) => r.status))].sort(), [200, 503], burst.map((r) => r.status).join(' '));
    const refused = emails.filter((_, i) => burst[i].status === 503);
    for (const r of burst.filter((x) => x.status === 503)) {
      assert.match(r.headers.get('retry-after'), /^[1-9]\d*$/);
      assert.deepEqual(r.json, { ok: false, error: 'The sign-in service is busy. Please try again in a few seconds.' });
    }
    for (const email of refused) {
      const key = createHash('sha256').update(email, 'utf8').digest('hex');
      assert.equal((await w.get(`login_throttle/${key}`))?.failures ?? 0, 0, `${email}: no failure counted`);
      assert.equal((await post(`${other.url}/login`, { email, password: 'flood-pw' })).status, 200, `${email} signs in afterwards`);
    }
  } finally {
    await other.stop();
  }
});

test('only JSON bodies are taken: a cross-site text/plain or form post is refused unread', async () => {
  await w.seedUser('plainbody', { email: 'plainbody@x.example', clinicId: 'clinic-a' }, { password: 'pb-pw' });
  const body = JSON.stringify({ email: 'plainbody@x.example', password: 'pb-pw' });
  for (const type of ['text/plain', 'text/plain;charset=UTF-8', 'application/x-www-form-urlencoded', 'multipart/form-data; boundary=x', 'application/jsonx']) {
    const r = await w.post('/login', null, { raw: body, headers: { 'Content-Type': type } });
    assert.equal(r.status, 415, type);
  }
  const ok = await w.post('/login', null, { raw: body, headers: { 'Content-Type': 'application/json; charset=utf-8' } });
  assert.equal(ok.status, 200);
});

test('a clinic id with "_" is refused at sign-in: "<clinicId>_<userId>" ids would name two users', async () => {
  await w.seedUser('prefix', { email: 'doc@prefix.example', clinicId: 'pre_fix', role: 'Doctor' }, { password: 'prefix-pw' });
  const r = await w.post('/login', { email: 'doc@prefix.example', password: 'prefix-pw' });
  assert.deepEqual([r.status, r.json], [403, { ok: false, error: 'This account\'s clinic id contains "_", which the secured mode does not allow. Please contact your clinic admin.' }]);
  assert.equal((await w.post('/login', { email: 'doc@prefix.example', password: 'wrong' })).status, 401, 'nothing told before the password');
});

test('a 60 KB e-mail is a malformed request, not a failure', async () => {
  const r = await w.post('/login', { email: `${'a'.repeat(60_000)}@x.example`, password: 'x' });
  assert.deepEqual([r.status, r.json], [400, { ok: false, error: 'invalid-request' }]);
});

test('a request body that never ends is answered 408 and the connection closed', async () => {
  const other = await w.startAnotherService({ env: { REQUEST_BODY_TIMEOUT_MS: '300' } });
  const { port } = new URL(other.url);
  const socket = connect(Number(port), '127.0.0.1');
  try {
    socket.write('POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"email":');
    let text = '';
    socket.on('data', (d) => { text += d; });
    await Promise.race([
      once(socket, 'close'),
      new Promise((_, reject) => setTimeout(() => reject(new Error(`no answer, the connection open: ${text}`)), 20_000)),
    ]);
    assert.match(text, /^HTTP\/1\.1 408 /);
    assert.match(text, /The request body did not arrive in time\./);
  } finally {
    socket.destroy();
    await other.stop();
  }
});

test('every refused sign-in gets the same answer', async () => {
  const cases = [
    ['a wrong password', 'ann@clinic-a.example', 'wrong'],
    ['an unknown e-mail', 'nobody@x.example', 'ann-pw'],
    ['the e-mail in other letter case', 'Ann@Clinic-A.example', 'ann-pw'],
    ['the password with a trailing blank', 'ann@clinic-a.example', 'ann-pw '],
    ['an empty password', 'ann@clinic-a.example', ''],
    ['a user without a credential', 'nocred@x.example', ''],
    ['an inactive user with a wrong password', 'off@x.example', 'wrong'],
  ];
  for (const [name, email, password] of cases) {
    const r = await w.post('/login', { email, password });
    assert.equal(r.status, 401, name);
    assert.deepEqual(r.json, INVALID, name);
  }
});

test('a user whose status is not active is refused as inactive once the password is right', async () => {
  const cases = [
    ['inactive', 403], ['Inactive ', 403], ['suspended', 403], [' ACTIVE ', 200], ['', 200], [undefined, 200],
    // Not text: inactive, as the store rules read it.
    [['active'], 403], [1, 403],
  ];
  for (const [i, [status, expected]] of cases.entries()) {
    const email = `status-${i}@x.example`;
    await w.seedUser(`status-${i}`, { email, clinicId: 'clinic-a', ...(status === undefined ? {} : { status }) }, { password: 'st-pw' });
    const r = await w.post('/login', { email, password: 'st-pw' });
    assert.equal(r.status, expected, JSON.stringify(status));
    if (expected === 403) assert.deepEqual(r.json, { ok: false, error: 'inactive' });
  }
});

test('a credential still on the users document is moved out at the first right sign-in', async () => {
  const cases = [
    ['plain-text password', 'plain', { password: 'plain-pw' }, 'plain-pw'],
    ['hash on the users document', 'oldhash', { passwordHash: await hashOf('hash-pw') }, 'hash-pw'],
  ];
  for (const [name, docId, legacy, password] of cases) {
    const email = `${docId}@x.example`;
    const fields = { email, clinicId: 'clinic-a', role: 'Doctor', name: docId };
    await w.seedUser(docId, fields, { legacy });

    const wrong = await w.post('/login', { email, password: `${password}x` });
    assert.equal(wrong.status, 401, name);
    assert.deepEqual(await w.get(`users/${docId}`), { ...fields, ...legacy }, `${name}: a wrong password changes nothing`);

    const right = await w.post('/login', { email, password });
    assert.equal(right.status, 200, name);
    assert.deepEqual(right.json.user, { ...fields, id: docId }, name);
    assert.deepEqual(await w.get(`users/${docId}`), fields, `${name}: no credential left on the users document`);
    const moved = await w.get(`user_credentials/${docId}`);
    assert.equal(describeHash(moved.passwordHash).algorithm, 'argon2id', name);
    assert.equal(await verifyPassword(password, moved.passwordHash), true, name);
    assert.equal(typeof moved.updatedAtMs, 'number');

    assert.equal((await w.post('/login', { email, password })).status, 200, `${name}: signs in again from the moved credential`);
  }
});

test('after a few failures each further answer for that e-mail comes later, and a success starts over', async () => {
  await w.seedUser('slow', { email: 'slow@x.example', clinicId: 'clinic-a' }, { password: 'slow-pw' });
  // Settings: 3 free failures, then 300 ms doubling up to 1200 ms.
  const failing = [];
  for (let i = 0; i < 7; i++) {
    const r = await w.post('/login', { email: 'slow@x.example', password: `guess-${i}` });
    assert.equal(r.status, 401);
    failing.push(r.ms);
  }
  assert.ok(failing[6] > failing[0] + 600, `the 7th failing answer (${failing[6]} ms) comes well after the 1st (${failing[0]} ms)`);
  assert.ok(failing[6] > failing[3], `the 7th (${failing[6]} ms) comes later than the 4th (${failing[3]} ms)`);

  const right = await w.post('/login', { email: 'slow@x.example', password: 'slow-pw' });
  assert.equal(right.status, 200, 'the right password still signs in');
  const afterSuccess = await w.post('/login', { email: 'slow@x.example', password: 'guess-again' });
  assert.equal(afterSuccess.status, 401);
  assert.ok(afterSuccess.ms < failing[6], `after a success the next failure (${afterSuccess.ms} ms) is not delayed (${failing[6]} ms before)`);
});

test('requests that are too large, malformed, elsewhere or of another method are refused', async () => {
  const big = JSON.stringify({ email: 'ann@clinic-a.example', password: 'x'.repeat(64 * 1024) });
  const cases = [
    ['a body over 64 KB', '/login', { raw: big }, 413, { ok: false, error: 'The request is too large.' }],
    ['malformed JSON', '/login', { raw: '{"email":' }, 400, { ok: false, error: 'The request body is not a JSON object.' }],
    ['JSON that is not an object', '/forgot-password', { raw: '["a"]' }, 400, { ok: false, error: 'The request body is not a JSON object.' }],
    ['an empty body', '/reset-password', { raw: '' }, 400, { ok: false, error: 'The request body is not a JSON object.' }],
    ['a password that is not text', '/login', { body: { email: 'ann@clinic-a.example', password: 12 } }, 400, { ok: false, error: 'invalid-request' }],
    ['an unknown path', '/logout', { body: {} }, 404, { ok: false, error: 'Not found.' }],
    // Report requests carry whole transcripts: their limit is larger, so this one is only unsigned.
    ['a large report request', '/v1/chat/completions', { raw: big }, 401,
      { error: { message: 'Your sign-in is no longer valid. Please log in again.', type: 'invalid_request_error' } }],
    ['a malformed report request', '/v1/chat/completions', { raw: '{' }, 400,
      { error: { message: 'The request body is not a JSON object.', type: 'invalid_request_error' } }],
  ];
  for (const [name, path, { raw, body }, status, json] of cases) {
    const r = await w.post(path, body, { raw });
    assert.equal(r.status, status, name);
    assert.deepEqual(r.json, json, name);
  }
  const get = await fetch(`${w.url}/login`);
  assert.equal(get.status, 405);
  assert.equal(get.headers.get('allow'), 'POST, OPTIONS');
});

test('only the allowed origins get cross-origin answers', async () => {
  const cases = [
    ['the shell', 'orvane://app', true],
    ['page tests', PAGE_TEST_ORIGIN, true],
    ['another site', 'https://elsewhere.example', false],
  ];
  for (const [name, origin, allowed] of cases) {
    const pre = await fetch(`${w.url}/team/password`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,authorization' },
    });
    assert.equal(pre.status, 204, name);
    assert.equal(pre.headers.get('access-control-allow-origin'), allowed ? origin : null, name);
    if (allowed) assert.match(pre.headers.get('access-control-allow-headers'), /Content-Type, Authorization/, name);
    const r = await post(`${w.url}/login`, { email: 'nobody@x.example', password: 'x' }, { headers: { Origin: origin } });
    assert.equal(r.status, 401, name);
    assert.equal(r.headers.get('access-control-allow-origin'), allowed ? origin : null, name);
  }
});

test('as a Cloud Function the handler takes the body the framework has read, and logs no secret', async () => {
  Object.assign(process.env, {
    GOOGLE_CLOUD_PROJECT: PROJECT, FIRESTORE_EMULATOR_HOST: w.firestoreHost, FIREBASE_AUTH_EMULATOR_HOST: w.authHost,
    METADATA_SERVER_DETECTION: 'none', MAIL_DIR: '', SMTP_URL: '',
  });
  const { clinicAccess } = await import('../../services/index.mjs');
  const { deleteApp, getApp } = await import('firebase-admin/app');
  const logged = [];
  const original = { error: console.error, log: console.log, warn: console.warn };
  for (const k of Object.keys(original)) console[k] = (...a) => logged.push(a.join(' '));
  // The framework reads and parses the body before the function runs.
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      req.rawBody = Buffer.concat(chunks);
      try { req.body = JSON.parse(req.rawBody.toString()); } catch { req.body = {}; }
      clinicAccess(req, res);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  try {
    const cases = [
      ['/login', { email: 'ann@clinic-a.example', password: 'ann-pw' }, 200],
      ['/login', { email: 'ann@clinic-a.example', password: 'secret-guess' }, 401],
      ['/login', { email: 'ann@clinic-a.example', password: 'x'.repeat(70 * 1024) }, 413],
      // No mail transport in this process: the failure is logged, the answer is the same.
      ['/forgot-password', { email: 'ann@clinic-a.example' }, 200],
      ['/reset-password', { email: 'ann@clinic-a.example', token: 'made-up-token', newPassword: 'new-secret' }, 400],
      ['/team/password', { userDocId: 'ann', password: 'team-secret' }, 401],
    ];
    let token = '';
    let deviceToken = '';
    for (const [path, body, status] of cases) {
      const r = await post(`${url}${path}`, deviceToken ? { ...body, deviceToken } : body);
      assert.equal(r.status, status, `${path}: ${r.text}`);
      if (r.json && r.json.token) ({ token, deviceToken } = r.json);
    }
    assert.ok(token && deviceToken);
    assert.ok(logged.some((l) => /no reset mail sent/.test(l)), 'the mail failure is logged');
    for (const secret of ['ann-pw', 'secret-guess', 'made-up-token', 'new-secret', 'team-secret', token, deviceToken, '$argon2id$']) {
      assert.equal(logged.some((l) => l.includes(secret)), false, `nothing logged holds ${secret.slice(0, 12)}`);
    }
  } finally {
    Object.assign(console, original);
    await new Promise((r) => server.close(r));
    await deleteApp(getApp('clinic-access'));
  }
});
