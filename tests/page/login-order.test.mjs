// The login's later steps run in their fixed order: the role-permission set and the clinic's
// patients are in place before the speech backend is started, and the login card stays busy
// until the sequence has ended.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, emulatorFirebaseConfig } from './support/harness.mjs';
import { startFirestoreEmulator, putDoc, clearProject } from '../support/firestore-emulator.mjs';
import { fastHash, submitLogin } from '../support/session-page.mjs';

const PROJECT = 'demo-login-order';
const PW = 'pw-order-1';
let emu;
let ui;

before(async () => {
  emu = await startFirestoreEmulator();
  const h = emu.host;
  await clearProject(h, PROJECT);
  await putDoc(h, PROJECT, 'clinics/c1', { name: 'Clinic One' });
  await putDoc(h, PROJECT, 'users/doc1', {
    email: 'doc@c1.test', passwordHash: await fastHash(PW), clinicId: 'c1', role: 'Doctor', name: 'Dee',
  });
  await putDoc(h, PROJECT, 'patients/p1', { clinicId: 'c1', name: 'Ann Lee', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 2 });
  await putDoc(h, PROJECT, 'patients/p2', { clinicId: 'c1', name: 'Ben Ode', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  ui = await launchPage({
    config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) },
    bridge: {
      handlers: {
        // What the page shows at the moment the backend is asked to start.
        start_backend: `() => {
          const options = [...document.getElementById('activePatientSelect').options].map((o) => o.textContent);
          window.__atBackendStart = {
            patientsButtonShown: !document.getElementById('patientsBtn').classList.contains('hidden'),
            patients: options.filter((t) => t === 'Ann Lee' || t === 'Ben Ode').sort(),
            loginBusy: document.getElementById('loginSubmitBtn').disabled,
            forgotBusy: document.getElementById('forgotPasswordBtn').disabled,
          };
          return null;
        }`,
      },
    },
  });
});
after(async () => {
  await ui?.close();
  await emu?.stop();
});

test('the permissions and the patients are loaded before the backend starts; the card is busy until the end', async () => {
  const r = await submitLogin(ui.page, 'doc@c1.test', PW);
  assert.equal(r.signedIn, true);
  assert.deepEqual(await ui.page.evaluate(() => window.__atBackendStart), {
    patientsButtonShown: true, patients: ['Ann Lee', 'Ben Ode'], loginBusy: true, forgotBusy: true,
  });
  assert.deepEqual(await ui.page.evaluate(() => ['loginSubmitBtn', 'forgotPasswordBtn'].map((id) => document.getElementById(id).disabled)),
    [false, false]);
});
