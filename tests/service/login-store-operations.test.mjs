// What a sign-in costs in the store, counted at the store client's own calls (document reads,
// queries, document writes) while the handler runs in this process against the emulators: with
// and without a device token, right and wrong passwords, a token that names no lane.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { deleteApp, initializeApp } from 'firebase-admin/app';
import { getAuth } from 'firebase-admin/auth';
import { getFirestore } from 'firebase-admin/firestore';
import { createHandler } from '../../services/handler.mjs';
import { createPasswordPool } from '../../services/password-pool.mjs';
import { clearProject, putDoc, startFirestoreEmulator } from '../support/firestore-emulator.mjs';
import { startAuthEmulator } from '../support/auth-emulator.mjs';
import { hashOf, post } from './support/fixture.mjs';

const PROJECT = 'demo-service-login-operations';
let firestore;
let auth;
let app;
let server;
let url;
let passwords;
const counts = { reads: 0, queries: 0, writes: 0 };

// Every store call goes through these two client methods; each is counted by what it asks for.
function countCalls(db) {
  const request = db.request.bind(db);
  const requestStream = db.requestStream.bind(db);
  db.request = (method, req, ...rest) => {
    if (method === 'commit') counts.writes += (req.writes || []).length;
    return request(method, req, ...rest);
  };
  db.requestStream = (method, bidi, req, ...rest) => {
    if (method === 'batchGetDocuments') counts.reads += (req.documents || []).length;
    if (method === 'runQuery') counts.queries += 1;
    return requestStream(method, bidi, req, ...rest);
  };
  return db;
}

before(async () => {
  firestore = await startFirestoreEmulator();
  await clearProject(firestore.host, PROJECT);
  auth = await startAuthEmulator({ projectId: PROJECT });
  // firebase-admin reads the emulators from the environment.
  Object.assign(process.env, { FIRESTORE_EMULATOR_HOST: firestore.host, FIREBASE_AUTH_EMULATOR_HOST: auth.host, METADATA_SERVER_DETECTION: 'none' });
  app = initializeApp({ projectId: PROJECT }, 'login-operations');
  passwords = createPasswordPool({ size: 1 });
  const handler = createHandler({ env: { GOOGLE_CLOUD_PROJECT: PROJECT }, db: countCalls(getFirestore(app)), auth: getAuth(app), passwords, log: () => {} });
  server = createServer(handler);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  url = `http://127.0.0.1:${server.address().port}`;
  await putDoc(firestore.host, PROJECT, 'users/ops', { email: 'ops@x.example', clinicId: 'clinic-a', role: 'Doctor' });
  await putDoc(firestore.host, PROJECT, 'user_credentials/ops', { passwordHash: await hashOf('ops-pw'), updatedAtMs: 1 });
  await putDoc(firestore.host, PROJECT, 'users/other', { email: 'other@x.example', clinicId: 'clinic-a' });
  await putDoc(firestore.host, PROJECT, 'user_credentials/other', { passwordHash: await hashOf('other-pw'), updatedAtMs: 1 });
});
after(async () => {
  await new Promise((r) => server?.close(r));
  await passwords?.close();
  if (app) await deleteApp(app);
  await auth?.stop();
  await firestore?.stop();
});

async function counted(body) {
  Object.assign(counts, { reads: 0, queries: 0, writes: 0 });
  const r = await post(`${url}/login`, body);
  return { status: r.status, deviceToken: r.json?.deviceToken, ...counts };
}

test('the store operations of one sign-in, with and without a device token', async () => {
  const first = await counted({ email: 'ops@x.example', password: 'ops-pw' });
  const token = first.deviceToken;
  const othersToken = (await counted({ email: 'other@x.example', password: 'other-pw' })).deviceToken;
  assert.ok(token && othersToken);
  // The network address's count is one write and one read; the rest is the sign-in's.
  assert.deepEqual(first, { status: 200, deviceToken: token, reads: 5, queries: 2, writes: 4 },
    'a first sign-in on a computer: its count, the lane read, taken and freed, the account and its credential, the new device');
  const cases = [
    ['a wrong password, no token', { password: 'wrong' }, 401, { reads: 5, queries: 1, writes: 3 }],
    ['a wrong password in the device\'s lane', { password: 'wrong', deviceToken: token }, 401, { reads: 5, queries: 1, writes: 3 }],
    ['the right password in the device\'s lane', { password: 'ops-pw', deviceToken: token }, 200, { reads: 5, queries: 1, writes: 3 }],
    ['a wrong password, another address\'s token', { password: 'wrong', deviceToken: othersToken }, 401, { reads: 7, queries: 1, writes: 3 }],
  ];
  for (const [name, body, status, ops] of cases) {
    const r = await counted({ email: 'ops@x.example', ...body });
    assert.deepEqual({ status: r.status, reads: r.reads, queries: r.queries, writes: r.writes }, { status, ...ops }, name);
  }

  // Both places of the shared lane taken (by attempts of a lost instance, say): refused after one
  // plain read, no transaction, no check.
  const held = Date.now() + 60_000;
  await putDoc(firestore.host, PROJECT, `login_throttle/${createHash('sha256').update('ops@x.example').digest('hex')}`, {
    failures: 0, lastAtMs: 0, inFlight: [{ id: 'a', runAtMs: held, untilMs: held }, { id: 'b', runAtMs: held, untilMs: held }],
  });
  const refused = await counted({ email: 'ops@x.example', password: 'ops-pw' });
  assert.deepEqual({ status: refused.status, reads: refused.reads, queries: refused.queries, writes: refused.writes }, { status: 429, reads: 2, queries: 0, writes: 1 });
  const own = await counted({ email: 'ops@x.example', password: 'ops-pw', deviceToken: token });
  assert.equal(own.status, 200, 'the device\'s lane is not that one');
});
