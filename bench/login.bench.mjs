// Login speed: from pressing "Login" to the end of the login sequence (dashboard shown, buttons
// enabled again), against the Firestore emulator, for a clinic with 200 users and 500 patients:
// first with the page checking the password itself, then in the secured mode on the same data
// (the store enforcing its rules, sign-in through the clinic access service and the Auth
// emulator), and the ratio of the two medians.
// Also the argon2id verification time with the page's parameters, in Node and in Chromium.
//   node bench/login.bench.mjs [--runs N] [--quick]     (quick: 5 users, the same 500 patients, one round)
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { holdPageServer, launchPage, emulatorFirebaseConfig } from '../tests/page/support/harness.mjs';
import { startFirestoreEmulator, putDocs, clearProject } from '../tests/support/firestore-emulator.mjs';
import { startSecuredStack } from '../tests/support/secured-stack.mjs';
import { reboot, submitLogin } from '../tests/support/session-page.mjs';
import { hashPassword, verifyPassword, ARGON2_PARAMS } from '../src/core/session/password-hash.js';
import { flagNumber, median, quick, sized, stats } from './support/bench-run.mjs';
import { PATIENTS_QUERY_LIMIT } from '../src/features/records/patient-rules.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = flagNumber('runs', 11, 1);
const USERS = sized(200, 5);
// As many as the login loads, in quick mode too.
const PATIENTS = PATIENTS_QUERY_LIMIT;
const PROJECT = 'demo-bench-login';
const SECURED_PROJECT = 'demo-bench-login-secured';
const CLINIC = 'bench-clinic';

async function nodeVerifyTimes(hash) {
  await verifyPassword('bench password', hash); // warm-up (WebAssembly compile)
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    if (!(await verifyPassword('bench password', hash))) throw new Error('verification failed');
    times.push(performance.now() - t0);
  }
  return times;
}

async function chromiumVerifyTimes(page, hash) {
  const bundle = await build({
    stdin: {
      contents: "import { verifyPassword } from './src/core/session/password-hash.js'; window.__benchVerify = verifyPassword;",
      resolveDir: root, loader: 'js',
    },
    bundle: true, format: 'esm', target: 'chrome102', write: false, logLevel: 'silent',
  });
  // A module, as the page's own: it fetches the hashing library beside the page.
  await page.addScriptTag({ content: bundle.outputFiles[0].text, type: 'module' });
  await page.waitForFunction(() => typeof window.__benchVerify === 'function');
  return page.evaluate(async ([h, runs]) => {
    await window.__benchVerify('bench password', h);
    const out = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      if (!(await window.__benchVerify('bench password', h))) throw new Error('verification failed');
      out.push(performance.now() - t0);
    }
    return out;
  }, [hash, RUNS]);
}

// Each login in turn, from a fresh page; → { label: [ms…] } (the first login of each run, which
// also opens the store connection, is reported apart).
async function timeLogins(ui, logins, mode) {
  const out = {};
  for (const [label, email] of logins) {
    const times = [];
    for (let i = 0; i <= RUNS; i++) {
      await ui.page.evaluate(() => localStorage.clear());
      await reboot(ui.page, ui.baseUrl);
      const t0 = performance.now();
      const r = await submitLogin(ui.page, email, 'bench password');
      const ms = performance.now() - t0;
      if (!r.signedIn) throw new Error(`login failed (${mode}): ${JSON.stringify(r.modal)}`);
      if (i > 0) times.push(ms);
      else console.log(`login to dashboard (${label}, ${mode}), first of this run (it opens the store connection): ${ms.toFixed(0)} ms`);
    }
    console.log(`login to dashboard (${label}, ${mode}): ${stats(times)}`);
    out[label] = times;
  }
  return out;
}

const emu = await startFirestoreEmulator();
let ui = null;
let stack = null;
let pageServer = null;
try {
  console.log(`argon2id parameters: m=${ARGON2_PARAMS.memorySize} KiB, t=${ARGON2_PARAMS.iterations}, p=${ARGON2_PARAMS.parallelism}, ${ARGON2_PARAMS.hashLength}-byte hash, ${ARGON2_PARAMS.saltLength}-byte salt`);
  const hash = await hashPassword('bench password');

  // The same clinic in both projects; in the secured one the credentials sit where only the
  // service reads them.
  const now = Date.now();
  const entries = (secured) => {
    const list = [[`clinics/${CLINIC}`, { name: 'Bench Clinic' }]];
    for (let i = 0; i < USERS; i++) {
      list.push([`users/u${i}`, {
        id: String(now + i), clinicId: CLINIC, name: `User ${i}`, email: `user${i}@bench.example`,
        ...(secured ? {} : { passwordHash: hash }), role: i === 0 ? 'Clinic Admin' : 'Doctor', status: 'active', createdAtMs: now + i,
      }]);
      if (secured) list.push([`user_credentials/u${i}`, { passwordHash: hash }]);
    }
    for (let i = 0; i < PATIENTS; i++) {
      list.push([`patients/p${i}`, {
        clinicId: CLINIC, name: `Patient ${i}`, notes: `MRN ${100000 + i}`, enabled: true,
        createdAtMs: now - i * 1000, updatedAtMs: now - i * 1000,
      }]);
    }
    return list;
  };
  for (const [project, secured] of [[PROJECT, false], [SECURED_PROJECT, true]]) {
    await clearProject(emu.host, project);
    await putDocs(emu.host, project, entries(secured));
  }
  console.log(`seeded: 1 clinic, ${USERS} users, ${PATIENTS} patients (in each mode's project)`);

  console.log(`argon2id verification, Node:     ${stats(await nodeVerifyTimes(hash))}`);

  ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) } });
  console.log(`argon2id verification, Chromium: ${stats(await chromiumVerifyTimes(ui.page, hash))}`);

  const logins = [['admin', 'user0@bench.example'], ['doctor', 'user137@bench.example']].slice(0, quick ? 1 : 2);
  const plain = await timeLogins(ui, logins, 'password checked by the page');
  await ui.close();
  ui = null;

  pageServer = await holdPageServer();
  stack = await startSecuredStack({ projectId: SECURED_PROJECT, firestoreHost: emu.host, env: { ALLOWED_ORIGINS: pageServer.url } });
  ui = await launchPage({ server: pageServer, config: { page: stack.page, firebase: stack.firebase } });
  const secured = await timeLogins(ui, logins, 'secured');
  for (const [label] of logins) {
    console.log(`secured / page-checked login, median ratio (${label}): ${(median(secured[label]) / median(plain[label])).toFixed(2)} (goal: 1.3 or less, secured median under 1000 ms)`);
  }
} finally {
  await ui?.close();
  await stack?.stop();
  await pageServer?.close();
  await emu.stop();
}
