// Members added and their e-mail changed through the clinic access service, which keeps one
// account per address across all clinics (account_emails), so no clinic can capture another's
// sign-in by planting its address.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { verifyPassword } from '../../src/core/session/password-hash.js';
import { startServiceWorld } from './support/fixture.mjs';

const PROJECT = 'demo-service-team-members';
const IN_USE = { ok: false, error: 'This e-mail address is already used by another account.' };
const NOT_ALLOWED = { ok: false, error: 'Only a Clinic Admin of this clinic can change its members.' };
const BAD = { ok: false, error: 'A name and a valid e-mail address are required.' };
let w;
const tokens = {};
const bearer = (token) => ({ headers: { Authorization: `Bearer ${token}` } });
const MEMBER = { name: 'Nia New', email: ' Nia@A.example ', role: 'Doctor', status: 'active', password: 'nia-pw-1', localDateText: '1/2/2027, 10:00' };

before(async () => {
  w = await startServiceWorld(PROJECT);
  await w.seedUser('admin-a', { id: '1001', email: 'admin@a.example', clinicId: 'clinic-a', role: 'Clinic Admin', name: 'Ada' }, { password: 'admin-a-pw' });
  await w.seedUser('doc-a', { id: '1002', email: 'doc@a.example', clinicId: 'clinic-a', role: 'Doctor', name: 'Dan' }, { password: 'doc-a-pw' });
  await w.seedUser('admin-b', { email: 'admin@b.example', clinicId: 'clinic-b', role: 'Clinic Admin' }, { password: 'admin-b-pw' });
  await w.seedUser('doctor-b', { email: 'doctor@b.example', clinicId: 'clinic-b', role: 'Doctor', status: 'active' }, { password: 'doctor-b-pw' });
  for (const [name, email, password] of [['adminA', 'admin@a.example', 'admin-a-pw'], ['docA', 'doc@a.example', 'doc-a-pw'], ['adminB', 'admin@b.example', 'admin-b-pw']]) {
    tokens[name] = await w.idToken(email, password);
  }
});
after(async () => { await w?.stop(); });

test('an admin adds a member: one document of their clinic, the credential apart, the address indexed', async () => {
  const r = await w.post('/team/member', MEMBER, bearer(tokens.adminA));
  assert.equal(r.status, 200, r.text);
  const id = r.json.userDocId;
  const doc = await w.get(`users/${id}`);
  assert.deepEqual({ ...doc, id: undefined, createdAtMs: undefined }, {
    id: undefined, createdAtMs: undefined, clinicId: 'clinic-a', name: 'Nia New', email: 'nia@a.example', role: 'Doctor', status: 'active',
    addedAt: '1/2/2027, 10:00', createdAt: '1/2/2027, 10:00', addedByUserId: 'admin-a',
  });
  assert.equal(await verifyPassword('nia-pw-1', (await w.get(`user_credentials/${id}`)).passwordHash), true);
  assert.deepEqual(await w.get('account_emails/nia@a.example'), { email: 'nia@a.example', userDocId: id, clinicId: 'clinic-a' });
  assert.equal((await w.post('/login', { email: 'nia@a.example', password: 'nia-pw-1' })).status, 200, 'the member signs in');
});

test('an address already used by any account, in any clinic and letter case, is refused', async () => {
  const cases = [
    ['the address of clinic B\'s doctor (no index entry yet)', 'doctor@b.example'],
    ['the same in other letter case', 'Doctor@B.example'],
    ['the member just added', 'nia@a.example'],
  ];
  for (const [name, email] of cases) {
    const r = await w.post('/team/member', { ...MEMBER, email }, bearer(tokens.adminA));
    assert.deepEqual([r.status, r.json], [409, IN_USE], name);
  }
  const r = await w.post('/team/member', { ...MEMBER, email: 'nia@a.example' }, bearer(tokens.adminB));
  assert.deepEqual([r.status, r.json], [409, IN_USE], 'from another clinic');
});

test('changing a member\'s e-mail: only to a free address, the index follows', async () => {
  const added = await w.post('/team/member', { ...MEMBER, email: 'moves@a.example' }, bearer(tokens.adminA));
  const id = added.json.userDocId;
  const cases = [
    ['to the address of clinic B\'s doctor', tokens.adminA, { userDocId: id, email: 'doctor@b.example' }, 409, IN_USE],
    ['by a member who is not admin', tokens.docA, { userDocId: id, email: 'x1@a.example' }, 403, NOT_ALLOWED],
    ['by the admin of another clinic', tokens.adminB, { userDocId: id, email: 'x2@a.example' }, 403, NOT_ALLOWED],
    ['of a document that does not exist: the same answer', tokens.adminA, { userDocId: 'no-such', email: 'x3@a.example' }, 403, NOT_ALLOWED],
    ['of clinic B\'s doctor', tokens.adminA, { userDocId: 'doctor-b', email: 'x4@a.example' }, 403, NOT_ALLOWED],
    ['to something that is not an address', tokens.adminA, { userDocId: id, email: 'no-at-sign' }, 400, BAD],
    ['to a 60 KB address', tokens.adminA, { userDocId: id, email: `${'a'.repeat(60_000)}@a.example` }, 400, BAD],
  ];
  for (const [name, token, body, status, json] of cases) {
    const r = await w.post('/team/email', body, bearer(token));
    assert.deepEqual([r.status, r.json], [status, json], name);
  }
  assert.equal((await w.get(`users/${id}`)).email, 'moves@a.example', 'unchanged');
  assert.equal((await w.get('users/doctor-b')).email, 'doctor@b.example', 'unchanged');

  const r = await w.post('/team/email', { userDocId: id, email: ' Moved@A.example' }, bearer(tokens.adminA));
  assert.deepEqual([r.status, r.json], [200, { ok: true }]);
  assert.equal((await w.get(`users/${id}`)).email, 'moved@a.example');
  assert.equal(await w.get('account_emails/moves@a.example'), null, 'the old address is free again');
  assert.equal((await w.get('account_emails/moved@a.example')).userDocId, id);
  const again = await w.post('/team/member', { ...MEMBER, email: 'moves@a.example' }, bearer(tokens.adminA));
  assert.equal(again.status, 200, 'the freed address can be used');
});

test('only an active admin adds members', async () => {
  const cases = [
    ['no token', {}, 401],
    ['a member who is not admin', bearer(tokens.docA), 403],
  ];
  for (const [name, opts, status] of cases) {
    const r = await w.post('/team/member', { ...MEMBER, email: 'nobody-new@a.example' }, opts);
    assert.equal(r.status, status, name);
  }
  for (const [name, body] of [['no name', { ...MEMBER, name: '' }], ['no password', { ...MEMBER, password: '' }], ['a 60 KB address', { ...MEMBER, email: `${'a'.repeat(60_000)}@a.example` }]]) {
    const r = await w.post('/team/member', body, bearer(tokens.adminA));
    assert.deepEqual([r.status, r.json], [400, BAD], name);
  }
});
