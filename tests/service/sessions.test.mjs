// A password reset, a password set by an admin and a deactivation end every session signed in
// before them: the refresh token gets no new ID token, the ID token already issued reads nothing
// in the store (rules loaded) and is refused by the service; a reset link voids the others.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { setRules } from '../support/firestore-emulator.mjs';
import { STORE_RULES } from '../support/secured-stack.mjs';
import { startServiceWorld } from './support/fixture.mjs';

const PROJECT = 'demo-service-sessions';
const INVALID_LINK = { ok: false, error: 'This reset link is not valid or has already been used. Please request a new reset link.' };
let w;
const digest = (token) => createHash('sha256').update(token).digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  w = await startServiceWorld(PROJECT);
  await setRules(w.firestoreHost, PROJECT, STORE_RULES);
  await w.seedUser('admin', { email: 'admin@s.example', clinicId: 'clinic-s', role: 'Clinic Admin' }, { password: 'admin-pw' });
  await w.put('patients/p1', { clinicId: 'clinic-s', name: 'Pat' });
});
after(async () => { await w?.stop(); });

// A session as the page's SDK holds it: the ID token and the refresh token.
async function session(email, password) {
  const r = await w.post('/login', { email, password });
  assert.equal(r.status, 200, r.text);
  const res = await fetch(`http://${w.authHost}/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=k`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token: r.json.token, returnSecureToken: true }),
  });
  const body = await res.json();
  // auth_time is in whole seconds: what follows happens in a later second.
  await sleep(1100);
  return { idToken: body.idToken, refreshToken: body.refreshToken };
}
// → a new ID token for the refresh token, or '' when refused.
async function refreshed(s) {
  const res = await fetch(`http://${w.authHost}/securetoken.googleapis.com/v1/token?key=k`, {
    method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: `grant_type=refresh_token&refresh_token=${encodeURIComponent(s.refreshToken)}`,
  });
  return res.ok ? (await res.json()).id_token : '';
}
async function readsStore(s) {
  const res = await fetch(`http://${w.firestoreHost}/v1/projects/${PROJECT}/databases/(default)/documents/patients/p1`, {
    headers: { Authorization: `Bearer ${s.idToken}` },
  });
  return res.status === 200;
}
const serviceTakes = async (s) => (await w.post('/team/status', { userDocId: 'nobody', status: 'active' }, { headers: { Authorization: `Bearer ${s.idToken}` } })).status !== 401;

// The Auth emulator still refreshes revoked sessions (production refuses them); a refreshed ID
// token keeps the old auth_time, so it is refused all the same.
async function assertEnded(s, name) {
  const idToken = await refreshed(s);
  for (const [which, t] of [['the old ID token', s.idToken], ['a refreshed one', idToken]]) {
    if (!t) continue;
    assert.equal(await readsStore({ idToken: t }), false, `${name}: ${which} reads nothing`);
    assert.equal(await serviceTakes({ idToken: t }), false, `${name}: the service refuses ${which}`);
  }
}

test('the sessions in use work before anything happens', async () => {
  await w.seedUser('m0', { email: 'm0@s.example', clinicId: 'clinic-s', role: 'Doctor' }, { password: 'm0-pw' });
  const s = await session('m0@s.example', 'm0-pw');
  const idToken = await refreshed(s);
  assert.ok(idToken);
  assert.equal(await readsStore(s), true);
  assert.equal(await readsStore({ idToken }), true);
  assert.equal(await serviceTakes({ idToken }), true);
});

test('a password reset ends earlier sessions, and using one link voids the others', async () => {
  await w.seedUser('m1', { email: 'm1@s.example', clinicId: 'clinic-s', role: 'Doctor' }, { password: 'm1-pw' });
  const s = await session('m1@s.example', 'm1-pw');
  const links = ['first-link-000000000000000000000000000000000', 'second-link-00000000000000000000000000000000'];
  for (const token of links) await w.put(`password_resets/${digest(token)}`, { email: 'm1@s.example', expiresAtMs: Date.now() + 600_000, usedAtMs: null, createdAtMs: Date.now() });
  const r = await w.post('/reset-password', { email: 'm1@s.example', token: links[0], newPassword: 'm1-new' });
  assert.equal(r.status, 200, r.text);
  await assertEnded(s, 'reset');
  const second = await w.post('/reset-password', { email: 'm1@s.example', token: links[1], newPassword: 'attacker' });
  assert.deepEqual([second.status, second.json], [400, INVALID_LINK], 'the second link is void');
  const fresh = await session('m1@s.example', 'm1-new');
  assert.equal(await readsStore(fresh), true, 'a new sign-in works');
});

test('issuing a new reset link voids the earlier ones', async () => {
  await w.seedUser('m2', { email: 'm2@s.example', clinicId: 'clinic-s', role: 'Doctor' }, { password: 'm2-pw' });
  const old = 'older-link-0000000000000000000000000000000000';
  await w.put(`password_resets/${digest(old)}`, { email: 'm2@s.example', expiresAtMs: Date.now() + 600_000, usedAtMs: null, createdAtMs: Date.now() });
  assert.equal((await w.post('/forgot-password', { email: 'm2@s.example' })).status, 200);
  const r = await w.post('/reset-password', { email: 'm2@s.example', token: old, newPassword: 'attacker' });
  assert.deepEqual([r.status, r.json], [400, INVALID_LINK]);
});

test('a password set by an admin, and a deactivation, end earlier sessions; reactivation does not revive them', async () => {
  const admin = await session('admin@s.example', 'admin-pw');
  const bearer = { headers: { Authorization: `Bearer ${admin.idToken}` } };
  await w.seedUser('m3', { email: 'm3@s.example', clinicId: 'clinic-s', role: 'Doctor' }, { password: 'm3-pw' });
  const s3 = await session('m3@s.example', 'm3-pw');
  assert.equal((await w.post('/team/password', { userDocId: 'm3', password: 'm3-new' }, bearer)).status, 200);
  await assertEnded(s3, 'new password');

  await w.seedUser('m4', { email: 'm4@s.example', clinicId: 'clinic-s', role: 'Doctor' }, { password: 'm4-pw' });
  const s4 = await session('m4@s.example', 'm4-pw');
  assert.equal((await w.post('/team/status', { userDocId: 'm4', status: 'inactive' }, bearer)).status, 200);
  assert.equal((await w.post('/team/status', { userDocId: 'm4', status: 'active' }, bearer)).status, 200);
  assert.equal((await w.get('users/m4')).status, 'active');
  await assertEnded(s4, 'deactivation');
  assert.equal(await readsStore(await session('m4@s.example', 'm4-pw')), true, 'a new sign-in works');
});
