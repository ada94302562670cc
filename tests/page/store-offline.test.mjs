// The cloud store without a connection, in Chromium against a Firestore emulator that this file
// starts, stops mid-session and starts again on the same port: decisions never come from a
// cache, writes end within the store time limit, and a recording's document is kept on this
// computer until the store takes it, exactly once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, emulatorFirebaseConfig, readModal, pressModalButton, isModalOpen } from './support/harness.mjs';
import { startFirestoreEmulator, putDocs, listDocs } from '../support/firestore-emulator.mjs';
import { fastHash, submitLogin, localStorageSnapshot, reboot } from '../support/session-page.mjs';

const PROJECT = 'demo-store-offline';
const PW = 'pw-offline-1';
const LIMIT_MS = 1500;
const ACTIVE_KEY = 'tarn_active_patient_clinic_v1_c1';
const OUTBOX_C1 = 'tarn_recording_outbox_v1_c1_admin1';
const ALL = ['canManageUsers', 'canManagePatients', 'canRecord', 'canPlayRecordings', 'canExport', 'canUseReplacements', 'canViewSettings'];
const everything = Object.fromEntries(ALL.map((k) => [k, true]));
let emu;
let port;
let ui;

// The emulator keeps nothing across a restart, so each start seeds the same documents.
async function seed() {
  const hash = await fastHash(PW);
  await putDocs(emu.host, PROJECT, [
    ['clinics/c1', { name: 'Clinic One' }],
    ['clinics/c2', { name: 'Clinic Two' }],
    ['clinic_permissions/c1', {
      clinicId: 'c1', roles: ['Clinic Admin', 'Doctor', 'Locum'], permissions: ALL.map((key) => ({ key, label: key })),
      matrix: { Doctor: everything, Locum: everything },
    }],
    ['users/admin1', { email: 'admin@c1.test', passwordHash: hash, clinicId: 'c1', role: 'Clinic Admin', name: 'Ada Admin' }],
    ['users/doc2', { email: 'doc@c2.test', passwordHash: hash, clinicId: 'c2', role: 'Clinic Admin', name: 'Dan Doc' }],
    ['patients/p1', { clinicId: 'c1', name: 'Ann Lee', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 2 }],
  ]);
}

async function startStore() {
  emu = await startFirestoreEmulator({ own: true, port });
  port = Number(emu.host.split(':')[1]);
  await seed();
}
const stopStore = () => emu.stop();

before(async () => {
  await startStore();
  ui = await launchPage({
    hooks: true,
    config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT), page: { STORE_WRITE_TIMEOUT_MS: String(LIMIT_MS) } },
    storage: { [ACTIVE_KEY]: 'p1' },
  });
});
after(async () => {
  await ui?.close();
  await emu?.stop();
});

// After a restart the client reconnects with a back-off; the user simply tries again.
async function signIn(email) {
  let last;
  for (let i = 0; i < 15; i++) {
    last = await submitLogin(ui.page, email, PW);
    if (last.signedIn) break;
    await pressModalButton(ui.page);
    await new Promise((r) => setTimeout(r, 1000));
  }
  assert.equal(last.signedIn, true, `signed in as ${email}: ${JSON.stringify(last.modal)}`);
  // Let the login sequence finish (it ends with the backend start).
  await ui.page.waitForFunction(() => !document.getElementById('loginSubmitBtn').disabled);
}

async function logout() {
  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Logout');
  await ui.page.waitForSelector('#userBar.hidden', { state: 'attached' });
}

// Waits for a dialog with this title (dismissing none), reads and closes it.
async function closeDialog(title, timeout = 20000) {
  await ui.page.waitForFunction((t) => !document.getElementById('modalOverlay').classList.contains('hidden')
    && document.getElementById('modalTitle').textContent === t, title, { timeout });
  const m = await readModal(ui.page);
  await pressModalButton(ui.page);
  return m;
}

const recordingFiles = (name) => ({
  type: 'recording_files', mixed_path: `/home/ada/${name}/mixed.wav`, system_path: '', mic_path: '', duration_seconds: 12,
});
const emitMessage = (msg) => ui.page.evaluate((m) => window.__bridgeStub.emit('python-message', m), msg);
const recordingsOf = async (dir) => (await listDocs(emu.host, PROJECT, 'recordings')).filter((d) => d.data.mixedPath.includes(`/${dir}/`));
const outbox = async (key = OUTBOX_C1) => JSON.parse((await localStorageSnapshot(ui.page))[key] ?? '[]');

test('a login while the store is out of reach reports the store, never a wrong password', async () => {
  await stopStore();
  const r = await submitLogin(ui.page, 'admin@c1.test', PW);
  assert.equal(r.signedIn, false);
  assert.equal(r.modal.title, 'Login failed');
  assert.notEqual(r.modal.message, 'Invalid email or password.');
  assert.match(r.modal.message, /^Login failed: .*(offline|server|did not answer within 1\.5 s)/);
  assert.doesNotMatch(r.modal.message, /local cache|source to "server"/, 'no hint about a cache the page never reads');
  await pressModalButton(ui.page);
  await startStore();
  await signIn('admin@c1.test');
});

test('with the store gone: saves and the role-in-use check end in a clear error within the limit', async () => {
  await stopStore();
  const page = ui.page;
  const cases = [
    {
      what: 'patient save',
      act: async () => {
        await page.click('#patientsBtn');
        await page.fill('#patientFullName', 'Offline Olga');
        await page.click('#patientSaveBtn');
      },
      title: 'Save failed',
      message: /^The cloud store did not answer within 1\.5 s\. .*may still be stored once the connection returns\.$/,
    },
    {
      what: 'permission save',
      act: async () => {
        await page.click('#settingsBtn');
        // The Settings screen opens on the team list, whose load fails the same way.
        assert.match((await closeDialog('Team load failed', 15000)).message, /did not answer within 1\.5 s|offline|server/);
        await page.click('#settingsTabPermissions');
        await page.waitForFunction(() => document.getElementById('permissionsStatusText').textContent !== 'Loading…');
        await page.locator('#permissionsMatrix input[data-role="Doctor"][data-perm="canExport"]').click();
        await page.click('#permissionsSaveBtn');
      },
      title: 'Save failed',
      message: /^The cloud store did not answer within 1\.5 s\. .*may still be stored once the connection returns\.$/,
      after: async () => assert.equal(await page.evaluate(() => document.getElementById('permissionsStatusText').textContent), 'Save failed'),
    },
    {
      what: 'role-in-use check',
      act: async () => {
        await page.selectOption('#deleteRoleSelect', 'Locum');
        await page.click('#deleteRoleBtn');
      },
      title: 'Delete failed',
      message: /offline|server|did not answer within 1\.5 s/,
      after: async () => assert.ok(await page.evaluate(() => [...document.getElementById('deleteRoleSelect').options].some((o) => o.value === 'Locum')),
        'the role is not removed on an unchecked answer'),
    },
  ];
  for (const c of cases) {
    await c.act();
    // It ends (the wait is generous; the message shows which limit ended it).
    const m = await closeDialog(c.title, 15000);
    assert.match(m.message, c.message, c.what);
    if (c.after) await c.after();
  }
  await page.click('#backToDashboardBtn');
});

test('a recording reported offline is kept with its transcript, then stored once the store is back, exactly once', async () => {
  await emitMessage(recordingFiles('rec_kept'));
  const turns = [{ start_seconds: 0, end_seconds: 2, speaker: 'patient', original: 'Said while offline.', medical: '' }];
  await emitMessage({ type: 'transcription_done', original: 'Said', medical: 'Said', segments: turns });
  const m = await closeDialog('Recording not saved');
  assert.equal(m.icon, '⚠');
  assert.equal(m.message, 'Failed to save recording metadata to Firestore: The cloud store did not answer within 1.5 s.\n\n'
    + 'The recording\'s details are kept on this computer and will be stored when the connection to the cloud store returns.');
  // Its transcript's write runs out of time as well and waits behind it.
  let kept = await outbox();
  for (let i = 0; i < 100 && kept.length < 2; i++) kept = await new Promise((r) => setTimeout(r, 100)).then(() => outbox());
  assert.deepEqual(kept.map((e) => [e.collection, e.id]), [['recordings', kept[0].id], ['recording_transcripts', kept[0].id]]);
  assert.equal(kept[0].data.mixedPath, '/home/ada/rec_kept/mixed.wav');
  assert.equal(kept[0].data.clinicId, 'c1');
  assert.deepEqual(kept[1].data.segments, [{ start: 0, end: 2, speaker: 'patient', original: 'Said while offline.' }]);

  await startStore();
  // The client delivers its queued write itself; the platform's "online" notice also retries.
  await ui.page.evaluate(() => window.dispatchEvent(new Event('online')));
  const done = await closeDialog('Recording stored', 90000);
  assert.match(done.message, /^A recording kept on this computer .* has now been stored\.$/);
  // Its transcript follows without a word of its own.
  for (let i = 0; i < 100 && (await outbox()).length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(await outbox(), []);
  assert.equal((await localStorageSnapshot(ui.page))[OUTBOX_C1], undefined, 'an empty outbox leaves no key');
  const docs = await recordingsOf('rec_kept');
  assert.equal(docs.length, 1);
  assert.equal(docs[0].id, kept[0].id, 'stored under the id fixed when it was kept');
  assert.deepEqual(docs[0].data, kept[0].data);
  const transcript = await listDocs(emu.host, PROJECT, 'recording_transcripts');
  assert.deepEqual(transcript.map((d) => [d.id, d.data.recordingId, d.data.segments.length]), [[kept[0].id, kept[0].id, 1]]);
  // Nothing else is written again for it.
  await ui.page.evaluate(() => window.dispatchEvent(new Event('online')));
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal((await recordingsOf('rec_kept')).length, 1);
  assert.equal(await isModalOpen(ui.page), false);
});

test('a new patient whose save timed out is one patient after the user saves again', async () => {
  // The store is back; the form still holds the patient whose save failed above, and the
  // client may still deliver that first write.
  const page = ui.page;
  await page.click('#patientsBtn');
  assert.equal(await page.inputValue('#patientFullName'), 'Offline Olga');
  for (let i = 0; i < 15; i++) {
    await page.click('#patientSaveBtn');
    await page.waitForFunction(() => !document.getElementById('patientSaveBtn').disabled);
    if (!(await isModalOpen(page))) break;
    await pressModalButton(page);
    await new Promise((r) => setTimeout(r, 1000));
  }
  assert.equal(await page.inputValue('#patientFullName'), '', 'saved: the form is back to a new patient');
  await new Promise((r) => setTimeout(r, 1500));
  const olgas = (await listDocs(emu.host, PROJECT, 'patients')).filter((d) => d.data.name === 'Offline Olga');
  assert.equal(olgas.length, 1);
  await page.click('#backFromPatientsBtn');
});

test('with the store gone mid-session: a patients load fails and keeps the stored active patient', async () => {
  assert.equal((await localStorageSnapshot(ui.page))[ACTIVE_KEY], 'p1');
  await stopStore();
  await ui.page.evaluate(() => { window.__pageHooks.patients.loadPatientsForClinic('c1'); });
  const m = await closeDialog('Patients load failed');
  assert.match(m.message, /offline|server|did not answer/);
  assert.equal((await localStorageSnapshot(ui.page))[ACTIVE_KEY], 'p1', 'the stored choice survives a failed load');
  await startStore();
});

test('a kept recording waits through a logout and another clinic, and is stored at its own user\'s login', async () => {
  await logout();
  await signIn('admin@c1.test');
  await stopStore();
  await emitMessage(recordingFiles('rec_later'));
  await closeDialog('Recording not saved');
  assert.equal((await outbox()).length, 1);
  // Its write is still on its way: logout waits, then the user logs out without it.
  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Logout');
  assert.match((await readModal(ui.page, { timeout: 15000 })).title, /^Changes not stored$/);
  await pressModalButton(ui.page, 'Log out anyway');
  await ui.page.waitForSelector('#userBar.hidden', { state: 'attached' });

  await startStore();
  await signIn('doc@c2.test');
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await isModalOpen(ui.page), false, 'nothing stored or announced for another clinic\'s user');
  assert.equal((await recordingsOf('rec_later')).length, 0);
  assert.equal((await outbox()).length, 1);
  await logout();

  await signIn('admin@c1.test');
  const done = await closeDialog('Recording stored');
  assert.match(done.message, /has now been stored/);
  const docs = await recordingsOf('rec_later');
  assert.equal(docs.length, 1);
  assert.equal(docs[0].data.clinicId, 'c1');
  assert.equal(docs[0].data.patientId, 'p1');
  assert.deepEqual(await outbox(), []);
});

test('a recording whose write is cut short by closing the app is stored at the next login', async () => {
  await stopStore();
  await emitMessage(recordingFiles('rec_closed'));
  // Closed before the write could end: the document is already on this computer.
  await ui.page.waitForFunction((k) => (localStorage.getItem(k) || '').includes('rec_closed'), OUTBOX_C1);
  await reboot(ui.page, ui.baseUrl);
  assert.equal((await outbox()).length, 1);
  await startStore();
  await signIn('admin@c1.test');
  await closeDialog('Recording stored');
  assert.equal((await recordingsOf('rec_closed')).length, 1);
  assert.deepEqual(await outbox(), []);
});

test('what an earlier session kept is stored when the connectivity probe finds the internet again', async () => {
  const id = '1700000000000_7';
  const data = {
    clinicId: 'c1', patientId: 'p1', createdAtMs: 1_700_000_000_000, durationSeconds: 3, mixedPath: '/home/ada/rec_probe/mixed.wav',
    systemPath: '', micPath: '', mixedFileName: 'mixed.wav', systemFileName: '', micFileName: '', source: 'system+mic',
  };
  await ui.page.evaluate(([k, v]) => localStorage.setItem(k, v), [OUTBOX_C1, JSON.stringify([{ id, data, queuedAtMs: 1 }])]);
  await ui.page.evaluate(async () => {
    const c = window.__pageHooks.connectivity;
    c.setInternetReachable(false);
    await c.probeInternetConnection();
  });
  await closeDialog('Recording stored');
  const docs = await recordingsOf('rec_probe');
  assert.deepEqual(docs.map((d) => [d.id, d.data]), [[id, data]]);
  assert.deepEqual(await outbox(), []);
});
