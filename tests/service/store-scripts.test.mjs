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

test('--backfill-usage gives earlier reports usage records, each capped at what one report can cost, once', async () => {
  // Caps at the default settings: the prompt a 4 MiB body holds at 4 characters a token, and CHAT_MAX_TOKENS.
  const PROMPT_CAP = 1048576;
  const ANSWER_CAP = 16384;
  const reports = [
    // id, fields, the record expected (null: none)
    ['u-plain', { clinicId: 'clinic-u', createdByUserId: 'u1', createdAtMs: 1000, promptTokens: 100, completionTokens: 50, totalTokens: 150 },
      { promptTokens: 100, completionTokens: 50, totalTokens: 150 }],
    // The forged report: a total alone, a trillion tokens.
    ['u-forged', { clinicId: 'clinic-u', createdByUserId: 'u2', createdAtMs: 2000, totalTokens: 1e12 },
      { promptTokens: 0, completionTokens: 0, totalTokens: PROMPT_CAP + ANSWER_CAP }],
    ['u-forged-parts', { clinicId: 'clinic-u', createdByUserId: 'u1', createdAtMs: 3000, promptTokens: 5e6, completionTokens: 9e6, totalTokens: 9e9 },
      { promptTokens: PROMPT_CAP, completionTokens: ANSWER_CAP, totalTokens: PROMPT_CAP + ANSWER_CAP }],
    ['u-total-over-parts', { clinicId: 'clinic-u', createdByUserId: 'u1', createdAtMs: 3500, promptTokens: 10, completionTokens: 5, totalTokens: 5e5 },
      { promptTokens: 10, completionTokens: 5, totalTokens: 15 }],
    ['u-none', { clinicId: 'clinic-u', createdByUserId: 'u1', createdAtMs: 4000 }, null],
    ['u-later', { clinicId: 'clinic-u', createdByUserId: 'u1', createdAtMs: 9000, totalTokens: 40 }, null],
    ['x-no-clinic', { createdByUserId: 'u1', createdAtMs: 1000, totalTokens: 40 }, null],
    ['v-only', { clinicId: 'clinic-v', createdByUserId: 'v1', createdAtMs: 9000, promptTokens: 7, completionTokens: 3 },
      { promptTokens: 7, completionTokens: 3, totalTokens: 10 }],
  ];
  for (const [id, fields] of reports) await w.put(`reports/${id}`, { ...fields, generatedText: 'text' });
  // The service's first own record of clinic-u: its reports from then on are counted already.
  await w.put('api_usage_records/svc-1', { clinicId: 'clinic-u', userId: 'u1', createdAtMs: 5000, promptTokens: 50, completionTokens: 27, totalTokens: 77 });
  const records = async () => (await listDocs(w.firestoreHost, PROJECT, 'api_usage_records')).filter((d) => d.id.startsWith('backfill_'));

  const dry = await runScript('secure-store.mjs', ['--project', PROJECT, '--backfill-usage', '--dry-run']);
  assert.match(dry.stdout, /api_usage_records: 5 record\(s\) would be imported/);
  assert.deepEqual(await records(), [], 'a dry run writes nothing');

  const run = await runScript('secure-store.mjs', ['--project', PROJECT, '--backfill-usage']);
  const imported = 150 + 2 * (PROMPT_CAP + ANSWER_CAP) + 15 + 10;
  assert.match(run.stdout, new RegExp(`api_usage_records: 5 record\\(s\\) imported from reports made before the secured mode \\(${imported} tokens\\), `
    + `3 of them capped at what one report can cost \\(${PROMPT_CAP} prompt \\+ ${ANSWER_CAP} answer tokens\\); 0 imported before, 1 counted by the service, 1 without tokens, 1 without clinic or time`));
  assert.match(run.stdout, /\n  reports\/u-forged: 1000000000000 tokens recorded as 1064960\n/);
  assert.match(run.stdout, /\n  reports\/u-total-over-parts: 500000 tokens recorded as 15\n/);
  const byReport = Object.fromEntries((await records()).map((d) => [d.data.reportId, d.data]));
  for (const [id, fields, expected] of reports) {
    if (!expected) {
      assert.equal(byReport[id], undefined, id);
      continue;
    }
    assert.deepEqual(byReport[id], {
      clinicId: fields.clinicId, userId: fields.createdByUserId, createdAtMs: fields.createdAtMs, ...expected, backfilled: true, reportId: id,
    }, id);
  }

  const again = await runScript('secure-store.mjs', ['--project', PROJECT, '--backfill-usage']);
  assert.match(again.stdout, /api_usage_records: 0 record\(s\) imported [^;]*; 5 imported before, 1 counted by the service/);
  assert.equal((await records()).length, 5);
});

test('the store move needs a project', async () => {
  await assert.rejects(runScript('secure-store.mjs', []), (err) => err.code === 2 && /usage: secure-store/.test(err.stderr));
});
