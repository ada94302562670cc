// The store scripts of the secured mode: provisioning a clinic whose admin signs in through the
// service, and the one-time move of credentials and the OpenAI key out of client-readable places.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { describeHash, verifyPassword } from '../../src/core/session/password-hash.js';
import { listDocs } from '../support/firestore-emulator.mjs';
import { startServiceWorld, hashOf, jwtClaims, signInWithCustomToken } from './support/fixture.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const PROJECT = 'demo-service-scripts';
let w;

before(async () => { w = await startServiceWorld(PROJECT, { mail: false }); });
after(async () => { await w?.stop(); });

function runScript(name, args, env = {}) {
  return promisify(execFile)(process.execPath, [join(root, 'scripts', name), ...args], {
    cwd: root, env: { ...process.env, FIRESTORE_EMULATOR_HOST: w.firestoreHost, METADATA_SERVER_DETECTION: 'none', ...env },
  });
}

test('provisioning --secured keeps the admin\'s credential and the clinic\'s key where no client reads them', async () => {
  const { stdout } = await runScript('provision-clinic.mjs', [
    '--project', PROJECT, '--clinic-name', 'Secured Clinic', '--admin-email', 'Boss@Secured.example', '--admin-name', 'Dr Boss',
    '--password-from-env', '--openai-key-from-env', '--secured', '--json',
  ], { ORVANE_ADMIN_PASSWORD: 'boss-pw-1', OPENAI_API_KEY: 'sk-secured-clinic' });
  const out = JSON.parse(stdout);
  assert.deepEqual(Object.keys(out).sort(), ['adminEmail', 'adminUserDocId', 'adminUserId', 'clinicId', 'projectId', 'secured']);
  assert.equal(out.adminEmail, 'boss@secured.example');

  const user = await w.get(`users/${out.adminUserDocId}`);
  assert.equal('passwordHash' in user || 'password' in user, false, 'no credential on the users document');
  assert.deepEqual([user.role, user.status, user.clinicId, user.id], ['Clinic Admin', 'active', out.clinicId, out.adminUserId]);
  const cred = await w.get(`user_credentials/${out.adminUserDocId}`);
  assert.equal(describeHash(cred.passwordHash).algorithm, 'argon2id');
  assert.equal(await verifyPassword('boss-pw-1', cred.passwordHash), true);
  assert.deepEqual(await w.get(`clinic_secrets/${out.clinicId}`), { openaiApiKey: 'sk-secured-clinic' });
  assert.deepEqual(await listDocs(w.firestoreHost, PROJECT, 'api_key'), []);
  assert.deepEqual(await w.get('account_emails/boss@secured.example'), { email: 'boss@secured.example', userDocId: out.adminUserDocId, clinicId: out.clinicId });

  const login = await w.post('/login', { email: 'boss@secured.example', password: 'boss-pw-1' });
  assert.equal(login.status, 200, login.text);
  const claims = jwtClaims(await signInWithCustomToken(w.authHost, login.json.token));
  assert.deepEqual([claims.user_id, claims.clinicId, claims.admin, claims.userId], [out.adminUserDocId, out.clinicId, true, out.adminUserId]);
});

test('the store move takes every credential and the key out once, and a second run finds nothing', async () => {
  const users = [
    // document, credential fields on it, the password that signs in afterwards (none: no credential)
    ['m-plain', { password: 'plain-1' }, 'plain-1'],
    ['m-hash', { passwordHash: await hashOf('hash-2') }, 'hash-2'],
    ['m-both', { passwordHash: await hashOf('both-3'), password: 'older-3' }, 'both-3'],
    ['m-empty', { password: '' }, null],
    ['m-clean', {}, null],
  ];
  for (const [docId, fields] of users) await w.put(`users/${docId}`, { email: `${docId}@move.example`, clinicId: 'clinic-m', name: docId, ...fields });
  // Data from before addresses were unique: one address on two active accounts of two clinics.
  await w.put('users/t-trap', { email: 'Twin@move.example', clinicId: 'clinic-m', status: 'active' });
  await w.put('users/t-real', { email: 'twin@move.example', clinicId: 'clinic-n' });
  await w.put('api_key/a-first', { cnfj_xxd: '  ', apiKey: ' "sk-moved-key" ', note: 'pasted' });
  await w.put('api_key/b-second', { cnfj_xxd: 'sk-other-key' });
  const secrets = ['plain-1', 'hash-2', 'both-3', 'older-3', 'sk-moved-key', 'sk-other-key', '$argon2'];

  const dry = await runScript('secure-store.mjs', ['--project', PROJECT, '--dry-run']);
  assert.match(dry.stdout, /dry run/);
  assert.match(dry.stdout, /3 credential\(s\) would be moved to user_credentials \(1 hashed from plain text\)/);
  assert.equal((await w.get('users/m-plain')).password, 'plain-1', 'a dry run writes nothing');
  assert.equal((await listDocs(w.firestoreHost, PROJECT, 'api_key')).length, 2);

  const run = await runScript('secure-store.mjs', ['--project', PROJECT]);
  assert.match(run.stdout, /users: 3 credential\(s\) moved to user_credentials \(1 hashed from plain text\), 1 empty credential field set\(s\) removed/);
  assert.match(run.stdout, /api_key: the key of document "a-first" moved to clinic_secrets\/_default; 2 document\(s\) deleted/);
  assert.match(run.stdout, /account_emails: 5 address\(es\) indexed, 1 already indexed/);
  assert.match(run.stdout, /account_emails: 1 address\(es\) used by several active accounts[^\n]*\n  twin@move\.example \(t-real, t-trap\)\n/);
  assert.deepEqual(await w.get('account_emails/m-plain@move.example'), { email: 'm-plain@move.example', userDocId: 'm-plain', clinicId: 'clinic-m' });
  assert.equal(await w.get('account_emails/twin@move.example'), null, 'no owner for the shared address');
  for (const s of secrets) assert.equal((run.stdout + run.stderr + dry.stdout).includes(s), false, `nothing printed holds ${s}`);

  for (const [docId, , password] of users) {
    const user = await w.get(`users/${docId}`);
    assert.deepEqual(user, { email: `${docId}@move.example`, clinicId: 'clinic-m', name: docId }, `${docId}: only its other fields are left`);
    const cred = await w.get(`user_credentials/${docId}`);
    if (password === null) {
      assert.equal(cred, null, docId);
      continue;
    }
    assert.equal(await verifyPassword(password, cred.passwordHash), true, docId);
    const r = await w.post('/login', { email: `${docId}@move.example`, password });
    assert.equal(r.status, 200, `${docId} signs in through the service`);
  }
  assert.deepEqual(await w.get('clinic_secrets/_default'), { openaiApiKey: 'sk-moved-key' });
  assert.deepEqual(await listDocs(w.firestoreHost, PROJECT, 'api_key'), []);

  const again = await runScript('secure-store.mjs', ['--project', PROJECT]);
  assert.match(again.stdout, /users: 0 credential\(s\) moved/);
  assert.match(again.stdout, /0 empty credential field set\(s\) removed/);
  assert.match(again.stdout, /api_key: no documents, nothing to move/);
  assert.match(again.stdout, /account_emails: 0 address\(es\) indexed, 6 already indexed/);
  assert.deepEqual(await w.get('clinic_secrets/_default'), { openaiApiKey: 'sk-moved-key' });
});

test('provisioning --secured refuses an address another account uses', async () => {
  await assert.rejects(runScript('provision-clinic.mjs', [
    '--project', PROJECT, '--clinic-name', 'Copy Clinic', '--admin-email', 'boss@secured.example', '--admin-name', 'Dr Copy',
    '--password-from-env', '--secured',
  ], { ORVANE_ADMIN_PASSWORD: 'copy-pw-1' }), (err) => err.code === 1 && /This e-mail address is already used by another account\./.test(err.stderr));
  const copies = (await listDocs(w.firestoreHost, PROJECT, 'users')).filter((d) => d.data.name === 'Dr Copy');
  assert.deepEqual(copies, [], 'no users document written');
});

test('provisioning refuses a clinic id with "_"', async () => {
  await assert.rejects(runScript('provision-clinic.mjs', [
    '--project', PROJECT, '--clinic-name', 'Pre Fix', '--clinic-id', 'pre_fix', '--admin-email', 'a@prefix.example', '--admin-name', 'A',
    '--password-from-env', '--secured',
  ], { ORVANE_ADMIN_PASSWORD: 'pf-pw-1' }), (err) => err.code === 2 && /--clinic-id must not contain "_"/.test(err.stderr));
  assert.equal(await w.get('clinics/pre_fix'), null);
});

test('the store move needs a project', async () => {
  await assert.rejects(runScript('secure-store.mjs', []), (err) => err.code === 2 && /usage: secure-store/.test(err.stderr));
});
