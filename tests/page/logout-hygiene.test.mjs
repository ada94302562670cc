// What the next user meets after a logout, in Chromium, signed in the secured mode: no typed
// search text of the last user, no late answer of the last session over the login card, gated
// controls that follow a user without a clinic, and a login that a logout overtook.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pressModalButton, isModalOpen, readModal, isShown, textOf } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';

const PROJECT = 'demo-session-logout-hygiene';
const PW = 'pw-logout-1';
// Short, so that a write the store never answers fails within the test; long enough for a
// sign-in through the clinic access service (argon2id on the service) on a busy machine.
const WRITE_LIMIT_MS = 5000;
let secured;
let ui;

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  const hash = await fastHash(PW);
  const user = (id, clinicId, role) => [`users/${id}`, {
    email: `${id}@hygiene.test`, passwordHash: hash, role, name: id, ...(clinicId ? { clinicId } : {}),
  }];
  const patient = (id, clinicId, name, t) => [`patients/${id}`, {
    clinicId, name, notes: '', enabled: true, createdAtMs: t, updatedAtMs: t,
  }];
  await secured.seed([
    ['clinics/cA', { name: 'Clinic A' }],
    ['clinics/cB', { name: 'Clinic B' }],
    user('admin', 'cA', 'Clinic Admin'),
    user('doc', 'cB', 'Doctor'),
    user('nurse', '', 'Staff'),
    patient('a1', 'cA', 'Ann Archer', 2),
    patient('a2', 'cA', 'Ben Baker', 1),
    patient('b1', 'cB', 'Cal Cole', 2),
    patient('b2', 'cB', 'Dee Dunn', 1),
  ]);
  ui = await secured.openPage({
    config: { page: { STORE_WRITE_TIMEOUT_MS: String(WRITE_LIMIT_MS) } },
    // start_backend answers at once, unless a test holds it (window.__holdStart) to keep a login running.
    bridge: {
      handlers: {
        start_backend: `() => (window.__holdStart
          ? new Promise((ok, fail) => { window.__releaseStart = (outcome) => (outcome === 'fails' ? fail(new Error('Backend did not start')) : ok(null)); })
          : null)`,
      },
    },
  });
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const page = () => ui.page;

async function loginAs(id) {
  const r = await submitLogin(page(), `${id}@hygiene.test`, PW);
  assert.equal(r.signedIn, true, `${id} signs in (${JSON.stringify(r.modal)})`);
}

async function logout() {
  await page().click('#logoutBtn');
  await pressModalButton(page(), 'Logout');
  await page().waitForSelector('#authScreen:not(.hidden)');
}

// The login card as the next user finds it.
const loginCard = () => page().evaluate(() => ({
  email: document.getElementById('loginEmail').value,
  password: document.getElementById('loginPassword').value,
  buttonsDisabled: ['loginSubmitBtn', 'forgotPasswordBtn'].map((id) => document.getElementById(id).disabled),
  status: document.getElementById('statusText').textContent,
  dot: document.getElementById('statusDot').className,
}));
const CLEAN_CARD = { email: '', password: '', buttonsDisabled: [false, false], status: 'Please log in to continue', dot: 'dot amber' };

const visiblePatientRows = () => page().$$eval('#patientsList .patient-row:not(.hidden)', (rows) => rows.length);

test('typed search and filter text is gone after a logout; the next user sees all their patients', async () => {
  await reboot(page(), ui.baseUrl);
  await loginAs('admin');
  // Each field typed into where the user would type it: [how to get there, field, text].
  const typed = [
    ['#patientsBtn', 'patientSearch', 'Ann'],
    ['#backFromPatientsBtn', null, null],
    ['#patientPickerBtn', 'patientPickerSearch', 'Ben'],
    ['#settingsBtn', 'teamSearchInput', 'admin'],
    ['#settingsTabPermissions', 'addRoleInput', 'Half typed role'],
    ['#settingsTabReplacements', 'replacementsSearchInput', 'bp'],
  ];
  for (const [click, field, text] of typed) {
    await page().click(click);
    if (field) await page().fill(`#${field}`, text);
    if (field === 'patientSearch') assert.equal(await visiblePatientRows(), 1, 'the search hides a patient');
  }
  // The last status of the session stays with it.
  assert.notEqual(await textOf(page(), 'statusText'), CLEAN_CARD.status);
  await logout();
  assert.deepEqual(await loginCard(), CLEAN_CARD);

  const fields = typed.filter(([, field]) => field).map(([, field]) => field);
  const values = await page().evaluate((ids) => ids.map((id) => document.getElementById(id).value), fields);
  assert.deepEqual(values, fields.map(() => ''), fields.join(', '));

  await loginAs('doc');
  await page().click('#patientsBtn');
  assert.equal(await page().inputValue('#patientSearch'), '');
  assert.equal(await visiblePatientRows(), 2, 'nothing of the last search hides a patient');
  await logout();
});

test('a permissions save still under way at logout leaves nothing over the login card', async () => {
  await reboot(page(), ui.baseUrl);
  await loginAs('admin');
  await page().click('#settingsBtn');
  await page().click('#settingsTabPermissions');
  await page().waitForFunction(() => document.getElementById('permissionsStatusText').textContent === 'Synced');
  await page().fill('#addRoleInput', 'Late Role');
  await page().click('#addRoleBtn');

  // The store never hears of the write until the logout is over.
  const held = [];
  const WRITES = /google\.firestore\.v1\.Firestore\/Write\//;
  await page().route(WRITES, (route) => { held.push(route); });
  try {
    await page().click('#permissionsSaveBtn');
    await page().waitForFunction(() => document.getElementById('permissionsStatusText').textContent === 'Saving…');
    // Logout waits for the write within its limit; still signed in, the save reports its end
    // meanwhile, then the user logs out without it.
    await page().click('#logoutBtn');
    await pressModalButton(page(), 'Logout');
    for (let m = await readModal(page(), { timeout: 2 * WRITE_LIMIT_MS }); m.title !== 'Changes not stored'; m = await readModal(page())) {
      await pressModalButton(page());
    }
    await pressModalButton(page(), 'Log out anyway');
    await page().waitForSelector('#authScreen:not(.hidden)');
    // Past the write's time limit: the save has ended by now, one way or the other.
    await page().waitForTimeout(WRITE_LIMIT_MS + 1500);
    assert.equal(await isModalOpen(page()), false, 'no "Saved" or "Save failed" over the login card');
    assert.equal(await textOf(page(), 'permissionsStatusText'), 'Not loaded');
    assert.equal(await isShown(page(), 'authScreen'), true);
    assert.deepEqual(await loginCard(), CLEAN_CARD);
  } finally {
    await page().unroute(WRITES);
    for (const r of held) await r.continue().catch(() => {});
  }
});

test('a user without a clinic id gets the gated controls of no permission', async () => {
  // A fresh page: no earlier logout has hidden anything yet.
  await reboot(page(), ui.baseUrl);
  await loginAs('nurse');
  const gated = await page().evaluate(() => ({
    settingsBtn: !document.getElementById('settingsBtn').classList.contains('hidden'),
    patientsBtn: !document.getElementById('patientsBtn').classList.contains('hidden'),
    saveEnabled: !document.getElementById('saveBtn').disabled,
    recordEnabled: !document.getElementById('recordBtn').disabled,
  }));
  assert.deepEqual(gated, { settingsBtn: false, patientsBtn: false, saveEnabled: false, recordEnabled: false });
  await logout();
});

test('a logout while the login is still running: the late login ends quietly, the card stays usable', async () => {
  for (const outcome of ['starts', 'fails']) {
    await reboot(page(), ui.baseUrl);
    await page().evaluate(() => { window.__holdStart = true; });
    await page().fill('#loginEmail', 'admin@hygiene.test');
    await page().fill('#loginPassword', PW);
    await page().click('#loginSubmitBtn');
    // Signed in and waiting for the speech backend: the last step of the login.
    await page().waitForFunction(() => typeof window.__releaseStart === 'function', null, { timeout: 30000 });
    assert.equal(await isShown(page(), 'userBar'), true, outcome);
    await logout();
    assert.deepEqual(await loginCard(), CLEAN_CARD, `${outcome}: the card is ready at once`);

    // The next user starts typing; then the old login's last step answers.
    await page().fill('#loginEmail', 'doc@hygiene.test');
    await page().evaluate((o) => { window.__holdStart = false; window.__releaseStart(o); }, outcome);
    await page().waitForTimeout(500);
    assert.equal(await isModalOpen(page()), false, `${outcome}: nothing of the late login is shown`);
    assert.equal(await isShown(page(), 'authScreen'), true, outcome);
    assert.equal(await isShown(page(), 'userBar'), false, outcome);
    assert.deepEqual(await loginCard(), { ...CLEAN_CARD, email: 'doc@hygiene.test' }, outcome);

    await page().fill('#loginPassword', PW);
    await page().click('#loginSubmitBtn');
    await page().waitForFunction(() => !document.getElementById('userBar').classList.contains('hidden')
      && !document.getElementById('loginSubmitBtn').disabled);
    assert.equal(await textOf(page(), 'userEmail'), 'doc', outcome);
    if (await isModalOpen(page())) assert.fail(`${outcome}: ${JSON.stringify(await readModal(page()))}`);
    await logout();
  }
});
