// Writes that ran out of time or were refused, in Chromium against the Firestore emulator with
// the page's requests to the store cut off and let through again: a report saved again is one
// report, a kept recording the store refuses is set aside once, and logout waits for what is
// still on its way.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, emulatorFirebaseConfig, readModal, pressModalButton, isModalOpen } from './support/harness.mjs';
import { startFirestoreEmulator, putDoc, getDoc, listDocs, clearProject, setRules } from '../support/firestore-emulator.mjs';
import { fastHash, localStorageSnapshot, reboot, submitLogin } from '../support/session-page.mjs';
import { startOpenAiDouble, success } from '../support/openai-double.mjs';
import { answer, fillPanes, pressSave, waitForSaveIdle } from './support/save-flow-page.mjs';

const PROJECT = 'demo-store-retries';
const PW = 'pw-retries-1';
const LIMIT_MS = 4000;
const OPEN_RULES = "rules_version = '2';\nservice cloud.firestore { match /databases/{db}/documents { match /{path=**} { allow read, write: if true; } } }";
let emu;
let ai;
let ui;

before(async () => {
  emu = await startFirestoreEmulator();
  ai = await startOpenAiDouble();
  const h = emu.host;
  await clearProject(h, PROJECT);
  await setRules(h, PROJECT, OPEN_RULES);
  await putDoc(h, PROJECT, 'clinics/c1', { name: 'Clinic One' });
  await putDoc(h, PROJECT, 'users/admin1', {
    email: 'admin@c1.test', clinicId: 'c1', role: 'Clinic Admin', name: 'Ada Admin', passwordHash: await fastHash(PW),
  });
  await putDoc(h, PROJECT, 'patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  await putDoc(h, PROJECT, 'report_prompts/c1_soap_note', {
    clinicId: 'c1', key: 'soap_note', label: 'SOAP note', formatTemplateText: 'SUBJECTIVE\nPLAN', enabled: true, version: 1,
  });
  await putDoc(h, PROJECT, 'api_key/main', { cnfj_xxd: 'sk-proj-TESTKEY0123456789abcdWXYZ' });
  ui = await launchPage({
    config: {
      firebase: emulatorFirebaseConfig(h, PROJECT),
      page: { OPENAI_BASE_URL: ai.url, STORE_WRITE_TIMEOUT_MS: String(LIMIT_MS), OPENAI_STREAM: 'off' },
    },
  });
});
after(async () => {
  await ui?.close();
  await ai?.close();
  await emu?.stop();
});

// The page's requests to the store (or only its stream of writes) fail as if the connection were
// gone, until let through again; then the platform's "online" notice has the client reconnect at once.
const storeAddress = () => `http://${emu.host}/**`;
const WRITES = '**/google.firestore.v1.Firestore/Write/**';
let cut = null;
async function cutStore(address = storeAddress()) {
  cut = address;
  await ui.page.route(address, (route) => route.abort('internetdisconnected'));
}
async function restoreStore() {
  if (cut) await ui.page.unroute(cut);
  cut = null;
  await ui.page.evaluate(() => window.dispatchEvent(new Event('online')));
}

beforeEach(async () => {
  if (!ui) return;
  if (cut) await ui.page.unroute(cut).catch(() => {});
  cut = null;
  await setRules(emu.host, PROJECT, OPEN_RULES);
});

async function login({ storage = {} } = {}) {
  await ui.page.evaluate((entries) => {
    localStorage.clear();
    localStorage.setItem('tarn_active_patient_clinic_v1_c1', 'p1');
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  await reboot(ui.page, ui.baseUrl);
  // The first request of a run may find the emulator still warming up; the user tries again.
  let r;
  for (let i = 0; i < 3; i++) {
    r = await submitLogin(ui.page, 'admin@c1.test', PW);
    if (r.signedIn) break;
    await pressModalButton(ui.page);
  }
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  return r;
}

// Waits for a dialog with this title, reads it and presses its first button.
async function closeDialog(title, timeout = 30000) {
  await ui.page.waitForFunction((t) => !document.getElementById('modalOverlay').classList.contains('hidden')
    && document.getElementById('modalTitle').textContent === t, title, { timeout });
  const m = await readModal(ui.page);
  await pressModalButton(ui.page);
  return m;
}

const noDialogFor = async (ms) => {
  await new Promise((r) => setTimeout(r, ms));
  return !(await isModalOpen(ui.page));
};

async function logoutPressed() {
  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Logout');
}

test('a report whose write timed out, saved again, is one report with its usage added once', async () => {
  await login();
  const visit = { original: 'My head hurts.', medical: 'Cephalgia, two days.' };
  const asked = ai.requests.length;
  ai.next(success({ content: 'RETRIED REPORT', usage: { prompt_tokens: 40, completion_tokens: 20, total_tokens: 60 } }));
  // Reads still get through (the formats, the key); writes do not.
  await cutStore(WRITES);
  await fillPanes(ui.page, visit);
  assert.equal((await pressSave(ui.page)).title, 'Select report type');
  let m = await answer(ui.page, 'SOAP note');
  assert.equal(m.title, 'Cloud save failed');
  assert.match(m.message, /did not answer within 4 s\. .*may still be stored once the connection returns\.$/);
  assert.equal((await answer(ui.page, 'OK')).title, 'Export report');
  await pressModalButton(ui.page, 'Cancel');
  await waitForSaveIdle(ui.page);
  assert.equal(ai.requests.length, asked + 1);

  // The user tries again with the same visit: the same report, not a new generation.
  await fillPanes(ui.page, visit);
  await pressSave(ui.page);
  m = await answer(ui.page, 'SOAP note');
  assert.equal(m.title, 'Cloud save failed');
  await pressModalButton(ui.page);
  await pressModalButton(ui.page, 'Cancel');
  await waitForSaveIdle(ui.page);
  assert.equal(ai.requests.length, asked + 1, 'the service was asked once');

  await restoreStore();
  m = await closeDialog('Report stored', 60000);
  assert.equal(m.message, 'A report that could not be stored earlier has now been stored.');
  assert.ok(await noDialogFor(1500));
  const reports = (await listDocs(emu.host, PROJECT, 'reports')).filter((d) => d.data.patientId === 'p1');
  assert.deepEqual(reports.map((d) => d.data.generatedText), ['RETRIED REPORT']);
  const clinic = await getDoc(emu.host, PROJECT, 'clinic_api_usage/c1');
  const user = await getDoc(emu.host, PROJECT, 'user_api_usage/c1_admin1');
  for (const totals of [clinic, user]) {
    assert.deepEqual([totals?.reportCount, totals?.totalPromptTokens, totals?.totalCompletionTokens, totals?.totalTokens], [1, 40, 20, 60]);
  }
});

test('a kept recording the store refuses is reported once and set aside, never sent again', async () => {
  await setRules(emu.host, PROJECT, `rules_version = '2';
service cloud.firestore { match /databases/{db}/documents {
  match /{coll}/{id} { allow read: if true; allow write: if coll != 'recordings'; }
} }`);
  const id = '1700000000000_42';
  const data = {
    clinicId: 'c1', patientId: 'p1', createdAtMs: 1_700_000_000_000, durationSeconds: 7, mixedPath: '/home/ada/rec_refused/mixed.wav',
    systemPath: '', micPath: '', mixedFileName: 'mixed.wav', systemFileName: '', micFileName: '', source: 'system+mic',
  };
  await login({ storage: { tarn_recording_outbox_v1_c1_admin1: JSON.stringify([{ id, data, queuedAtMs: 5 }]) } });
  const m = await closeDialog('Recording set aside');
  assert.equal(m.icon, '⚠');
  assert.match(m.message, /^The cloud store refused the details of a recording kept on this computer: .*(PERMISSION_DENIED|permission)/is);
  assert.ok(m.message.endsWith('They are set aside on this computer and will not be sent again. '
    + 'The audio file is still on disk: /home/ada/rec_refused/mixed.wav'), m.message);
  const kept = await localStorageSnapshot(ui.page);
  assert.equal(kept.tarn_recording_outbox_v1_c1_admin1, undefined, 'no longer waiting to be sent');
  const aside = JSON.parse(kept.tarn_recording_set_aside_v1_c1_admin1);
  assert.deepEqual(aside.map((e) => [e.id, e.data]), [[id, data]]);
  assert.match(aside[0].reason, /permission/i);

  // Every later chance to send kept recordings passes it by, silently: the "online" notice,
  // a confirmed write, the next login.
  await ui.page.evaluate(() => window.dispatchEvent(new Event('online')));
  assert.ok(await noDialogFor(1500));
  await reboot(ui.page, ui.baseUrl);
  assert.equal((await submitLogin(ui.page, 'admin@c1.test', PW)).modal, null);
  assert.ok(await noDialogFor(1500));
  assert.equal((await listDocs(emu.host, PROJECT, 'recordings')).length, 0);
});

test('logout waits for a write still on its way, says so, and lets it land before the client ends', async () => {
  await login();
  const page = ui.page;
  const savePatient = async (name) => {
    await page.click('#patientsBtn');
    await page.fill('#patientFullName', name);
    await page.click('#patientSaveBtn');
    const m = await closeDialog('Save failed');
    assert.match(m.message, /may still be stored once the connection returns\.$/);
    await page.click('#backFromPatientsBtn');
  };
  const patientNamed = async (name) => (await listDocs(emu.host, PROJECT, 'patients')).filter((d) => d.data.name === name);

  // Still not stored when the wait ends: the user decides, and may stay signed in.
  await cutStore();
  await savePatient('Pending Paula');
  await logoutPressed();
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Storing 1 change before logout…');
  const m = await readModal(page, { timeout: LIMIT_MS + 10000 });
  assert.deepEqual([m.title, m.message, m.buttons.map((b) => b.label)], ['Changes not stored',
    '1 change has not reached the cloud store within 4 s. Logging out now drops them (kept recordings excepted). '
    + 'Stay signed in and they are stored once the connection returns.', ['Stay signed in', 'Log out anyway']]);
  await pressModalButton(page, 'Stay signed in');
  assert.equal(await page.evaluate(() => document.getElementById('userBar').classList.contains('hidden')), false, 'still signed in');

  // The connection returns during the wait: the write lands, then the session ends.
  await logoutPressed();
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Storing 1 change before logout…');
  assert.equal(await page.evaluate(() => document.getElementById('userBar').classList.contains('hidden')), false);
  await restoreStore();
  await page.waitForSelector('#userBar.hidden', { state: 'attached', timeout: LIMIT_MS + 5000 });
  assert.equal((await patientNamed('Pending Paula')).length, 1);
  assert.equal(await isModalOpen(page), false);
});
