// The two endpoints a signed-in page calls with its Firebase ID token: an admin setting a member's
// password, and the AI pass-through that adds the clinic's key and records the usage totals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { verifyPassword } from '../../src/core/session/password-hash.js';
import { startOpenAiDouble, success, errorAnswer } from '../support/openai-double.mjs';
import { freePort } from '../support/detached-server.mjs';
import { startServiceWorld, post } from './support/fixture.mjs';
import { listDocs } from '../support/firestore-emulator.mjs';

const PROJECT = 'demo-service-tokens';
const TEAM = {
  signIn: 'Your sign-in is no longer valid. Please log in again.',
  request: 'A user and a password are required.',
  notAllowed: 'Only a Clinic Admin of this clinic can set this password.',
  short: 'Please enter a password with at least 4 characters.',
};
let w;
let ai;
const tokens = {};

const bearer = (token) => ({ Authorization: `Bearer ${token}` });

before(async () => {
  ai = await startOpenAiDouble();
  w = await startServiceWorld(PROJECT, { openaiBaseUrl: ai.url, env: { OPENAI_REQUEST_TIMEOUT_MS: '3000' } });
  await w.seedUser('admin-a', { id: '1001', email: 'admin@a.example', clinicId: 'clinic-a', role: 'Clinic Admin', name: 'Ada Admin' }, { password: 'admin-a-pw' });
  await w.seedUser('doc-a', { id: '1002', email: 'doc@a.example', clinicId: 'clinic-a', role: 'Doctor', name: 'Dan Doctor', displayName: 'Dr Dan' }, { password: 'doc-a-pw' });
  await w.seedUser('admin-b', { email: 'admin@b.example', clinicId: 'clinic-b', role: 'admin of the clinic' }, { password: 'admin-b-pw' });
  await w.seedUser('leaving', { email: 'leaving@a.example', clinicId: 'clinic-a', role: 'Clinic Admin' }, { password: 'leaving-pw' });
  // As the team form leaves a new member: no credential yet.
  await w.seedUser('new-a', { id: '1003', email: 'new@a.example', clinicId: 'clinic-a', role: 'Staff', name: 'Nia New' });
  await w.seedUser('legacy-a', { email: 'legacy@a.example', clinicId: 'clinic-a', role: 'Staff' }, { legacy: { password: 'legacy-old' } });
  await w.put('clinic_secrets/clinic-a', { openaiApiKey: ' "sk-clinic-a-key" \n' });
  await w.put('clinic_secrets/_default', { openaiApiKey: 'sk-shared-key' });

  for (const [name, email, password] of [
    ['adminA', 'admin@a.example', 'admin-a-pw'], ['docA', 'doc@a.example', 'doc-a-pw'],
    ['adminB', 'admin@b.example', 'admin-b-pw'], ['leaving', 'leaving@a.example', 'leaving-pw'],
  ]) tokens[name] = await w.idToken(email, password);
  // Deactivated after signing in: the token is still valid, the users document decides.
  await w.put('users/leaving', { ...(await w.get('users/leaving')), status: 'inactive' });
});
after(async () => {
  await w?.stop();
  await ai?.close();
});

test('only an active admin of the member\'s clinic sets a member\'s password', async () => {
  const cases = [
    ['no token', {}, { userDocId: 'new-a', password: 'pw-1' }, 401, TEAM.signIn],
    ['a token that is not one', bearer('not-a-token'), { userDocId: 'new-a', password: 'pw-1' }, 401, TEAM.signIn],
    ['a member who is not admin', bearer(tokens.docA), { userDocId: 'new-a', password: 'pw-1' }, 403, TEAM.notAllowed],
    ['an admin of another clinic', bearer(tokens.adminB), { userDocId: 'new-a', password: 'pw-1' }, 403, TEAM.notAllowed],
    ['an admin deactivated since signing in', bearer(tokens.leaving), { userDocId: 'new-a', password: 'pw-1' }, 403, TEAM.notAllowed],
    // The same answer as for another clinic's member: whether an id exists elsewhere stays unknown.
    ['no such users document', bearer(tokens.adminA), { userDocId: 'no-such-user', password: 'pw-1' }, 403, TEAM.notAllowed],
    ['a one-character password', bearer(tokens.adminA), { userDocId: 'new-a', password: 'x' }, 400, TEAM.short],
    ['a three-character password', bearer(tokens.adminA), { userDocId: 'new-a', password: 'abc' }, 400, TEAM.short],
    ['an empty password', bearer(tokens.adminA), { userDocId: 'new-a', password: '' }, 400, TEAM.request],
    ['a path for a document id', bearer(tokens.adminA), { userDocId: 'new-a/x/y', password: 'pw-1' }, 400, TEAM.request],
  ];
  for (const [name, headers, body, status, error] of cases) {
    const r = await w.post('/team/password', body, { headers });
    assert.equal(r.status, status, name);
    assert.deepEqual(r.json, { ok: false, error }, name);
  }
  assert.equal(await w.get('user_credentials/new-a'), null, 'no refused request wrote a credential');

  const set = [
    ['a new member', 'new-a', 'new@a.example', 'member pw '],
    ['a member with a legacy password', 'legacy-a', 'legacy@a.example', 'legacy-new'],
  ];
  for (const [name, docId, email, password] of set) {
    const r = await w.post('/team/password', { userDocId: docId, password }, { headers: bearer(tokens.adminA) });
    assert.deepEqual([r.status, r.json], [200, { ok: true }], name);
    assert.equal(await verifyPassword(password, (await w.get(`user_credentials/${docId}`)).passwordHash), true, name);
    const user = await w.get(`users/${docId}`);
    assert.equal('password' in user || 'passwordHash' in user, false, `${name}: no credential on the users document`);
    assert.equal((await w.post('/login', { email, password })).status, 200, `${name} signs in`);
  }
  assert.equal((await w.post('/login', { email: 'legacy@a.example', password: 'legacy-old' })).status, 401, 'the legacy password is gone');
});

const reportRequest = {
  model: 'gpt-5-mini',
  messages: [{ role: 'system', content: 'You are a clinical documentation assistant.' }, { role: 'user', content: 'REPORT FORMAT TEMPLATE …' }],
};
const chat = (token, body = reportRequest) => w.post('/v1/chat/completions', body, { headers: token ? bearer(token) : {} });

test('the pass-through refuses callers that are not active members, without calling OpenAI', async () => {
  const cases = [
    ['no token', null, 401],
    ['a token that is not one', 'not-a-token', 401],
    ['a member deactivated since signing in', tokens.leaving, 403],
  ];
  const before = ai.requests.length;
  for (const [name, token, status] of cases) {
    const r = await chat(token);
    assert.equal(r.status, status, name);
    assert.equal(typeof r.json.error.message, 'string', name);
  }
  assert.equal(ai.requests.length, before);
});

test('the pass-through adds the clinic\'s key, answers what OpenAI answered and adds up the usage', async () => {
  const calls = [
    // caller, upstream answer, key upstream, expected additions (prompt, completion, total, reports)
    ['docA', success({ content: 'SUBJECTIVE\nCough.', usage: { prompt_tokens: 100, completion_tokens: 50, total_tokens: 150 } }), 'sk-clinic-a-key', [100, 50, 150, 1]],
    // No usage named: estimated from the characters (about four a token).
    ['docA', success({ content: 'PLAN\nRest.' }), 'sk-clinic-a-key', [19, 3, 22, 1]],
    ['adminA', success({ usage: { prompt_tokens: 7, completion_tokens: 3 } }), 'sk-clinic-a-key', [7, 3, 10, 1]],
    ['docA', errorAnswer(429, 'You exceeded your current quota.', 'insufficient_quota'), 'sk-clinic-a-key', [0, 0, 0, 0]],
    ['adminB', success({ usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } }), 'sk-shared-key', [1, 1, 2, 1]],
  ];
  for (const [i, [caller, answer, key]] of calls.entries()) {
    ai.next(answer);
    const body = { ...reportRequest, messages: [...reportRequest.messages, { role: 'user', content: `call ${i}` }] };
    const r = await chat(tokens[caller], body);
    assert.equal(r.status, answer.status, `call ${i}`);
    assert.deepEqual(r.json, answer.json, `call ${i}: the answer comes back unchanged`);
    const sent = ai.requests.at(-1);
    assert.equal(sent.headers.authorization, `Bearer ${key}`, `call ${i}: the clinic's key goes upstream`);
    assert.deepEqual(sent.body, body, `call ${i}: a request of only what a report needs goes upstream as it is`);
  }

  const sum = (rows) => rows.reduce((t, [, , , add]) => t.map((v, k) => v + add[k]), [0, 0, 0, 0]);
  const totalsOf = (d) => [d.totalPromptTokens, d.totalCompletionTokens, d.totalTokens, d.reportCount];
  const clinicA = await w.get('clinic_api_usage/clinic-a');
  assert.deepEqual(totalsOf(clinicA), sum(calls.filter(([c]) => c !== 'adminB')));
  assert.equal(clinicA.clinicId, 'clinic-a');
  assert.equal(typeof clinicA.lastReportAtMs, 'number');
  assert.ok(clinicA.updatedAt instanceof Date, 'a server time stamp');
  const dan = await w.get('user_api_usage/clinic-a_1002');
  assert.deepEqual(totalsOf(dan), sum(calls.filter(([c]) => c === 'docA')));
  assert.deepEqual([dan.clinicId, dan.userId, dan.userName], ['clinic-a', '1002', 'Dr Dan']);
  assert.deepEqual(totalsOf(await w.get('user_api_usage/clinic-a_1001')), [7, 3, 10, 1]);
  assert.deepEqual(totalsOf(await w.get('clinic_api_usage/clinic-b')), [1, 1, 2, 1]);
  assert.equal((await w.get('user_api_usage/clinic-b_admin-b')).userName, 'admin@b.example');
  // One record per answered request: what the Usage tab sums per month.
  const records = (await listDocs(w.firestoreHost, PROJECT, 'api_usage_records')).map((d) => d.data);
  const recordsOf = (clinicId, userId) => records.filter((r) => r.clinicId === clinicId && r.userId === userId)
    .map((r) => [r.promptTokens, r.completionTokens, r.totalTokens]).sort();
  assert.deepEqual(recordsOf('clinic-a', '1001'), [[7, 3, 10]]);
  assert.deepEqual(recordsOf('clinic-b', 'admin-b'), [[1, 1, 2]]);
  assert.ok(records.every((r) => typeof r.createdAtMs === 'number'));
});

test('without a key, an upstream that never answers or one that cannot be reached, the pass-through says so', async () => {
  await w.put('clinic_secrets/_default', { openaiApiKey: '  ' });
  const noKey = await chat(tokens.adminB);
  assert.equal(noKey.status, 503);
  assert.equal(noKey.json.error.message, 'No OpenAI API key is configured for this clinic.');
  await w.put('clinic_secrets/_default', { openaiApiKey: 'sk-shared-key' });

  ai.next({ hang: true });
  const late = await chat(tokens.docA);
  assert.equal(late.status, 504);
  assert.match(late.json.error.message, /did not answer within 3 seconds/);

  const closedPort = await freePort();
  const other = await w.startAnotherService({ openaiBaseUrl: `http://127.0.0.1:${closedPort}` });
  try {
    const r = await post(`${other.url}/v1/chat/completions`, reportRequest, { headers: bearer(tokens.docA) });
    assert.equal(r.status, 502);
    assert.match(r.json.error.message, /could not be reached/);
  } finally {
    await other.stop();
  }
  assert.equal((await w.get('clinic_api_usage/clinic-b')).reportCount, 1, 'nothing answered, nothing counted');
});
