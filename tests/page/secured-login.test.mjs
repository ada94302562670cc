// The login card in the secured mode, in Chromium against the real servers: the Firestore emulator
// enforcing firestore.rules, the Auth emulator and the clinic access service. Sign-in, refusals,
// a service that cannot be reached or never answers, the sign-in kept in memory only, a password
// reset followed from the e-mail the service wrote, and this computer's device token, which keeps
// its sign-ins apart from guesses made elsewhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { holdPageServer, launchPage, dismissModal, readModal } from './support/harness.mjs';
import { freePort, getDoc, putDocs } from '../support/firestore-emulator.mjs';
import { startSecuredStack } from '../support/secured-stack.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { pollUntil } from '../support/process-output.mjs';

const projectId = `demo-page-secured-${process.pid}`;
const CLINIC = 'clinic-harbour';
const ADMIN = { doc: 'u-admin', email: 'ada@harbour.example', password: 'ada pass ', role: 'Clinic Admin', name: 'Dr Ada Stone' };
const AWAY = { doc: 'u-away', email: 'ben@harbour.example', password: 'ben-pass', role: 'Doctor', name: 'Dr Ben Away', status: 'Inactive ' };
const CARA = { doc: 'u-cara', email: 'cara@harbour.example', password: 'cara-pass', role: 'Doctor', name: 'Dr Cara Vale' };
// After the free failures each further one makes the next attempt wait this long at first.
const DELAY_MS = 4000;
const DEVICES_KEY = 'tarn_login_devices_v1';

let stack;
let ui;
let pageServer;
let mailDir;

before(async () => {
  mailDir = mkdtempSync(join(tmpdir(), 'orvane-mail-'));
  pageServer = await holdPageServer();
  stack = await startSecuredStack({ projectId, mailDir, env: { ALLOWED_ORIGINS: pageServer.url, LOGIN_DELAY_BASE_MS: String(DELAY_MS) } });
  const entries = [[`clinics/${CLINIC}`, { name: 'Harbour Clinic' }]];
  for (const u of [ADMIN, AWAY, CARA]) {
    entries.push([`users/${u.doc}`, { clinicId: CLINIC, email: u.email, name: u.name, role: u.role, ...(u.status ? { status: u.status } : {}) }]);
    entries.push([`user_credentials/${u.doc}`, { passwordHash: await fastHash(u.password) }]);
  }
  await putDocs(stack.firestoreHost, projectId, entries);
  ui = await launchPage({ server: pageServer, config: { page: stack.page, firebase: stack.firebase } });
});

after(async () => {
  await ui?.close();
  await stack?.stop();
  await pageServer?.close();
  if (mailDir) rmSync(mailDir, { recursive: true, force: true });
});

test('signs in through the service, loads the clinic through the rules, and keeps the sign-in in memory only', async () => {
  const r = await submitLogin(ui.page, ` ${ADMIN.email} `, ADMIN.password);
  assert.deepEqual(r, { signedIn: true, modal: null });
  assert.equal(await ui.page.textContent('#userEmail'), ADMIN.name);
  const cached = JSON.parse(await ui.page.evaluate(() => localStorage.getItem('tarn_session_clinic_v1')));
  assert.equal(cached.clinic.name, 'Harbour Clinic');
  // Nothing of the sign-in is written where the next user of this computer could find it.
  const kept = await ui.page.evaluate(async () => ({
    databases: (await indexedDB.databases()).map((d) => d.name),
    storage: [...Object.keys(localStorage), ...Object.keys(sessionStorage)].filter((k) => k.startsWith('firebase')),
  }));
  assert.equal(kept.databases.includes('firebaseLocalStorageDb'), false, kept.databases.join(', '));
  assert.deepEqual(kept.storage, []);
  await ui.page.click('#logoutBtn');
  await dismissModal(ui.page, 'Logout');
  await ui.page.waitForSelector('#authScreen:not(.hidden)');
});

test('refusals read as before: one message for a wrong password and an unknown e-mail; an inactive account', async () => {
  const cases = [
    [ADMIN.email, 'ada pass', { title: 'Login failed', message: 'Invalid email or password.' }],
    ['nobody@harbour.example', ADMIN.password, { title: 'Login failed', message: 'Invalid email or password.' }],
    [AWAY.email, AWAY.password, { title: 'Account inactive', message: 'Your account is inactive. Please contact your administrator.' }],
  ];
  for (const [email, password, expected] of cases) {
    await reboot(ui.page, ui.baseUrl);
    const r = await submitLogin(ui.page, email, password);
    assert.equal(r.signedIn, false, email);
    assert.deepEqual({ title: r.modal.title, message: r.modal.message }, expected, email);
  }
});

test('a service that cannot be reached, or never answers, fails the login with its reason', async () => {
  // Accepts connections and never answers.
  const silent = createServer(() => {});
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  const closed = await freePort();
  const cases = [
    [`http://127.0.0.1:${closed}`, /^Login failed: The clinic access service could not be reached \(.+\)\.$/],
    [`http://127.0.0.1:${silent.address().port}`, /^Login failed: The clinic access service did not answer within 1\.5 s\. Check the connection and try again\.$/],
  ];
  try {
    for (const [url, message] of cases) {
      const page = await launchPage({
        config: { page: { ...stack.page, CLINIC_ACCESS_URL: url, STORE_WRITE_TIMEOUT_MS: '1500' }, firebase: stack.firebase },
      });
      try {
        const r = await submitLogin(page.page, ADMIN.email, ADMIN.password);
        assert.equal(r.signedIn, false, url);
        assert.equal(r.modal.title, 'Login failed', url);
        assert.match(r.modal.message, message, url);
      } finally {
        await page.close();
      }
    }
  } finally {
    silent.close();
  }
});

test('a reset e-mail from the service leads to a new password that signs in', async () => {
  await reboot(ui.page, ui.baseUrl);
  await ui.page.fill('#loginEmail', ADMIN.email);
  await ui.page.click('#forgotPasswordBtn');
  assert.equal((await readModal(ui.page)).title, 'Check your email');
  await dismissModal(ui.page, 'OK');

  const mail = await pollUntil(() => readdirSync(mailDir).filter((f) => f.endsWith('.eml'))[0], { timeoutMs: 15_000 });
  const text = readFileSync(join(mailDir, mail), 'utf8').replace(/=\r?\n/g, '');
  const link = /orvane:\/\/app\/(#\/reset-password\?[^\s"<>]+)/.exec(text);
  assert.ok(link, text);
  // The link opens the app's page with the route and its parameters.
  await reboot(ui.page, ui.baseUrl, `/${link[1].replace(/&amp;/g, '&')}`);
  await ui.page.waitForSelector('#resetOverlay:not(.hidden)');
  assert.equal(await ui.page.inputValue('#resetEmail'), ADMIN.email);
  await ui.page.fill('#resetNewPassword', 'brand new pass');
  await ui.page.fill('#resetConfirmPassword', 'brand new pass');
  await ui.page.click('#resetSubmitBtn');
  const done = await readModal(ui.page);
  assert.deepEqual([done.title, done.message], ['Password updated', 'Your password was updated. You can now log in with your new password.']);
  await dismissModal(ui.page, 'OK');

  assert.equal((await submitLogin(ui.page, ADMIN.email, ADMIN.password)).modal.message, 'Invalid email or password.');
  await dismissModal(ui.page, 'OK');
  assert.deepEqual(await submitLogin(ui.page, ADMIN.email, 'brand new pass'), { signedIn: true, modal: null });
});

const sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const guess = (password) => fetch(`${stack.serviceUrl}/login`, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: CARA.email, password }),
}).then((r) => r.status);
const keptDevices = async () => JSON.parse(await ui.page.evaluate((k) => localStorage.getItem(k), DEVICES_KEY) || '[]');

test('the computer keeps its device token across a logout and signs in with it while guesses from elsewhere fill the address\'s lane', async () => {
  await reboot(ui.page, ui.baseUrl);
  assert.deepEqual(await submitLogin(ui.page, CARA.email, CARA.password), { signedIn: true, modal: null });
  const [, token] = (await keptDevices()).find(([address]) => address === CARA.email) || [];
  assert.match(token, /^[A-Za-z0-9_-]{43}$/);
  assert.equal((await getDoc(stack.firestoreHost, projectId, `login_devices/${sha256(token)}`)).uid, CARA.doc);
  await ui.page.click('#logoutBtn');
  await dismissModal(ui.page, 'Logout');
  await ui.page.waitForSelector('#authScreen:not(.hidden)');
  assert.deepEqual((await keptDevices()).find(([address]) => address === CARA.email), [CARA.email, token], 'kept after the logout');

  // Guesses from elsewhere: the free failures, then two more that take both places of the
  // address's shared lane, one waiting DELAY_MS, the other after it.
  for (let i = 0; i < 4; i++) assert.equal(await guess(`guess-${i}`), 401);
  const held = [guess('guess-4'), sleep(150).then(() => guess('guess-5'))];
  const lane = await pollUntil(() => getDoc(stack.firestoreHost, projectId, `login_throttle/${sha256(CARA.email)}`), {
    done: (d) => d && Array.isArray(d.inFlight) && d.inFlight.length === 2, timeoutMs: 10_000, intervalMs: 50,
  });
  assert.equal(lane.inFlight.length, 2);

  // Without the token (another computer): refused at once, with the service's reason.
  const saved = await ui.page.evaluate((k) => { const v = localStorage.getItem(k); localStorage.removeItem(k); return v; }, DEVICES_KEY);
  await reboot(ui.page, ui.baseUrl);
  const refused = await submitLogin(ui.page, CARA.email, CARA.password);
  assert.deepEqual([refused.signedIn, refused.modal.title, refused.modal.message], [false, 'Login failed',
    'Login failed: Too many sign-in attempts for this address at once. Please wait a few seconds and try again.']);
  await dismissModal(ui.page, 'OK');
  // With it: the computer's own lane, whatever waits in the shared one.
  await ui.page.evaluate(([k, v]) => localStorage.setItem(k, v), [DEVICES_KEY, saved]);
  await reboot(ui.page, ui.baseUrl);
  assert.deepEqual(await submitLogin(ui.page, CARA.email, CARA.password), { signedIn: true, modal: null });
  assert.deepEqual(await Promise.all(held), [401, 401], 'the guesses were still waiting their turn');
  await ui.page.click('#logoutBtn');
  await dismissModal(ui.page, 'Logout');
});
