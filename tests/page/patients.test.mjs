// Patients in Chromium, signed in the secured mode (the store's rules enforced): the Patients
// screen (list, form, active-patient choice, tabs), the dashboard picker, what survives a login,
// and logout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readModal, pressModalButton, isModalOpen, isShown, textOf } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { getDoc, listDocs } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin, localStorageSnapshot } from '../support/session-page.mjs';

const PROJECT = 'demo-records-patients';
const PW = 'pw-1234';
const KEY = (clinicId) => `tarn_active_patient_clinic_v1_${clinicId}`;
const T0 = 1_700_000_000_000;
let secured;
let ui;

const patient = (clinicId, name, notes, updatedAtMs, extra = {}) => ({
  clinicId, name, notes, enabled: true, createdAtMs: updatedAtMs, updatedAtMs, ...extra,
});

let hash;
const user = (id, clinicId, role, extra = {}) => [`users/${id}`, { email: `${id}@test.example`, passwordHash: hash, clinicId, role, name: id, ...extra }];

// Deactivated elsewhere: from then on the rules refuse the user every read and write.
const deactivate = (id, clinicId, role) => secured.seed([user(id, clinicId, role, { status: 'inactive' })]);

async function seed() {
  hash = await fastHash(PW);
  const entries = [
    user('newAdmin', 'cNew', 'Clinic Admin'),
    user('editDoc', 'cEdit', 'Doctor'),
    user('deactDoc', 'cDeact', 'Doctor'),
    user('goneDoc', 'cGone', 'Doctor'),
    user('searchDoc', 'cSearch', 'Staff'),
    user('markupDoc', 'cMarkup', 'Doctor'),
    user('reception', 'cNoPerm', 'Reception'),
    user('failDoc', 'cFail', 'Doctor'),
    user('roDoc', 'cReadOnly', 'Doctor'),
    user('manyDoc', 'cMany', 'Doctor'),
    ['patients/edit-ann', patient('cEdit', 'Ann Archer', 'MRN 100', T0 + 3)],
    ['patients/edit-ben', patient('cEdit', 'Ben Baker', 'left the practice', T0 + 2, { enabled: false })],
    ['patients/edit-cal', patient('cEdit', 'Cal Cole', '', T0 + 1)],
    ['patients/deact-dora', patient('cDeact', 'Dora Dunn', 'MRN 200', T0 + 2)],
    ['patients/deact-eli', patient('cDeact', 'Eli Eaton', '', T0 + 1)],
    ['patients/gone-fay', patient('cGone', 'Fay Ford', '', T0 + 2, { enabled: false })],
    ['patients/gone-gus', patient('cGone', 'Gus Gray', '', T0 + 1)],
    ['patients/search-1', patient('cSearch', 'Hana Hill', 'MRN 7788 · asthma', T0 + 3)],
    ['patients/search-2', patient('cSearch', 'Ivo Irwin', 'MRN 1234', T0 + 2)],
    ['patients/search-3', patient('cSearch', 'Jo Jones', 'old MRN 7788', T0 + 1, { enabled: false })],
    ['patients/markup-1', patient('cMarkup', '<img src=x onerror="window.__xss=1">Eve', '<b>bold</b> & <script>window.__xss=2</script>', T0 + 2)],
    ['patients/markup-2', patient('cMarkup', '', 'no name given', T0 + 1)],
    ['patients/noperm-1', patient('cNoPerm', 'Kim King', '', T0)],
    ['patients/fail-1', patient('cFail', 'Lee Lane', '', T0)],
    ['patients/ro-1', patient('cReadOnly', 'Max Moss', 'MRN 9', T0 + 2)],
    ['patients/ro-2', patient('cReadOnly', 'Ned Nash', '', T0 + 1)],
  ];
  // 502 patients: the two least recently updated fall outside the query's limit.
  for (let i = 0; i < 502; i++) entries.push([`patients/many-${i}`, patient('cMany', `Many ${String(i).padStart(3, '0')}`, '', T0 + 1000 - i)]);
  // A role without the patients permission.
  entries.push(['clinic_permissions/cNoPerm', {
    clinicId: 'cNoPerm', roles: ['Clinic Admin', 'Reception'],
    permissions: [{ key: 'canManagePatients', label: 'Manage patients' }, { key: 'canRecord', label: 'Record' }],
    matrix: { Reception: { canManagePatients: false, canRecord: true } },
  }]);
  await secured.seed(entries);
}

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await seed();
  // hooks: the screen operations, called as other parts of the page call them
  ui = await secured.openPage({ hooks: true });
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const page = () => ui.page;

// Signs in with a clean local storage plus the given keys.
async function loginAs(id, storage = {}) {
  await page().evaluate((s) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  await reboot(page(), ui.baseUrl);
  const r = await submitLogin(page(), `${id}@test.example`, PW);
  assert.equal(r.signedIn, true, `${id} signs in (${JSON.stringify(r.modal)})`);
  return r;
}

async function openPatients() {
  await page().click('#patientsBtn');
  assert.equal(await isShown(page(), 'patientsScreen'), true);
}

// What the Patients screen's list shows, row by row (rows the search hides do not count).
const rows = () => page().evaluate(() => [...document.querySelectorAll('#patientsList .patient-row:not(.hidden)')].map((r) => ({
  id: r.dataset.id,
  name: r.querySelector('.patient-row-name').textContent,
  notes: r.querySelector('.patient-row-notes')?.textContent ?? '',
  pills: [...r.querySelectorAll('.pill')].map((p) => p.textContent),
  buttons: [...r.querySelectorAll('button')].map((b) => b.textContent),
  editing: r.classList.contains('editing'),
})));
const rowNames = async () => (await rows()).map((r) => r.name);
const rowOf = async (name) => (await rows()).find((r) => r.name === name);

// The active-patient drop-down: its entries and the chosen one.
const choice = () => page().evaluate(() => {
  const s = document.getElementById('activePatientSelect');
  return { options: [...s.options].map((o) => o.textContent), value: s.value, chosen: s.options[s.selectedIndex]?.textContent };
});

// The dashboard side: picker label and hidden name field.
const dashboard = () => page().evaluate(() => ({
  label: document.getElementById('patientPickerLabel').textContent,
  name: document.getElementById('patientName').value,
}));

async function openPicker() {
  if (!(await isShown(page(), 'dashboardScreen'))) await page().click('#backFromPatientsBtn');
  if (!(await isShown(page(), 'patientPickerMenu'))) await page().click('#patientPickerBtn');
}
// The items shown: a search hides those that do not match.
const pickerItems = () => page().evaluate(() => [...document.querySelectorAll('#patientPickerList .picker-item:not(.hidden)')].map((b) => ({
  name: b.querySelector('.picker-item-name').textContent,
  notes: b.querySelector('.picker-item-notes')?.textContent ?? null,
  active: b.classList.contains('active'),
})));
const pickerText = () => page().evaluate(() => document.getElementById('patientPickerList').innerText.trim());

const form = () => page().evaluate(() => ({
  id: document.getElementById('patientEditId').value,
  name: document.getElementById('patientFullName').value,
  notes: document.getElementById('patientNotes').value,
  cancelShown: !document.getElementById('patientCancelEditBtn').classList.contains('hidden'),
}));

async function fillForm(name, notes = '') {
  await page().fill('#patientFullName', name);
  await page().fill('#patientNotes', notes);
}

// Presses a save button and waits until the save has ended (buttons enabled again).
async function pressSave(which = 'Save') {
  await page().click(which === 'Save' ? '#patientSaveBtn' : '#patientSaveSelectBtn');
  await page().waitForFunction(() => !document.getElementById('patientSaveBtn').disabled && !document.getElementById('patientSaveSelectBtn').disabled);
}

async function clickRowButton(name, label) {
  await page().locator('#patientsList .patient-row', { has: page().locator('.patient-row-name', { hasText: name }) })
    .locator('button', { hasText: label }).first().click();
}

async function expectModal(icon, title, message) {
  const m = await readModal(page());
  assert.deepEqual([m.icon, m.title, m.message], [icon, title, message]);
  await pressModalButton(page(), 'OK');
}

const storedActive = (clinicId) => page().evaluate((k) => localStorage.getItem(k), KEY(clinicId));
const clinicPatients = async (clinicId) => (await listDocs(secured.host, PROJECT, 'patients')).filter((d) => d.data.clinicId === clinicId);

test('a new clinic: the first patient becomes active by plain Save; later saves follow their button', async () => {
  await loginAs('newAdmin');
  assert.deepEqual(await dashboard(), { label: 'Select a patient…', name: '' });
  await openPatients();
  assert.equal(await isShown(page(), 'patientPanelDetails'), true);
  assert.equal(await page().evaluate(() => document.getElementById('patientTabDetails').classList.contains('active')), true);
  assert.equal(await isShown(page(), 'patientsEmpty'), true);
  assert.equal(await textOf(page(), 'patientsEmpty'), 'No patients yet. Add your first patient using the form on the right.');
  assert.deepEqual(await choice(), { options: ['No active patient'], value: '', chosen: 'No active patient' });
  assert.equal(await textOf(page(), 'settingsUserEmail'), 'newAdmin');
  assert.deepEqual(await page().evaluate(() => [patientFullName.placeholder, patientNotes.placeholder, patientSearch.placeholder]),
    ['e.g. John Doe', 'e.g. MRN, visit info, tags', 'Search patients…']);

  // An empty name is refused by the form itself; blanks only get the warning.
  await pressSave();
  assert.equal(await isModalOpen(page()), false);
  await fillForm('   ', 'x');
  await pressSave();
  await expectModal('⚠', 'Patient name required', 'Please enter the patient full name.');
  assert.equal((await clinicPatients('cNew')).length, 0);

  const before = Date.now();
  await fillForm('  Jane Doe ', '  MRN 111 ');
  await pressSave();
  const jane = await rowOf('Jane Doe');
  assert.deepEqual(jane.pills, ['Active', 'Selected']);
  assert.deepEqual(jane.buttons, ['Select', 'Edit', 'Deactivate']);
  assert.equal(jane.notes, 'MRN 111');
  assert.equal(await isShown(page(), 'patientsEmpty'), false);
  assert.deepEqual(await form(), { id: '', name: '', notes: '', cancelShown: false });
  assert.deepEqual(await dashboard(), { label: 'Jane Doe', name: 'Jane Doe' });
  assert.equal(await storedActive('cNew'), jane.id);
  assert.match(jane.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const stored = await getDoc(secured.host, PROJECT, `patients/${jane.id}`);
  assert.deepEqual(Object.keys(stored).sort(), ['clinicId', 'createdAt', 'createdAtMs', 'enabled', 'name', 'notes', 'updatedAt', 'updatedAtMs']);
  assert.deepEqual([stored.clinicId, stored.name, stored.notes, stored.enabled], ['cNew', 'Jane Doe', 'MRN 111', true]);
  assert.ok(stored.createdAtMs >= before - 60000 && stored.createdAtMs === stored.updatedAtMs);
  assert.ok(stored.createdAt instanceof Date && stored.updatedAt instanceof Date, 'server time stamps');

  // Plain Save while Jane is active leaves her active.
  await fillForm('Bob Stone');
  await pressSave();
  assert.deepEqual((await rowOf('Bob Stone')).pills, ['Active']);
  assert.deepEqual(await dashboard(), { label: 'Jane Doe', name: 'Jane Doe' });

  // "Save & select" makes the new patient active.
  await fillForm('Cara Vale', 'new');
  await pressSave('Save & select');
  assert.deepEqual((await rowOf('Cara Vale')).pills, ['Active', 'Selected']);
  assert.deepEqual((await rowOf('Jane Doe')).pills, ['Active']);
  assert.deepEqual(await dashboard(), { label: 'Cara Vale', name: 'Cara Vale' });
  assert.equal(await storedActive('cNew'), (await rowOf('Cara Vale')).id);
  assert.deepEqual(await rowNames(), ['Cara Vale', 'Bob Stone', 'Jane Doe'], 'newest first');
  assert.deepEqual(await choice().then((c) => [c.options, c.chosen]), [['No active patient', 'Bob Stone', 'Cara Vale', 'Jane Doe'], 'Cara Vale']);
  assert.deepEqual((await clinicPatients('cNew')).map((d) => d.data.name).sort(), ['Bob Stone', 'Cara Vale', 'Jane Doe']);
});

test('Edit: an enabled patient becomes active at once; a disabled one is loaded but never made active', async () => {
  await loginAs('editDoc', { [KEY('cEdit')]: 'edit-cal' });
  assert.deepEqual(await dashboard(), { label: 'Cal Cole', name: 'Cal Cole' }, 'stored choice restored');
  await openPatients();
  assert.deepEqual(await rowNames(), ['Ann Archer', 'Ben Baker', 'Cal Cole']);
  assert.deepEqual((await rowOf('Ben Baker')).pills, ['Inactive']);
  assert.deepEqual((await rowOf('Ben Baker')).buttons, ['Edit', 'Activate']);

  await clickRowButton('Ann Archer', 'Edit');
  assert.deepEqual(await form(), { id: 'edit-ann', name: 'Ann Archer', notes: 'MRN 100', cancelShown: true });
  assert.equal((await rowOf('Ann Archer')).editing, true);
  assert.deepEqual(await dashboard(), { label: 'Ann Archer', name: 'Ann Archer' });
  assert.equal(await storedActive('cEdit'), 'edit-ann');

  await clickRowButton('Ben Baker', 'Edit');
  assert.deepEqual(await form(), { id: 'edit-ben', name: 'Ben Baker', notes: 'left the practice', cancelShown: true });
  assert.deepEqual((await rows()).map((r) => r.editing), [false, true, false]);
  assert.deepEqual(await dashboard(), { label: 'Ann Archer', name: 'Ann Archer' }, 'disabled patient not made active');

  // Neither "Save & select" nor Save makes the disabled patient active.
  await fillForm('Ben Baker-Smith', '  moved away ');
  await pressSave('Save & select');
  let ben = await getDoc(secured.host, PROJECT, 'patients/edit-ben');
  assert.deepEqual([ben.name, ben.notes, ben.enabled, ben.clinicId, ben.createdAtMs], ['Ben Baker-Smith', 'moved away', false, 'cEdit', T0 + 2]);
  assert.ok(ben.updatedAtMs > T0 + 2 && ben.updatedAt instanceof Date);
  assert.deepEqual(await dashboard(), { label: 'Ann Archer', name: 'Ann Archer' });
  assert.deepEqual(await form(), { id: '', name: '', notes: '', cancelShown: false });
  assert.deepEqual(await rowNames(), ['Ben Baker-Smith', 'Ann Archer', 'Cal Cole'], 'the edit moved Ben to the top');
  await clickRowButton('Ben Baker-Smith', 'Edit');
  await pressSave();
  assert.deepEqual(await dashboard(), { label: 'Ann Archer', name: 'Ann Archer' });

  // Clicking the row itself edits it; Cancel edit leaves without saving.
  await page().click('#patientsList .patient-row[data-id="edit-cal"] .patient-row-name');
  assert.deepEqual(await form(), { id: 'edit-cal', name: 'Cal Cole', notes: '', cancelShown: true });
  assert.deepEqual(await dashboard(), { label: 'Cal Cole', name: 'Cal Cole' });
  await page().fill('#patientFullName', 'Not saved');
  await page().click('#patientCancelEditBtn');
  assert.deepEqual(await form(), { id: '', name: '', notes: '', cancelShown: false });
  assert.equal((await getDoc(secured.host, PROJECT, 'patients/edit-cal')).name, 'Cal Cole');
  assert.equal((await rows()).some((r) => r.editing), false);

  // An edit never creates a patient: the list still holds three.
  assert.equal((await rows()).length, 3);
});

test('deactivating the active patient clears it everywhere; activating brings it back to the choosers', async () => {
  await loginAs('deactDoc', { [KEY('cDeact')]: 'deact-dora' });
  await openPatients();
  assert.deepEqual((await rowOf('Dora Dunn')).pills, ['Active', 'Selected']);

  await clickRowButton('Dora Dunn', 'Deactivate');
  await page().waitForFunction(() => document.getElementById('patientPickerLabel').textContent === 'Select a patient…');
  const dora = await rowOf('Dora Dunn');
  assert.deepEqual(dora.pills, ['Inactive']);
  assert.deepEqual(dora.buttons, ['Edit', 'Activate']);
  assert.deepEqual(await dashboard(), { label: 'Select a patient…', name: '' });
  assert.deepEqual((await choice()).options, ['No active patient', 'Eli Eaton']);
  assert.equal(await storedActive('cDeact'), null, 'key removed');
  const stored = await getDoc(secured.host, PROJECT, 'patients/deact-dora');
  assert.deepEqual([stored.enabled, stored.clinicId, stored.name, stored.notes], [false, 'cDeact', 'Dora Dunn', 'MRN 200']);
  assert.ok(stored.updatedAtMs > T0 + 2 && stored.updatedAt instanceof Date);
  await openPicker();
  assert.deepEqual((await pickerItems()).map((i) => i.name), ['Eli Eaton']);

  await page().click('#patientsBtn');
  await clickRowButton('Dora Dunn', 'Activate');
  await page().waitForFunction(() => document.querySelector('#patientsList .patient-row[data-id="deact-dora"] .pill').textContent === 'Active');
  assert.deepEqual((await rowOf('Dora Dunn')).pills, ['Active'], 'active again, but not selected');
  assert.deepEqual((await choice()).options, ['No active patient', 'Dora Dunn', 'Eli Eaton']);
  assert.equal((await getDoc(secured.host, PROJECT, 'patients/deact-dora')).enabled, true);
  assert.deepEqual(await dashboard(), { label: 'Select a patient…', name: '' });

  // The drop-down and its Clear button choose and clear the active patient.
  await page().selectOption('#activePatientSelect', 'deact-eli');
  assert.deepEqual(await dashboard(), { label: 'Eli Eaton', name: 'Eli Eaton' });
  assert.deepEqual((await rowOf('Eli Eaton')).pills, ['Active', 'Selected']);
  await page().click('#clearActivePatientBtn');
  assert.deepEqual(await dashboard(), { label: 'Select a patient…', name: '' });
  assert.equal((await choice()).chosen, 'No active patient');
  assert.equal(await storedActive('cDeact'), null);
  await clickRowButton('Eli Eaton', 'Select');
  assert.deepEqual(await dashboard(), { label: 'Eli Eaton', name: 'Eli Eaton' });
  assert.equal(await storedActive('cDeact'), 'deact-eli');
});

test('a stored active patient deactivated on another computer is dropped at the next login', async () => {
  await loginAs('goneDoc', { [KEY('cGone')]: 'gone-fay' });
  assert.deepEqual(await dashboard(), { label: 'Select a patient…', name: '' });
  assert.equal(await storedActive('cGone'), null);
  // A stored id that names no patient at all goes the same way; a valid one is restored.
  await loginAs('goneDoc', { [KEY('cGone')]: 'no-such-patient' });
  assert.equal(await storedActive('cGone'), null);
  await loginAs('goneDoc', { [KEY('cGone')]: 'gone-gus' });
  assert.deepEqual(await dashboard(), { label: 'Gus Gray', name: 'Gus Gray' });
});

test('search finds a record number in the notes, in the list and in the picker', async () => {
  await loginAs('searchDoc');
  await openPatients();
  await page().fill('#patientSearch', '  mrn 7788 ');
  assert.deepEqual(await rowNames(), ['Hana Hill', 'Jo Jones'], 'inactive patients match in the list');
  await page().fill('#patientSearch', 'irwin');
  assert.deepEqual(await rowNames(), ['Ivo Irwin']);
  await page().fill('#patientSearch', 'zzz');
  assert.deepEqual(await rowNames(), []);
  assert.equal(await isShown(page(), 'patientsEmpty'), true);
  await page().fill('#patientSearch', '');
  assert.deepEqual(await rowNames(), ['Hana Hill', 'Ivo Irwin', 'Jo Jones']);
  assert.equal(await isShown(page(), 'patientsEmpty'), false);

  await openPicker();
  assert.equal(await page().evaluate(() => document.activeElement?.id), 'patientPickerSearch', 'search focused on opening');
  assert.deepEqual(await pickerItems(), [
    { name: 'Hana Hill', notes: 'MRN 7788 · asthma', active: false },
    { name: 'Ivo Irwin', notes: 'MRN 1234', active: false },
  ]);
  await page().fill('#patientPickerSearch', '7788');
  assert.deepEqual((await pickerItems()).map((i) => i.name), ['Hana Hill'], 'only enabled patients in the picker');
  await page().fill('#patientPickerSearch', 'nobody');
  assert.equal(await pickerText(), 'No active patients found.');
  await page().fill('#patientPickerSearch', 'MRN');
  await page().click('#patientPickerList .picker-item >> text=Ivo Irwin');
  assert.equal(await isShown(page(), 'patientPickerMenu'), false, 'choosing closes the menu');
  assert.deepEqual(await dashboard(), { label: 'Ivo Irwin', name: 'Ivo Irwin' });
  assert.equal(await storedActive('cSearch'), 'search-2');
  await page().click('#patientPickerBtn');
  assert.equal(await page().inputValue('#patientPickerSearch'), '', 'search cleared by the choice');
  assert.deepEqual((await pickerItems()).map((i) => i.active), [false, true]);
  // The button closes it again; a click elsewhere closes it too.
  await page().click('#patientPickerBtn');
  assert.equal(await isShown(page(), 'patientPickerMenu'), false);
  await page().click('#patientPickerBtn');
  await page().click('#originalText');
  assert.equal(await isShown(page(), 'patientPickerMenu'), false);
});

test('names and notes with markup are shown as text in every list and in the picker', async () => {
  await loginAs('markupDoc', { [KEY('cMarkup')]: 'markup-1' });
  const NAME = '<img src=x onerror="window.__xss=1">Eve';
  const NOTES = '<b>bold</b> & <script>window.__xss=2</script>';
  assert.deepEqual(await dashboard(), { label: NAME, name: NAME });
  await openPatients();
  const r = await rows();
  assert.deepEqual(r.map((x) => [x.name, x.notes]), [[NAME, NOTES], ['Unnamed', 'no name given']]);
  assert.deepEqual((await choice()).options, ['No active patient', 'Unnamed', NAME]);
  await clickRowButton('Eve', 'Edit');
  assert.deepEqual(await form().then((f) => [f.name, f.notes]), [NAME, NOTES]);
  await openPicker();
  assert.deepEqual(await pickerItems(), [
    { name: 'Unnamed', notes: 'no name given', active: false },
    { name: NAME, notes: NOTES, active: true },
  ]);
  const made = await page().evaluate(() => document.querySelectorAll(
    '#patientsList img, #patientsList b, #patientsList script, #patientPickerList img, #patientPickerList b, #patientPickerList script, #patientPickerLabel *, #activePatientSelect img',
  ).length);
  assert.equal(made, 0, 'no element made from patient text');
  assert.equal(await page().evaluate(() => window.__xss ?? null), null);
});

test('without the patients permission: no Patients button, an empty picker, no active patient', async () => {
  await loginAs('reception', { [KEY('cNoPerm')]: 'noperm-1' });
  assert.equal(await isShown(page(), 'patientsBtn'), false);
  assert.equal(await page().evaluate(() => document.getElementById('patientsBtn').disabled), true);
  assert.deepEqual(await dashboard(), { label: 'Select a patient…', name: '' });
  await openPicker();
  assert.equal(await pickerText(), 'No active patients found.');
  assert.equal(await storedActive('cNoPerm'), 'noperm-1', 'the stored choice is left alone');
  // Opening the screen by other means is refused with the warning.
  await page().evaluate(() => { window.__pageHooks.screens.showPatientsScreen(); });
  await expectModal('⚠', 'Not allowed', 'You do not have permission to manage patients.');
  assert.equal(await isShown(page(), 'patientsScreen'), false);
  assert.equal(await isShown(page(), 'dashboardScreen'), true);
});

test('a failed load shows the index that the query needs and keeps the stored choice', async () => {
  // Deactivated while signing in: the service has let the user in, the store refuses the loads.
  const LOGIN = `${secured.stack.serviceUrl}/login`;
  await page().route(LOGIN, async (route) => {
    const answer = await route.fetch();
    await deactivate('failDoc', 'cFail', 'Doctor');
    await route.fulfill({ response: answer });
  });
  try {
    await loginAs('failDoc', { [KEY('cFail')]: 'fail-1' });
  } finally {
    await page().unroute(LOGIN);
  }
  const m = await readModal(page());
  assert.equal(m.icon, '✖');
  assert.equal(m.title, 'Patients load failed');
  const lines = m.message.split('\n');
  assert.ok(lines[0].length > 0, 'the store message comes first');
  assert.deepEqual(lines.slice(1), [
    '',
    'If this error mentions an index, create the required Firestore composite index for:',
    '- collection: patients',
    '- fields: clinicId (ASC), updatedAtMs (DESC)',
  ]);
  await pressModalButton(page(), 'OK');
  assert.deepEqual(await dashboard(), { label: 'Select a patient…', name: '' });
  await openPatients();
  assert.deepEqual(await rows(), []);
  assert.equal(await isShown(page(), 'patientsEmpty'), true);
  assert.equal(await storedActive('cFail'), 'fail-1');
});

test('failed writes: "Save failed" keeps the form, "Update failed" keeps the patient', async () => {
  await loginAs('roDoc', { [KEY('cReadOnly')]: 'ro-1' });
  await openPatients();
  await deactivate('roDoc', 'cReadOnly', 'Doctor');
  await fillForm('Newcomer', 'n');
  await pressSave();
  let m = await readModal(page());
  assert.deepEqual([m.icon, m.title], ['✖', 'Save failed']);
  assert.ok(m.message.length > 0);
  await pressModalButton(page(), 'OK');
  assert.deepEqual(await form().then((f) => [f.name, f.notes]), ['Newcomer', 'n']);
  assert.deepEqual(await rowNames(), ['Max Moss', 'Ned Nash']);

  await clickRowButton('Max Moss', 'Edit');
  await fillForm('Max Changed', 'MRN 9');
  await pressSave();
  m = await readModal(page());
  assert.equal(m.title, 'Save failed');
  await pressModalButton(page(), 'OK');
  assert.deepEqual(await form(), { id: 'ro-1', name: 'Max Changed', notes: 'MRN 9', cancelShown: true });
  assert.deepEqual(await rowNames(), ['Max Moss', 'Ned Nash']);

  await clickRowButton('Max Moss', 'Deactivate');
  m = await readModal(page());
  assert.deepEqual([m.icon, m.title], ['✖', 'Update failed']);
  await pressModalButton(page(), 'OK');
  assert.deepEqual((await rowOf('Max Moss')).pills, ['Active', 'Selected']);
  assert.deepEqual(await dashboard(), { label: 'Max Moss', name: 'Max Moss' });
  const stored = await getDoc(secured.host, PROJECT, 'patients/ro-1');
  assert.deepEqual([stored.name, stored.enabled, stored.updatedAtMs], ['Max Moss', true, T0 + 2]);
});

test('the workspace tabs: opening the screen selects Details; the other tabs follow the active patient', async () => {
  await loginAs('deactDoc', { [KEY('cDeact')]: 'deact-eli' });
  await openPatients();
  await page().click('#patientTabRecordings');
  assert.deepEqual(await page().evaluate(() => ['patientPanelDetails', 'patientPanelRecordings', 'patientPanelReports']
    .map((id) => !document.getElementById(id).classList.contains('hidden'))), [false, true, false]);
  assert.equal(await isShown(page(), 'recordingsNotice'), false);
  assert.equal(await textOf(page(), 'recordingsHint'), 'Recordings for Eli Eaton. Play files saved on this PC.');
  await page().click('#clearActivePatientBtn');
  assert.equal(await isShown(page(), 'recordingsNotice'), true);
  assert.equal(await textOf(page(), 'recordingsHint'), 'Play past recordings saved on this PC.');
  await page().click('#patientTabReports');
  assert.equal(await isShown(page(), 'reportsNotice'), true);
  assert.equal(await isShown(page(), 'patientPanelReports'), true);
  await page().click('#backFromPatientsBtn');
  assert.equal(await isShown(page(), 'dashboardScreen'), true);
  await page().click('#patientsBtn');
  assert.equal(await isShown(page(), 'patientPanelDetails'), true);
  assert.equal(await page().evaluate(() => document.getElementById('patientTabDetails').getAttribute('aria-selected')), 'true');
});

test('logout empties the patients and the form but keeps the stored choice for the next login', async () => {
  await loginAs('editDoc', { [KEY('cEdit')]: 'edit-ann' });
  await openPatients();
  await clickRowButton('Cal Cole', 'Edit');
  await page().click('#logoutBtn');
  await pressModalButton(page(), 'Logout');
  await page().waitForSelector('#authScreen:not(.hidden)');
  assert.deepEqual(await dashboard(), { label: 'Select a patient…', name: '' });
  assert.deepEqual(await form(), { id: '', name: '', notes: '', cancelShown: false });
  assert.deepEqual(await rows(), []);
  // the signed-out page hides the frame; the notice itself is set to show
  assert.equal(await page().evaluate(() => document.getElementById('patientsEmpty').classList.contains('hidden')), false);
  assert.deepEqual(await choice(), { options: ['No active patient'], value: '', chosen: 'No active patient' });
  assert.equal(await storedActive('cEdit'), 'edit-cal');

  const r = await submitLogin(page(), 'editDoc@test.example', PW);
  assert.equal(r.signedIn, true);
  assert.deepEqual(await dashboard(), { label: 'Cal Cole', name: 'Cal Cole' });
  assert.deepEqual((await localStorageSnapshot(page()))[KEY('cEdit')], 'edit-cal');
});

test('a clinic with more than 500 patients: only the 500 most recently updated are loaded', async () => {
  await loginAs('manyDoc');
  await openPatients();
  const names = await rowNames();
  assert.equal(names.length, 500);
  assert.equal(names[0], 'Many 000');
  assert.equal(names[499], 'Many 499');
  assert.ok(!names.includes('Many 500') && !names.includes('Many 501'));
  assert.equal((await choice()).options.length, 501);
});
