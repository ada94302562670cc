// Clinic provisioning against the emulator, and the provisioned admin signing in to the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { launchPage, emulatorFirebaseConfig } from './support/harness.mjs';
import { startFirestoreEmulator, listDocs, getDoc } from '../support/firestore-emulator.mjs';
import { submitLogin } from '../support/session-page.mjs';
import { describeHash, ARGON2_PARAMS } from '../../src/session/password-hash.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const PROJECT = 'demo-session-provision';
let emu;

before(async () => { emu = await startFirestoreEmulator(); });
after(async () => { await emu?.stop(); });

function provision(args) {
  return promisify(execFile)(process.execPath, [join(root, 'scripts', 'provision-clinic.mjs'), ...args], {
    cwd: root, env: { ...process.env, FIRESTORE_EMULATOR_HOST: emu.host },
  });
}

test('provisioning creates the clinic and an active Clinic Admin who can sign in', async () => {
  const { stdout } = await provision(['--project', PROJECT, '--clinic-name', 'Harbour <Clinic>', '--admin-email', ' Admin@Harbour.example ',
    '--admin-name', 'Dr Harbour', '--json']);
  const out = JSON.parse(stdout);
  assert.match(out.clinicId, /^harbour-clinic-[0-9a-f]{6}$/);
  assert.match(out.password, /^[A-Za-z0-9_-]{20}$/);

  assert.deepEqual(await getDoc(emu.host, PROJECT, `clinics/${out.clinicId}`), { name: 'Harbour <Clinic>', createdAtMs: Number(out.adminUserId) });
  const users = await listDocs(emu.host, PROJECT, 'users');
  assert.equal(users.length, 1);
  const u = users[0];
  assert.equal(u.id, out.adminUserDocId);
  assert.equal(u.data.id, out.adminUserId);
  assert.equal(u.data.clinicId, out.clinicId);
  assert.equal(u.data.email, 'admin@harbour.example');
  assert.equal(u.data.role, 'Clinic Admin');
  assert.equal(u.data.status, 'active');
  assert.equal('password' in u.data, false);
  assert.deepEqual(describeHash(u.data.passwordHash), {
    algorithm: 'argon2id', version: 19, memorySize: ARGON2_PARAMS.memorySize, iterations: ARGON2_PARAMS.iterations, parallelism: ARGON2_PARAMS.parallelism,
  });
  assert.equal(JSON.stringify(u.data).includes(out.password), false);

  const ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) } });
  try {
    const r = await submitLogin(ui.page, 'admin@harbour.example', out.password);
    assert.equal(r.signedIn, true);
    assert.equal(await ui.page.evaluate(() => document.getElementById('userEmail').textContent), 'Dr Harbour');
  } finally {
    await ui.close();
  }
});

test('a given password is used and not printed; an existing clinic id is refused', async () => {
  const { stdout } = await provision(['--project', PROJECT, '--clinic-name', 'Second', '--clinic-id', 'second-clinic',
    '--admin-email', 'a@second.example', '--admin-name', 'A', '--password', 'given-pw']);
  assert.match(stdout, /clinic id:\s+second-clinic/);
  assert.doesNotMatch(stdout, /given-pw|password/i);

  await assert.rejects(provision(['--project', PROJECT, '--clinic-name', 'Other', '--clinic-id', 'second-clinic',
    '--admin-email', 'b@second.example', '--admin-name', 'B']), (err) => err.code === 1 && /409|exists/i.test(err.stderr));
  assert.equal((await getDoc(emu.host, PROJECT, 'clinics/second-clinic')).name, 'Second');
  assert.equal((await listDocs(emu.host, PROJECT, 'users')).filter((d) => d.data.clinicId === 'second-clinic').length, 1);
});

test('missing or bad flags are refused with the usage text', async () => {
  const cases = [
    [],
    ['--project', PROJECT, '--clinic-name', 'X', '--admin-email', 'not-an-email', '--admin-name', 'A'],
    ['--project', PROJECT, '--clinic-name', 'X', '--admin-email', 'a@x.org', '--admin-name', 'A', '--password', 'abc'],
    ['--project', PROJECT, '--bogus'],
  ];
  for (const args of cases) {
    await assert.rejects(provision(args), (err) => err.code === 2 && /usage: provision-clinic/.test(err.stderr), args.join(' '));
  }
});
