// Clinic provisioning against the emulator, and the provisioned admin signing in to the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { launchPage, emulatorFirebaseConfig } from './support/harness.mjs';
import { startFirestoreEmulator, listDocs, getDoc, clearProject } from '../support/firestore-emulator.mjs';
import { submitLogin } from '../support/session-page.mjs';
import { describeHash, verifyPassword, ARGON2_PARAMS } from '../../src/core/session/password-hash.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const PROJECT = 'demo-session-provision';
let emu;

before(async () => {
  emu = await startFirestoreEmulator();
  // A reused emulator may still hold an earlier run's clinics and users.
  await clearProject(emu.host, PROJECT);
});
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

// Runs the script with `stdin` written to its standard input (a pipe); resolves with what it did.
function provisionPiped(args, { stdin = '', env = {} } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [join(root, 'scripts', 'provision-clinic.mjs'), ...args], {
      cwd: root, env: { ...process.env, FIRESTORE_EMULATOR_HOST: emu.host, ...env },
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code) => resolve({ code, stdout, stderr }));
    // A script that refuses early stops reading; what is left unwritten does not matter.
    child.stdin.on('error', () => {});
    child.stdin.end(stdin);
  });
}

async function storedAdmin(email) {
  const found = (await listDocs(emu.host, PROJECT, 'users')).filter((d) => d.data.email === email);
  assert.equal(found.length, 1, email);
  return found[0].data;
}

const admin = (email, extra) => ['--project', PROJECT, '--clinic-name', 'Piped', '--admin-email', email, '--admin-name', 'P', ...extra];

test('a chosen password comes from standard input or the environment, is stored as a hash and never printed', async () => {
  const cases = [
    ['one line piped in', 'pipe@x.example', ['--password-stdin'], { stdin: 'piped pw 1\nsecond line ignored\n' }, 'piped pw 1'],
    ['a line with CRLF', 'crlf@x.example', ['--password-stdin'], { stdin: 'crlf-pw\r\n' }, 'crlf-pw'],
    ['a last line without line end', 'noeol@x.example', ['--password-stdin'], { stdin: ' spaced pw ' }, ' spaced pw '],
    ['the environment', 'env@x.example', ['--password-from-env'], { env: { ORVANE_ADMIN_PASSWORD: 'env-pw-9' } }, 'env-pw-9'],
  ];
  for (const [name, email, flags, io, password] of cases) {
    const r = await provisionPiped(admin(email, flags), io);
    assert.equal(r.code, 0, `${name}: ${r.stderr}`);
    assert.doesNotMatch(r.stdout + r.stderr, /password/i, name);
    assert.equal((r.stdout + r.stderr).includes(password.trim()), false, name);
    const stored = await storedAdmin(email);
    assert.equal(await verifyPassword(password, stored.passwordHash), true, name);
    assert.equal(JSON.stringify(stored).includes(password.trim()), false, name);
  }
});

test('a password on the command line or from an empty source is refused, and nothing is created', async () => {
  const cases = [
    ['on the command line', ['--password', 'given-pw'], {}, /not accepted.*ps.*--password-stdin.*--password-from-env/],
    ['both sources', ['--password-stdin', '--password-from-env'], { env: { ORVANE_ADMIN_PASSWORD: 'pw-1234' } }, /choose one/],
    ['environment variable missing', ['--password-from-env'], { env: { ORVANE_ADMIN_PASSWORD: '' } }, /needs ORVANE_ADMIN_PASSWORD/],
    ['nothing piped in', ['--password-stdin'], {}, /at least 4 characters/],
    ['too short', ['--password-stdin'], { stdin: 'abc\n' }, /at least 4 characters/],
    ['a line far too long', ['--password-stdin'], { stdin: 'x'.repeat(5000) }, /longer than 1024 bytes/],
  ];
  for (const [name, flags, io, message] of cases) {
    const r = await provisionPiped(admin('refused@x.example', flags), io);
    assert.equal(r.code, 2, name);
    assert.match(r.stderr, message, name);
    assert.match(r.stderr, /usage: provision-clinic/, name);
    assert.equal(r.stdout, '', name);
  }
  assert.equal((await listDocs(emu.host, PROJECT, 'users')).some((d) => d.data.email === 'refused@x.example'), false);
});

// On a terminal (a pseudo-terminal from util-linux `script`): asked twice, nothing typed is echoed.
function provisionOnTerminal(args, answers) {
  const quote = (a) => `'${String(a).replace(/'/g, "'\\''")}'`;
  const command = [process.execPath, join(root, 'scripts', 'provision-clinic.mjs'), ...args].map(quote).join(' ');
  return new Promise((resolve) => {
    const child = spawn('script', ['-q', '-e', '-c', command, '/dev/null'], {
      cwd: root, env: { ...process.env, FIRESTORE_EMULATOR_HOST: emu.host },
    });
    let output = '';
    const pending = answers.slice();
    child.stdout.on('data', (d) => {
      output += d;
      // Each answer is typed only once its prompt shows, as a person would.
      const prompts = output.split(/Admin password[^:]*: /).length - 1;
      while (pending.length && prompts > answers.length - pending.length) child.stdin.write(`${pending.shift()}\r`);
    });
    child.on('close', (code) => { child.stdin.destroy(); resolve({ code, output }); });
  });
}

test('on a terminal the password is asked twice without echo', async () => {
  const ok = await provisionOnTerminal(admin('tty@x.example', ['--password-stdin', '--json']), ['tty secret 1', 'tty secret 1']);
  assert.equal(ok.code, 0, ok.output);
  assert.match(ok.output, /Admin password: /);
  assert.match(ok.output, /Admin password again: /);
  assert.equal(ok.output.includes('tty secret'), false, 'nothing typed is shown');
  const out = JSON.parse(ok.output.split(/\r?\n/).find((l) => l.startsWith('{')));
  assert.equal('password' in out, false);
  assert.equal(await verifyPassword('tty secret 1', (await storedAdmin('tty@x.example')).passwordHash), true);

  const differ = await provisionOnTerminal(admin('tty2@x.example', ['--password-stdin']), ['first-pw', 'other-pw']);
  assert.equal(differ.code, 2, differ.output);
  assert.match(differ.output, /the two passwords differ/);
  assert.equal((await listDocs(emu.host, PROJECT, 'users')).some((d) => d.data.email === 'tty2@x.example'), false);
});

test('an existing clinic id is refused', async () => {
  const first = await provisionPiped(['--project', PROJECT, '--clinic-name', 'Second', '--clinic-id', 'second-clinic',
    '--admin-email', 'a@second.example', '--admin-name', 'A', '--password-from-env'], { env: { ORVANE_ADMIN_PASSWORD: 'given-pw' } });
  assert.equal(first.code, 0, first.stderr);
  assert.match(first.stdout, /clinic id:\s+second-clinic/);

  await assert.rejects(provision(['--project', PROJECT, '--clinic-name', 'Other', '--clinic-id', 'second-clinic',
    '--admin-email', 'b@second.example', '--admin-name', 'B']), (err) => err.code === 1 && /409|exists/i.test(err.stderr));
  assert.equal((await getDoc(emu.host, PROJECT, 'clinics/second-clinic')).name, 'Second');
  assert.equal((await listDocs(emu.host, PROJECT, 'users')).filter((d) => d.data.clinicId === 'second-clinic').length, 1);
});

test('missing or bad flags are refused with the usage text', async () => {
  const cases = [
    [],
    ['--project', PROJECT, '--clinic-name', 'X', '--admin-email', 'not-an-email', '--admin-name', 'A'],
    ['--project', PROJECT, '--bogus'],
  ];
  for (const args of cases) {
    await assert.rejects(provision(args), (err) => err.code === 2 && /usage: provision-clinic/.test(err.stderr), args.join(' '));
  }
});
