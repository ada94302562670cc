// Roles & permissions in Chromium, signed in the secured mode (the store's rules enforced): the
// matrix editor, the access rules by role, and the fallbacks when the store cannot be reached.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, readModal, pressModalButton, isModalOpen, isShown, textOf } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { startFirestoreEmulator, getDoc } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';

const PROJECT = 'demo-frame-permissions';
const PW = 'pw-1234';
let secured;
let ui;

const ALL = ['canManageUsers', 'canManagePatients', 'canRecord', 'canPlayRecordings', 'canExport', 'canUseReplacements', 'canViewSettings'];
const row = (allowed) => Object.fromEntries(ALL.map((k) => [k, allowed.includes(k)]));
const DEFAULT_PERMISSIONS = [
  ['canManageUsers', 'Manage users'], ['canManagePatients', 'Manage patients'], ['canRecord', 'Record'],
  ['canPlayRecordings', 'Play recordings'], ['canExport', 'Export reports'], ['canUseReplacements', 'Word replacements'],
  ['canViewSettings', 'Settings access'],
].map(([key, label]) => ({ key, label }));

const userEntry = async (id, email, clinicId, role, extra = {}) => [`users/${id}`, {
  email, passwordHash: await fastHash(PW), clinicId, role, name: id, ...extra,
}];

// c1: a customised set with a role whose name holds markup
function seedC1Permissions() {
  return secured.put('clinic_permissions/c1', {
    clinicId: 'c1',
    roles: ['Clinic Admin', 'Doctor', 'Staff', 'Locum', 'Temp', '<b>Boss</b>'],
    permissions: DEFAULT_PERMISSIONS,
    matrix: {
      'Clinic Admin': row(ALL),
      Doctor: row(ALL.filter((k) => k !== 'canManageUsers')),
      Staff: row(['canManagePatients', 'canViewSettings']),
      Locum: row(['canRecord']),
      Temp: row([]),
      '<b>Boss</b>': row(['canViewSettings']),
    },
  });
}

async function seed() {
  await seedC1Permissions();
  await secured.seed([
    ...['c1', 'c2', 'c3', 'c4'].map((c) => [`clinics/${c}`, { name: `Clinic ${c}` }]),
    await userEntry('admin1', 'admin@c1.test', 'c1', 'Clinic Admin'),
    await userEntry('doc1', 'doc@c1.test', 'c1', 'doctor'),
    await userEntry('nurse1', 'nurse@c1.test', 'c1', 'Nurse'),
    await userEntry('locum1', 'locum@c1.test', 'c1', 'Locum'),
    await userEntry('temp1', 'temp@c1.test', 'c1', 'Temp', { status: 'inactive' }),
    await userEntry('staff1', 'staff@c1.test', 'c1', 'Staff'),

    // c5: a doctor whose permissions an admin changes elsewhere while the doctor works
    ['clinic_permissions/c5', { clinicId: 'c5', roles: ['Clinic Admin', 'Doctor'], permissions: DEFAULT_PERMISSIONS, matrix: { Doctor: row(ALL) } }],
    await userEntry('doc5', 'doc@c5.test', 'c5', 'Doctor'),

    // c2: stored with an empty role list and a column list without Settings access
    ['clinic_permissions/c2', {
      clinicId: 'c2',
      roles: [],
      permissions: DEFAULT_PERMISSIONS.filter((p) => p.key !== 'canViewSettings'),
      matrix: { A: { canRecord: true, canManagePatients: true }, B: { canExport: true } },
    }],
    await userEntry('admin2', 'admin@c2.test', 'c2', 'ClinicAdmin'),
    await userEntry('a2', 'a@c2.test', 'c2', 'A'),

    // c3: no stored set at all
    await userEntry('admin3', 'admin@c3.test', 'c3', '  clinic admin '),

    // c4: an admin demoted by a test while signed in, so that the store refuses the set
    await userEntry('admin4', 'admin@c4.test', 'c4', 'Clinic Admin'),

    // an admin without a clinic id
    await userEntry('adminNoClinic', 'admin@none.test', '', 'Clinic Admin'),
  ]);
}

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await seed();
  // hooks: lets a test call the screen operations directly, as other parts of the page do
  ui = await secured.openPage({ hooks: true });
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

async function loginAs(email, page = ui.page, baseUrl = ui.baseUrl) {
  await page.evaluate(() => localStorage.clear());
  await reboot(page, baseUrl);
  const r = await submitLogin(page, email, PW);
  assert.equal(r.signedIn, true, `${email} signs in (${JSON.stringify(r.modal)})`);
  assert.equal(r.modal, null);
}

const STATUS_DONE = ['Synced', 'Offline (local)', 'Local'];

async function openPermissionsTab(page = ui.page) {
  await page.click('#settingsBtn');
  await page.click('#settingsTabPermissions');
  await page.waitForFunction((done) => done.includes(document.getElementById('permissionsStatusText').textContent), STATUS_DONE, { timeout: 30000 });
}

// What the editor shows: column headings and, per row, the role and its cells.
function readGrid(page = ui.page) {
  return page.evaluate(() => {
    const grid = document.getElementById('permissionsMatrix');
    const headers = [...grid.querySelectorAll('[role="columnheader"]')].map((c) => c.textContent);
    const rows = [...grid.querySelectorAll('[role="rowheader"]')].map((rh) => {
      const cells = [];
      for (let el = rh.nextElementSibling; el && el.getAttribute('role') !== 'rowheader'; el = el.nextElementSibling) {
        const box = el.querySelector('input');
        cells.push({ checked: box.checked, disabled: box.disabled, text: el.textContent });
      }
      return { role: rh.textContent, cells };
    });
    return { headers, rows, elements: grid.querySelectorAll('b, img, script').length };
  });
}

const status = (page = ui.page) => textOf(page, 'permissionsStatusText');
const saveEnabled = (page = ui.page) => page.evaluate(() => !document.getElementById('permissionsSaveBtn').disabled);
const deleteList = (page = ui.page) => page.evaluate(() => {
  const s = document.getElementById('deleteRoleSelect');
  return { value: s.value, options: [...s.options].map((o) => ({ name: o.textContent, disabled: o.disabled })), button: !document.getElementById('deleteRoleBtn').disabled };
});

async function addRole(name, page = ui.page) {
  await page.fill('#addRoleInput', name);
  await page.click('#addRoleBtn');
}

test('the note under the matrix says what enforces access: the store\'s rules when secured, else nothing behind the app', async () => {
  await loginAs('admin@c1.test');
  await openPermissionsTab();
  assert.equal(await isShown(ui.page, 'permissionsNote'), true);
  assert.equal(await textOf(ui.page, 'permissionsNote'), 'Note: This UI controls which app features each role sees. '
    + 'The store\'s rules check every read and write against the member\'s current role and clinic: only active members '
    + 'reach their clinic\'s data, and only clinic admins change the team, roles and permissions.');
  // Without the clinic access service the store trusts the page.
  const unsecured = await launchPage({ config: {} });
  try {
    assert.equal(await textOf(unsecured.page, 'permissionsNote'),
      'Note: This UI controls app features. Real security requires server-side enforcement (Firebase Auth rules / backend).');
  } finally {
    await unsecured.close();
  }
});

test('an admin sees the stored set in the editor, markup in names shown as text', async () => {
  await loginAs('admin@c1.test');
  await openPermissionsTab();
  assert.equal(await status(), 'Synced');
  assert.equal(await isShown(ui.page, 'permissionsEditor'), true);
  assert.equal(await isShown(ui.page, 'permissionsNotice'), false);
  const g = await readGrid();
  assert.deepEqual(g.headers, ['Role', ...DEFAULT_PERMISSIONS.map((p) => p.label)]);
  assert.deepEqual(g.rows.map((r) => r.role), ['Clinic Admin', 'Doctor', 'Staff', 'Locum', 'Temp', '<b>Boss</b>']);
  assert.equal(g.elements, 0, 'no element was made from a role name');
  assert.ok(g.rows[0].cells.every((c) => c.checked && c.disabled && c.text === 'Allowed'), 'admin row locked');
  assert.deepEqual(g.rows[3].cells.map((c) => c.text), ['—', '—', 'Allowed', '—', '—', '—', '—']);
  assert.ok(g.rows[1].cells.every((c) => !c.disabled));
  assert.equal(await saveEnabled(), false, 'nothing to save yet');
  const list = await deleteList();
  assert.deepEqual(list.options.map((o) => o.name), ['Clinic Admin', 'Doctor', 'Staff', 'Locum', 'Temp', '<b>Boss</b>']);
  assert.deepEqual([list.options[0].disabled, list.value, list.button], [true, 'Doctor', true]);
  assert.equal(await textOf(ui.page, 'permissionsMatrix').then((t) => t.includes('<b>Boss</b>')), true);
  // the local copy holds exactly the three fields
  const cached = JSON.parse(await ui.page.evaluate(() => localStorage.getItem('tarn_role_permissions_v1_c1')));
  assert.deepEqual(Object.keys(cached).sort(), ['matrix', 'permissions', 'roles']);
  assert.equal(cached.roles.length, 6);
});

test('adding roles: refusals, then a new role with every permission denied, saved for the clinic', async () => {
  await loginAs('admin@c1.test');
  await openPermissionsTab();
  const refusals = [
    ['', 'Missing role name', 'Please enter a role name (e.g. Senior Doctor).'],
    ['Clinic Administrator', 'Not allowed', 'You cannot add a new Clinic Admin role.'],
    ['staff', 'Duplicate role', 'A role with the same name already exists.'],
  ];
  for (const [name, title, message] of refusals) {
    await addRole(name);
    const m = await readModal(ui.page);
    assert.deepEqual([m.icon, m.title, m.message], ['⚠', title, message], name);
    await pressModalButton(ui.page, 'OK');
  }
  assert.equal(await status(), 'Synced', 'refusals change nothing');

  await addRole('  Nurse  ');
  assert.equal(await ui.page.inputValue('#addRoleInput'), '');
  assert.equal(await status(), 'Modified');
  assert.equal(await saveEnabled(), true);
  const g = await readGrid();
  const nurse = g.rows.at(-1);
  assert.equal(nurse.role, 'Nurse');
  assert.ok(nurse.cells.every((c) => !c.checked && c.text === '—'));

  // A role name with markup is added and shown as text, also in the delete list.
  await addRole('<img src=x onerror="window.__xss=1">Tech');
  assert.equal((await readGrid()).rows.at(-1).role, '<img src=x onerror="window.__xss=1">Tech');
  assert.equal((await readGrid()).elements, 0);
  assert.ok((await deleteList()).options.some((o) => o.name === '<img src=x onerror="window.__xss=1">Tech'));
  assert.equal(await ui.page.evaluate(() => window.__xss ?? null), null);

  // Allow Nurse to record: the cell follows, the status does not.
  const nurseRecord = ui.page.locator('#permissionsMatrix input[data-role="Nurse"][data-perm="canRecord"]');
  await nurseRecord.check();
  assert.equal(await nurseRecord.evaluate((b) => b.parentElement.textContent), 'Allowed');
  assert.equal(await status(), 'Modified');

  const before = Date.now();
  await ui.page.click('#permissionsSaveBtn');
  const m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['ℹ', 'Saved', 'Roles & permissions were saved for this clinic.']);
  await pressModalButton(ui.page, 'OK');
  assert.equal(await status(), 'Synced');
  assert.equal(await saveEnabled(), false);

  const stored = await getDoc(secured.host, PROJECT, 'clinic_permissions/c1');
  assert.equal(stored.clinicId, 'c1');
  assert.ok(stored.updatedAtMs >= before - 60000);
  assert.ok(stored.updatedAt instanceof Date, 'server time stamp');
  assert.deepEqual(stored.roles.slice(-2), ['Nurse', '<img src=x onerror="window.__xss=1">Tech']);
  assert.deepEqual(stored.matrix.Nurse, { ...row(['canRecord']) });
  assert.deepEqual(stored.permissions, DEFAULT_PERMISSIONS);

  // A nurse now holds exactly that permission: no Settings, no Patients, Save disabled.
  await loginAs('nurse@c1.test');
  assert.equal(await isShown(ui.page, 'settingsBtn'), false);
  assert.equal(await isShown(ui.page, 'patientsBtn'), false);
  assert.equal(await ui.page.evaluate(() => document.getElementById('saveBtn').disabled), true);

  await seedC1Permissions(); // back as seeded for the other tests
});

test('deleting roles: refused while an active user holds it, allowed when only inactive users do', async () => {
  await loginAs('admin@c1.test');
  await openPermissionsTab();
  await ui.page.selectOption('#deleteRoleSelect', 'Locum');
  await ui.page.click('#deleteRoleBtn');
  const m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['⚠', 'Role in use', 'Deactivate or change users that use this role before deleting it.']);
  await pressModalButton(ui.page, 'OK');
  assert.ok((await readGrid()).rows.some((r) => r.role === 'Locum'));
  assert.equal(await status(), 'Synced');

  await ui.page.selectOption('#deleteRoleSelect', 'Temp');
  await ui.page.click('#deleteRoleBtn');
  await ui.page.waitForFunction(() => document.getElementById('permissionsStatusText').textContent === 'Modified');
  assert.equal(await isModalOpen(ui.page), false);
  assert.deepEqual((await readGrid()).rows.map((r) => r.role), ['Clinic Admin', 'Doctor', 'Staff', 'Locum', '<b>Boss</b>']);
  assert.equal((await deleteList()).options.some((o) => o.name === 'Temp'), false);
  assert.equal((await getDoc(secured.host, PROJECT, 'clinic_permissions/c1')).roles.includes('Temp'), true, 'stored only by Save');

  // Re-opening the tab replaces unsaved changes with the stored set.
  await ui.page.click('#settingsTabTeam');
  await ui.page.click('#settingsTabPermissions');
  await ui.page.waitForFunction(() => document.getElementById('permissionsStatusText').textContent === 'Synced');
  assert.ok((await readGrid()).rows.some((r) => r.role === 'Temp'));
  assert.equal(await saveEnabled(), false);
});

test('reset defaults drops custom roles until saved', async () => {
  await loginAs('admin@c1.test');
  await openPermissionsTab();
  await ui.page.click('#permissionsResetBtn');
  assert.equal(await status(), 'Modified');
  assert.equal(await saveEnabled(), true);
  const g = await readGrid();
  assert.deepEqual(g.rows.map((r) => r.role), ['Clinic Admin', 'Doctor', 'Staff']);
  assert.deepEqual(g.rows[2].cells.map((c) => c.checked), [false, true, true, true, true, true, true]);
  assert.equal((await deleteList()).value, 'Doctor');
  assert.equal((await getDoc(secured.host, PROJECT, 'clinic_permissions/c1')).roles.length, 6, 'nothing stored');
});

test('a stored set is normalised: roles from the matrix, only the stored columns', async () => {
  await loginAs('admin@c2.test');
  await openPermissionsTab();
  const g = await readGrid();
  assert.deepEqual(g.headers, ['Role', ...DEFAULT_PERMISSIONS.filter((p) => p.key !== 'canViewSettings').map((p) => p.label)]);
  assert.deepEqual(g.rows.map((r) => r.role), ['A', 'B']);
  assert.deepEqual(g.rows[0].cells.map((c) => c.checked), [false, true, true, false, false, false]);
  assert.equal(await isShown(ui.page, 'settingsTabReportFormats'), true, 'admins see every tab');

  // Role A records and manages patients but has no Settings access column at all.
  await loginAs('a@c2.test');
  assert.equal(await isShown(ui.page, 'settingsBtn'), false);
  assert.equal(await ui.page.evaluate(() => document.getElementById('settingsBtn').disabled), true);
  assert.equal(await isShown(ui.page, 'patientsBtn'), true);
  assert.equal(await ui.page.evaluate(() => document.getElementById('saveBtn').disabled), true, 'no export permission');
});

test('no stored set: the defaults show as synced and nothing is written', async () => {
  await loginAs('admin@c3.test');
  await openPermissionsTab();
  assert.equal(await status(), 'Synced');
  assert.deepEqual((await readGrid()).rows.map((r) => r.role), ['Clinic Admin', 'Doctor', 'Staff']);
  assert.equal(await getDoc(secured.host, PROJECT, 'clinic_permissions/c3'), null);
});

test('a non-admin sees the limited-access notice and the tabs of the role', async () => {
  await loginAs('doc@c1.test');
  assert.equal(await isShown(ui.page, 'patientsBtn'), true);
  assert.equal(await isShown(ui.page, 'settingsBtn'), true);
  await openPermissionsTab();
  assert.equal(await isShown(ui.page, 'permissionsNotice'), true);
  assert.equal(await isShown(ui.page, 'permissionsEditor'), false);
  assert.match(await textOf(ui.page, 'permissionsNotice'), /Limited access/);
  const tabs = await ui.page.evaluate(() => [...document.querySelectorAll('[data-settings-tab]')]
    .filter((t) => !t.classList.contains('hidden')).map((t) => t.dataset.settingsTab));
  assert.deepEqual(tabs, ['team', 'permissions', 'replacements', 'theme']);
  assert.equal(await ui.page.getAttribute('#settingsTabPermissions', 'aria-selected'), 'true');
  assert.equal(await ui.page.getAttribute('#settingsTabTeam', 'aria-selected'), 'false');
  await ui.page.click('#settingsTabTheme');
  assert.equal(await isShown(ui.page, 'settingsPanelTheme'), true);
  assert.equal(await isShown(ui.page, 'settingsPanelPermissions'), false);
  await ui.page.click('#themeLightBtn');
  assert.equal(await ui.page.getAttribute('body', 'data-theme'), 'light');
  assert.equal(await textOf(ui.page, 'themeStatusText'), 'Current theme: Light');
  await ui.page.click('#themeDarkBtn');
});

test('a role without a row has no Settings, no Patients, no export', async () => {
  await loginAs('nurse@c1.test');
  assert.equal(await isShown(ui.page, 'settingsBtn'), false);
  assert.equal(await isShown(ui.page, 'patientsBtn'), false);
  assert.equal(await ui.page.evaluate(() => document.getElementById('saveBtn').disabled), true);
  assert.equal(await ui.page.evaluate(() => document.getElementById('recordBtn').disabled), true);
  assert.equal(await isShown(ui.page, 'dashboardScreen'), true);

  // Asked to open them anyway, the screens refuse with a warning and nothing changes.
  const refusals = [
    ['showPatientsScreen', 'You do not have permission to manage patients.'],
    ['showSettingsScreen', 'You do not have permission to access Settings.'],
  ];
  for (const [fn, message] of refusals) {
    await ui.page.evaluate((f) => { window.__pageHooks.screens[f](); }, fn);
    const m = await readModal(ui.page);
    assert.deepEqual([m.icon, m.title, m.message], ['⚠', 'Not allowed', message]);
    await pressModalButton(ui.page, 'OK');
    assert.equal(await isShown(ui.page, 'dashboardScreen'), true);
  }
});

test('tab checks: Word Replacements and Report Formats bounce to Team with a warning', async () => {
  await loginAs('staff@c1.test');
  await ui.page.click('#settingsBtn');
  const visibleTabs = await ui.page.evaluate(() => [...document.querySelectorAll('[data-settings-tab]')]
    .filter((t) => !t.classList.contains('hidden')).map((t) => t.dataset.settingsTab));
  assert.deepEqual(visibleTabs, ['team', 'permissions', 'theme']);
  const cases = [
    ['replacements', 'You do not have permission to use Word Replacements.'],
    ['reportFormats', 'Only Clinic Admins can manage report formats.'],
  ];
  for (const [tab, message] of cases) {
    await ui.page.click('#settingsTabTheme');
    await ui.page.evaluate((t) => { window.__pageHooks.settingsScreen.setSettingsTab(t); }, tab);
    const m = await readModal(ui.page);
    assert.deepEqual([m.title, m.message], ['Not allowed', message]);
    await pressModalButton(ui.page, 'OK');
    assert.equal(await ui.page.getAttribute('#settingsTabTeam', 'aria-selected'), 'true', `${tab} → team`);
    assert.equal(await isShown(ui.page, 'settingsPanelTeam'), true);
  }
  // the report formats panel itself tells non-admins who may use it
  assert.equal(await ui.page.evaluate(() => !document.getElementById('reportFormatsNotice').classList.contains('hidden')), true);
  assert.equal(await ui.page.evaluate(() => document.getElementById('reportFormatsAdminPanel').classList.contains('hidden')), true);
});

test('permissions changed elsewhere take effect when the set is loaded again', async () => {
  await loginAs('doc@c5.test');
  await ui.page.click('#settingsBtn');
  await ui.page.click('#settingsTabReplacements');
  assert.equal(await isShown(ui.page, 'settingsPanelReplacements'), true);

  // An admin elsewhere takes Word replacements away from doctors.
  await secured.put('clinic_permissions/c5', {
    clinicId: 'c5', roles: ['Clinic Admin', 'Doctor'], permissions: DEFAULT_PERMISSIONS,
    matrix: { Doctor: row(ALL.filter((k) => k !== 'canUseReplacements')) },
  });
  // Any load of the set (here one asked for directly, as other screens do) re-applies the rules:
  // the tab in view goes and Team is selected.
  await ui.page.evaluate(() => window.__pageHooks.permissions.loadPermissionsFromCloud());
  assert.equal(await isShown(ui.page, 'settingsTabReplacements'), false);
  assert.equal(await ui.page.getAttribute('#settingsTabTeam', 'aria-selected'), 'true');
  assert.equal(await isShown(ui.page, 'settingsPanelReplacements'), false);

  // Then Settings access goes too: the next load bounces the doctor to the dashboard.
  await secured.put('clinic_permissions/c5', {
    clinicId: 'c5', roles: ['Clinic Admin', 'Doctor'], permissions: DEFAULT_PERMISSIONS,
    matrix: { Doctor: row(ALL.filter((k) => !['canViewSettings', 'canManagePatients'].includes(k))) },
  });
  await openPermissionsTab();
  assert.equal(await isShown(ui.page, 'settingsScreen'), false, 'bounced out of Settings');
  assert.equal(await isShown(ui.page, 'dashboardScreen'), true);
  assert.equal(await isShown(ui.page, 'settingsBtn'), false);
  assert.equal(await isShown(ui.page, 'patientsBtn'), false);
});

test('a save the store refuses: "Save failed" with its message, changes kept', async () => {
  await loginAs('admin@c4.test');
  await openPermissionsTab();
  await addRole('Nurse');
  // Demoted elsewhere while signed in: the rules go by the current users document.
  await secured.seed([await userEntry('admin4', 'admin@c4.test', 'c4', 'Doctor')]);
  await ui.page.click('#permissionsSaveBtn');
  const m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title], ['✖', 'Save failed']);
  assert.match(m.message, /permission/i, m.message);
  await pressModalButton(ui.page, 'OK');
  assert.equal(await status(), 'Save failed');
  assert.equal(await saveEnabled(), true, 'still unsaved');
  assert.equal((await readGrid()).rows.at(-1).role, 'Nurse');
  assert.equal(await getDoc(secured.host, PROJECT, 'clinic_permissions/c4'), null);
});

test('an admin without a clinic id: no cloud load, a save fails with "Missing clinicId"', async () => {
  await loginAs('admin@none.test');
  assert.equal(await status(), 'Not loaded', 'login loads nothing without a clinic');
  await ui.page.click('#settingsBtn'); // the Team tab takes the local copy, here the defaults
  assert.equal(await status(), 'Local');
  await ui.page.click('#settingsTabPermissions');
  assert.equal(await status(), 'Local', 'the cloud load stops at once');
  assert.deepEqual((await readGrid()).rows.map((r) => r.role), ['Clinic Admin', 'Doctor', 'Staff']);
  await addRole('Nurse');
  await ui.page.click('#permissionsSaveBtn');
  const m = await readModal(ui.page);
  assert.deepEqual([m.title, m.message], ['Save failed', 'Missing clinicId']);
  await pressModalButton(ui.page, 'OK');
  assert.equal(await status(), 'Save failed');
});

test('logout returns the editor to "Not loaded" and hides role-restricted controls', async () => {
  await loginAs('admin@c1.test');
  await openPermissionsTab();
  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Logout');
  await ui.page.waitForSelector('#authScreen:not(.hidden)');
  assert.equal(await status(), 'Not loaded');
  assert.deepEqual((await readGrid()).rows, []);
  assert.equal(await ui.page.evaluate(() => document.getElementById('patientsBtn').classList.contains('hidden')), true);
  assert.equal(await ui.page.evaluate(() => document.getElementById('settingsBtn').classList.contains('hidden')), true);
  assert.equal(await isShown(ui.page, 'appShell'), false);
});

test('with the store out of reach, the local copy is used: "Offline (local)"', async () => {
  // A private emulator that this test may stop.
  const shared = process.env.FIRESTORE_EMULATOR_HOST;
  delete process.env.FIRESTORE_EMULATOR_HOST;
  let own;
  try {
    own = await startFirestoreEmulator();
  } finally {
    if (shared !== undefined) process.env.FIRESTORE_EMULATOR_HOST = shared;
  }
  let offline;
  let p;
  try {
    offline = await startSecuredPage({ projectId: 'demo-frame-permissions-offline', firestoreHost: own.host });
    await offline.seed([
      ['clinics/k1', { name: 'K' }],
      ['users/k1admin', { email: 'admin@k1.test', passwordHash: await fastHash(PW), clinicId: 'k1', role: 'Clinic Admin' }],
      ['clinic_permissions/k1', {
        clinicId: 'k1', roles: ['Clinic Admin', 'Cached Role'], permissions: DEFAULT_PERMISSIONS,
        matrix: { 'Clinic Admin': row(ALL), 'Cached Role': row(['canRecord']) },
      }],
    ]);
    p = await offline.openPage();
    await loginAs('admin@k1.test', p.page, p.baseUrl);
    await openPermissionsTab(p.page);
    assert.equal(await status(p.page), 'Synced');

    await own.stop();
    await p.page.click('#settingsTabTeam');
    // The team list is read from the server only, so its load fails in the open.
    assert.equal((await readModal(p.page, { timeout: 40000 })).title, 'Team load failed');
    await pressModalButton(p.page);
    await p.page.click('#settingsTabPermissions');
    await p.page.waitForFunction(() => document.getElementById('permissionsStatusText').textContent === 'Offline (local)', null, { timeout: 60000 });
    assert.deepEqual((await readGrid(p.page)).rows.map((r) => r.role), ['Clinic Admin', 'Cached Role']);
    assert.equal(await isModalOpen(p.page), false, 'the fallback is silent');

    // Without a local copy either, the defaults stand in.
    await p.page.evaluate(() => localStorage.removeItem('tarn_role_permissions_v1_k1'));
    await p.page.click('#settingsTabTeam');
    await p.page.click('#settingsTabPermissions');
    await p.page.waitForFunction(() => document.getElementById('permissionsStatusText').textContent === 'Offline (local)'
      && document.querySelectorAll('#permissionsMatrix [role="rowheader"]').length === 3, null, { timeout: 60000 });
    assert.deepEqual((await readGrid(p.page)).rows.map((r) => r.role), ['Clinic Admin', 'Doctor', 'Staff']);
  } finally {
    await p?.close();
    await offline?.stop();
    await own.stop();
  }
});
