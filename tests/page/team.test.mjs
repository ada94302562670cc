// Settings → Team against the real Firestore emulator, in Chromium: who sees what, adding,
// editing and (de)activating members, hostile names, store failures, and logout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchPage, emulatorFirebaseConfig, readModal, pressModalButton, isShown, textOf } from './support/harness.mjs';
import { startFirestoreEmulator, putDoc, putDocs, getDoc, listDocs, setRules, clearProject } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { verifyPassword } from '../../src/core/session/password-hash.js';

const PROJECT = 'demo-page-team';
const PW = 'pw-1234';
const SCREENSHOTS = join(resolve(dirname(fileURLToPath(import.meta.url)), '..', '..'), 'build', 'screenshots');
const HOSTILE = '<img src=x onerror="window.__xss=1">Eve';
const LONG_NAME = `Long ${'x'.repeat(10000)}`;
let emu;
let ui;

const ALL = ['canManageUsers', 'canManagePatients', 'canRecord', 'canPlayRecordings', 'canExport', 'canUseReplacements', 'canViewSettings'];
const row = (allowed) => Object.fromEntries(ALL.map((k) => [k, allowed.includes(k)]));
const PERMISSIONS = ALL.map((key) => ({ key, label: key }));
const OPEN_RULES = `rules_version = '2';
service cloud.firestore { match /databases/{database}/documents { match /{document=**} { allow read, write: if true; } } }`;

async function seed() {
  const h = emu.host;
  const hash = await fastHash(PW);
  const user = (id, email, clinicId, role, extra = {}) => [`users/${id}`, { email, passwordHash: hash, clinicId, role, name: id, ...extra }];
  const perms = (clinicId) => [`clinic_permissions/${clinicId}`, {
    clinicId,
    roles: ['Clinic Admin', 'Doctor', 'Staff', 'Manager', '<i>Temp</i>'],
    permissions: PERMISSIONS,
    matrix: {
      'Clinic Admin': row(ALL), Doctor: row(ALL.filter((k) => k !== 'canManageUsers')), Staff: row(['canViewSettings']),
      Manager: row(['canManageUsers', 'canViewSettings']), '<i>Temp</i>': row([]),
    },
  }];
  const entries = [
    ['clinics/c1', { name: 'Clinic One' }], ['clinics/c2', { name: 'Clinic Two' }], ['clinics/c3', { name: 'Big Clinic' }],
    perms('c1'), perms('c3'),
    user('admin1', 'admin@c1.test', 'c1', 'Clinic Admin', { name: 'Ada Admin' }),
    user('mgr1', 'mgr@c1.test', 'c1', 'Manager', { name: 'Mona Manager' }),
    user('doc1', 'doc@c1.test', 'c1', 'Doctor', { name: 'Dan Doctor', status: 'active' }),
    user('staff1', 'staff@c1.test', 'c1', 'Staff', { name: 'Sam Staff', status: 'inactive' }),
    user('boss1', 'boss@c1.test', 'c1', 'Clinic Admin', { name: 'Bea Boss' }),
    user('locum1', 'locum@c1.test', 'c1', 'Locum', { name: 'Lou Locum' }),
    ['users/legacy1', { email: 'legacy@c1.test', password: 'old-plain', clinicId: 'c1', role: 'Staff', name: 'Leo Legacy' }],
    user('evil1', 'evil@c1.test', 'c1', '<b>Role</b>', { name: HOSTILE }),
    user('long1', 'long@c1.test', 'c1', 'Doctor', { name: LONG_NAME }),
    user('other2', 'shared@c2.test', 'c2', 'Doctor', { name: 'Other Clinic' }),
    user('mgr3', 'mgr@c3.test', 'c3', 'Manager', { name: 'Big Manager' }),
  ];
  for (let i = 0; i < 205; i++) entries.push(user(`big${i}`, `m${i}@c3.test`, 'c3', 'Doctor', { name: `Member ${String(i).padStart(3, '0')}` }));
  await putDocs(h, PROJECT, entries);
}

before(async () => {
  emu = await startFirestoreEmulator();
  await clearProject(emu.host, PROJECT);
  await setRules(emu.host, PROJECT, OPEN_RULES);
  await seed();
  ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) }, hooks: true });
  mkdirSync(SCREENSHOTS, { recursive: true });
});
after(async () => {
  await ui?.close();
  await emu?.stop();
});

const page = () => ui.page;

async function loginAs(email, password = PW) {
  await page().evaluate(() => localStorage.clear());
  await reboot(page(), ui.baseUrl);
  const r = await submitLogin(page(), email, password);
  assert.equal(r.signedIn, true, `${email} signs in (${JSON.stringify(r.modal)})`);
}

// Opens Settings on the Team tab and waits for the list (or the notice).
async function openTeamTab() {
  await page().click('#settingsBtn');
  await page().click('#settingsTabTeam');
  await page().waitForFunction(() => {
    if (!document.getElementById('teamPanel').classList.contains('hidden')) {
      return document.getElementById('teamEmptyText').textContent !== 'Loading users…';
    }
    return !document.getElementById('teamLimitedNotice').classList.contains('hidden');
  }, null, { timeout: 30000 });
}

// What the cards show.
const readCards = () => page().evaluate(() => [...document.querySelectorAll('#teamList .team-card:not(.hidden)')].map((c) => ({
  initials: c.querySelector('.team-avatar').textContent,
  neutral: c.querySelector('.team-avatar').classList.contains('neutral'),
  name: c.querySelector('.team-card-name').textContent,
  badges: [...c.querySelectorAll('.pill')].map((p) => p.textContent),
  email: c.querySelector('.team-card-email').textContent,
  password: c.querySelector('.team-card-password').textContent,
  buttons: [...c.querySelectorAll('button')].map((b) => b.textContent),
})));

const cardOf = (name) => page().locator('#teamList .team-card').filter({ has: page().locator('.team-card-name', { hasText: name }) });

async function expectModal(icon, title, message) {
  const m = await readModal(page());
  assert.deepEqual([m.icon, m.title, m.message], [icon, title, message]);
  await pressModalButton(page(), 'OK');
}

const userDoc = (id) => getDoc(emu.host, PROJECT, `users/${id}`);
async function findUserByEmail(email) {
  const all = await listDocs(emu.host, PROJECT, 'users');
  return all.filter((d) => d.data.email === email);
}

test('a viewer with "Manage users" sees everyone with "Hidden", no buttons and no add column', async () => {
  await loginAs('mgr@c1.test');
  await openTeamTab();
  assert.equal(await isShown(page(), 'teamBanner'), true);
  assert.equal(await isShown(page(), 'teamLimitedNotice'), false);
  assert.equal(await isShown(page(), 'teamAddColumn'), false);
  assert.equal(await textOf(page(), 'teamHintText'), 'You can view clinic users.');
  const cards = await readCards();
  assert.equal(cards.length, 9, 'everyone of the clinic, the viewer included');
  assert.ok(cards.some((c) => c.name === 'Mona Manager'));
  assert.ok(cards.every((c) => c.password === 'Password Hidden' && c.buttons.length === 0 && c.neutral));
  const rows = await page().evaluate(() => window.__pageHooks.team.getTeamUsers());
  assert.ok(rows.every((r) => !('passwordHash' in r) && !('password' in r) && !('firestoreDocId' in r)));
  const seen = await page().evaluate(() => document.body.innerHTML + JSON.stringify(localStorage));
  for (const secret of ['$argon2id$', 'old-plain']) assert.ok(!seen.includes(secret), secret);
  assert.ok(!ui.logs.join('\n').includes('$argon2id$'));
  await page().screenshot({ path: join(SCREENSHOTS, 'team-viewer-dark.png'), fullPage: false });
  await page().evaluate(() => window.__pageHooks.theme.applyTheme('light'));
  await page().screenshot({ path: join(SCREENSHOTS, 'team-viewer-light.png'), fullPage: false });
  await page().evaluate(() => window.__pageHooks.theme.applyTheme('dark'));
});

test('a role without "Manage users" sees only the "Limited Access" notice', async () => {
  await loginAs('doc@c1.test');
  await openTeamTab();
  assert.equal(await isShown(page(), 'teamLimitedNotice'), true);
  assert.equal(await isShown(page(), 'teamPanel'), false);
  assert.equal(await isShown(page(), 'teamBanner'), true);
  assert.match(await textOf(page(), 'teamLimitedNotice'), /Limited Access\s+You do not have permission to view clinic users\. Ask your Clinic Admin to enable “Manage users” for your role in Roles & Permissions\./);
});

test('an admin sees everyone but themselves, hostile names as text, and searches on every keystroke', async () => {
  await loginAs('admin@c1.test');
  await openTeamTab();
  assert.equal(await isShown(page(), 'teamAddColumn'), true);
  assert.equal(await textOf(page(), 'teamHintText'), 'As Clinic Admin you can view full details, Edit members, add users, and activate or deactivate accounts.');
  const cards = await readCards();
  assert.ok(!cards.some((c) => c.name === 'Ada Admin'), 'no own card');
  assert.deepEqual(cards.map((c) => c.name.slice(0, 12)),
    [HOSTILE.slice(0, 12), 'Bea Boss', 'Dan Doctor', 'Leo Legacy', 'Long xxxxxxx', 'Lou Locum', 'Mona Manager', 'Sam Staff']);
  const evil = cards.find((c) => c.name === HOSTILE);
  assert.deepEqual([evil.initials, evil.badges], ['<S', ['<b>Role</b>', 'Active']]);
  assert.equal(cards.find((c) => c.name.startsWith('Long')).name, LONG_NAME);
  assert.deepEqual(cards.find((c) => c.name === 'Sam Staff').buttons, ['✎ Edit', 'Activate']);
  assert.deepEqual(cards.find((c) => c.name === 'Dan Doctor').buttons, ['✎ Edit', 'Deactivate']);
  assert.equal(cards.find((c) => c.name === 'Leo Legacy').initials, 'LL');
  assert.ok(cards.every((c) => !c.neutral));
  assert.equal(await page().evaluate(() => document.querySelectorAll('#teamList img, #teamList b, #teamList i').length), 0);
  assert.equal(await page().evaluate(() => window.__xss ?? null), null);
  await page().screenshot({ path: join(SCREENSHOTS, 'team-admin-dark.png') });
  await page().evaluate(() => window.__pageHooks.theme.applyTheme('light'));
  await page().screenshot({ path: join(SCREENSHOTS, 'team-admin-light.png') });
  await page().evaluate(() => window.__pageHooks.theme.applyTheme('dark'));

  // Search: name, e-mail or role, trimmed and in any case; each keystroke redraws.
  const shownNames = async () => (await readCards()).map((c) => c.name);
  await page().click('#teamSearchInput');
  await page().keyboard.type(' MAN');
  assert.deepEqual(await shownNames(), ['Mona Manager']);
  await page().fill('#teamSearchInput', 'locum@');
  assert.deepEqual(await shownNames(), ['Lou Locum']);
  await page().fill('#teamSearchInput', '<b>');
  assert.deepEqual(await shownNames(), [HOSTILE]);
  await page().fill('#teamSearchInput', 'nobody-here');
  assert.deepEqual(await shownNames(), []);
  assert.equal(await isShown(page(), 'teamEmptyText'), true);
  assert.equal(await textOf(page(), 'teamEmptyText'), 'No users found for this clinic.');
  await page().fill('#teamSearchInput', '');
  assert.equal((await shownNames()).length, 8);
  assert.equal(await isShown(page(), 'teamEmptyText'), false);
});

async function fillAdd({ name = '', email = '', password = '', role, status }) {
  await page().fill('#teamAddName', name);
  await page().fill('#teamAddEmail', email);
  await page().fill('#teamAddPassword', password);
  if (role) await page().selectOption('#teamAddRole', role);
  if (status) await page().selectOption('#teamAddStatus', status);
  await page().click('#teamAddSubmitBtn');
}

test('adding members: the checks, the clash by case and spaces, the same e-mail in another clinic, the stored document', async () => {
  await loginAs('admin@c1.test');
  await openTeamTab();
  assert.deepEqual(await page().evaluate(() => [...document.getElementById('teamAddRole').options].map((o) => o.value)),
    ['Doctor', 'Staff', 'Manager', '<i>Temp</i>'], 'admin roles left out');
  await fillAdd({ name: '   ', email: 'x@y.test', password: 'p' });
  await expectModal('⚠', 'Missing fields', 'Please fill name, email, and password.');
  // The service's password rule, checked before anything is sent or looked up.
  await fillAdd({ name: 'Short', email: 'short@c1.test', password: 'abc' });
  await expectModal('⚠', 'Password too short', 'Please enter a password with at least 4 characters.');
  assert.equal((await findUserByEmail('short@c1.test')).length, 0);
  await fillAdd({ name: 'Dup', email: '  DOC@C1.test ', password: 'pass' });
  await expectModal('⚠', 'Email already exists', 'A user with this email already exists in this clinic.');

  const before = Date.now();
  await fillAdd({ name: '  Nia Newcomer ', email: ' Shared@C2.test ', password: ' new pass ', role: 'Manager', status: 'inactive' });
  await expectModal('ℹ', 'User created', 'The user was added to this clinic.');
  await page().waitForFunction(() => [...document.querySelectorAll('.team-card-name')].some((n) => n.textContent === 'Nia Newcomer'));
  assert.equal(await page().inputValue('#teamAddName'), '', 'form reset');
  const found = await findUserByEmail('shared@c2.test');
  assert.equal(found.length, 2, 'one in each clinic');
  const created = found.find((d) => d.data.clinicId === 'c1').data;
  assert.deepEqual(Object.keys(created).sort(), ['addedAt', 'addedByUserId', 'clinicId', 'createdAt', 'createdAtMs', 'email', 'id', 'name', 'passwordHash', 'role', 'status'].sort());
  assert.deepEqual([created.name, created.email, created.role, created.status, created.addedByUserId], ['Nia Newcomer', 'shared@c2.test', 'Manager', 'inactive', 'admin1']);
  assert.ok(created.createdAtMs >= before && created.id === String(created.createdAtMs));
  assert.equal(created.addedAt, created.createdAt);
  assert.match(created.passwordHash, /^\$argon2id\$v=19\$m=\d+,t=\d+,p=\d+\$/);
  assert.equal(await verifyPassword(' new pass ', created.passwordHash), true, 'not trimmed');
  assert.equal(await verifyPassword('new pass', created.passwordHash), false);
  const card = (await readCards()).find((c) => c.name === 'Nia Newcomer');
  assert.deepEqual(card.badges, ['Manager', 'Inactive']);
});

async function openEdit(name) {
  await cardOf(name).locator('button[data-action="edit"]').click();
  await page().waitForSelector('#teamEditOverlay:not(.hidden)');
}
const editRole = () => page().evaluate(() => {
  const s = document.getElementById('teamEditRole');
  return { value: s.value, options: [...s.options].map((o) => o.value) };
});

test('editing: without a password the credential stays; with one it is replaced and the legacy field goes', async () => {
  await loginAs('admin@c1.test');
  await openTeamTab();
  const oldHash = (await userDoc('doc1')).passwordHash;
  await openEdit('Dan Doctor');
  assert.deepEqual(await page().evaluate(() => ['teamEditName', 'teamEditEmail', 'teamEditPassword', 'teamEditStatus'].map((id) => document.getElementById(id).value)),
    ['Dan Doctor', 'doc@c1.test', '', 'active']);
  assert.equal(await page().getAttribute('#teamEditPassword', 'placeholder'), 'Leave blank to keep the current password');
  assert.equal(await page().getAttribute('#teamEditPassword', 'type'), 'password', 'a typed password is masked on screen');
  await page().fill('#teamEditName', ' Dan  Doctor II ');
  await page().fill('#teamEditEmail', ' LEGACY@c1.test ');
  await page().click('#teamEditSaveBtn');
  await expectModal('⚠', 'Email already exists', 'Another user in this clinic already uses that email.');
  assert.equal(await isShown(page(), 'teamEditOverlay'), true, 'the dialog stays open');
  await page().fill('#teamEditEmail', ' Dan@C1.test ');
  await page().selectOption('#teamEditRole', 'Staff');
  await page().click('#teamEditSaveBtn');
  await expectModal('ℹ', 'Saved', 'Team member details is updated.');
  assert.equal(await isShown(page(), 'teamEditOverlay'), false);
  const dan = await userDoc('doc1');
  assert.deepEqual([dan.name, dan.email, dan.role, dan.status, dan.passwordHash], ['Dan  Doctor II', 'dan@c1.test', 'Staff', 'active', oldHash]);
  assert.ok(dan.updatedAtMs > 0);
  assert.deepEqual((await readCards()).find((c) => c.name === 'Dan  Doctor II').badges, ['Staff', 'Active']);

  await openEdit('Leo Legacy');
  await page().fill('#teamEditPassword', 'fr1');
  await page().click('#teamEditSaveBtn');
  await expectModal('⚠', 'Password too short', 'Please enter a password with at least 4 characters.');
  assert.equal(await isShown(page(), 'teamEditOverlay'), true, 'the dialog stays open');
  assert.equal('password' in (await userDoc('legacy1')), true, 'nothing written');
  await page().fill('#teamEditPassword', 'fresh-1');
  await page().click('#teamEditSaveBtn');
  await expectModal('ℹ', 'Saved', 'Team member details is updated.');
  const leo = await userDoc('legacy1');
  assert.equal('password' in leo, false, 'the legacy plain password is gone');
  assert.equal(await verifyPassword('fresh-1', leo.passwordHash), true);
  assert.equal(await page().inputValue('#teamEditPassword'), '', 'closing resets the form');
});

test('a Clinic Admin member is saved only with another role; a deleted role is kept and saved', async () => {
  await loginAs('admin@c1.test');
  await openTeamTab();
  await openEdit('Bea Boss');
  assert.deepEqual(await editRole(), { value: 'Clinic Admin', options: ['Doctor', 'Staff', 'Manager', '<i>Temp</i>', 'Clinic Admin'] });
  await page().click('#teamEditSaveBtn');
  await expectModal('⚠', 'Not allowed', 'You cannot assign the Clinic Admin role from this form.');
  assert.equal((await userDoc('boss1')).role, 'Clinic Admin');
  await page().selectOption('#teamEditRole', 'Doctor');
  await page().click('#teamEditSaveBtn');
  await expectModal('ℹ', 'Saved', 'Team member details is updated.');
  assert.equal((await userDoc('boss1')).role, 'Doctor');

  await openEdit('Lou Locum');
  assert.deepEqual(await editRole(), { value: 'Locum', options: ['Doctor', 'Staff', 'Manager', '<i>Temp</i>', 'Locum'] });
  await page().fill('#teamEditName', '   ');
  await page().click('#teamEditSaveBtn');
  await expectModal('⚠', 'Missing name', "Please enter the user's full name.");
  await page().fill('#teamEditName', 'Lou Locum');
  await page().click('#teamEditSaveBtn');
  await expectModal('ℹ', 'Saved', 'Team member details is updated.');
  assert.equal((await userDoc('locum1')).role, 'Locum');

  // The backdrop closes the dialog; a click inside does not.
  await openEdit('Lou Locum');
  await page().click('#teamEditTitle');
  assert.equal(await isShown(page(), 'teamEditOverlay'), true);
  await page().mouse.click(5, 5);
  assert.equal(await isShown(page(), 'teamEditOverlay'), false);
  await openEdit('Lou Locum');
  await page().click('#teamEditCancelBtn');
  assert.equal(await isShown(page(), 'teamEditOverlay'), false);
  // The hostile name goes into the field as text.
  await openEdit(HOSTILE);
  assert.equal(await page().inputValue('#teamEditName'), HOSTILE);
  assert.deepEqual((await editRole()).value, '<b>Role</b>');
  await page().click('#teamEditCancelBtn');
  assert.equal(await page().evaluate(() => window.__xss ?? null), null);
});

test('deactivate and activate: the stored status and the card follow at once', async () => {
  await loginAs('admin@c1.test');
  await openTeamTab();
  await cardOf('Mona Manager').locator('button[data-action="toggle"]').click();
  await page().waitForFunction(() => [...document.querySelectorAll('.team-card')].some((c) => c.textContent.includes('Mona Manager') && c.textContent.includes('Activate') && !c.textContent.includes('Deactivate')));
  let mona = await userDoc('mgr1');
  assert.equal(mona.status, 'inactive');
  assert.ok(mona.updatedAtMs > 0);
  assert.deepEqual((await readCards()).find((c) => c.name === 'Mona Manager').badges, ['Manager', 'Inactive']);
  await cardOf('Mona Manager').locator('button[data-action="toggle"]').click();
  await page().waitForFunction(() => [...document.querySelectorAll('.team-card')].some((c) => c.textContent.includes('Mona Manager') && c.textContent.includes('Deactivate')));
  mona = await userDoc('mgr1');
  assert.equal(mona.status, 'active');
  // A member whose document went away since the list was loaded: nothing is created.
  const res = await fetch(`http://${emu.host}/v1/projects/${PROJECT}/databases/(default)/documents/users/long1`, {
    method: 'DELETE', headers: { Authorization: 'Bearer owner' },
  });
  assert.equal(res.ok, true);
  await cardOf('Long').locator('button[data-action="toggle"]').click();
  await expectModal('✖', 'Update failed', 'User document not found');
  assert.equal(await userDoc('long1'), null);
  await putDoc(emu.host, PROJECT, 'users/long1', { email: 'long@c1.test', clinicId: 'c1', role: 'Doctor', name: LONG_NAME });
});

test('a clinic with more than 200 members shows the 200 the store returns', async () => {
  await loginAs('mgr@c3.test');
  await openTeamTab();
  assert.equal((await readCards()).length, 200);
});

test('store failures: the list stays, each dialog names the failure', async () => {
  await loginAs('admin@c1.test');
  await openTeamTab();
  const count = (await readCards()).length;
  await setRules(emu.host, PROJECT, `rules_version = '2';
service cloud.firestore { match /databases/{database}/documents {
  match /users/{id} { allow get: if true; allow list, create, update: if false; }
  match /{c}/{id} { allow read, write: if c != 'users'; }
} }`);
  try {
    await page().click('#teamRefreshBtn');
    const m = await readModal(page());
    assert.equal(m.title, 'Team load failed');
    assert.ok(m.message.trim().length > 0, 'the store\'s own message');
    await pressModalButton(page(), 'OK');
    assert.equal((await readCards()).length, count, 'the list stays as it was');
    assert.equal(await textOf(page(), 'teamEmptyText'), 'No users found for this clinic.');

    await cardOf('Sam Staff').locator('button[data-action="toggle"]').click();
    assert.equal((await readModal(page())).title, 'Update failed');
    await pressModalButton(page(), 'OK');
    assert.equal((await userDoc('staff1')).status, 'inactive');

    await fillAdd({ name: 'Nope', email: 'nope@c1.test', password: 'pass' });
    assert.equal((await readModal(page())).title, 'Create failed');
    await pressModalButton(page(), 'OK');
    assert.equal(await page().evaluate(() => document.getElementById('teamAddSubmitBtn').disabled), false);

    await openEdit('Sam Staff');
    await page().click('#teamEditSaveBtn');
    assert.equal((await readModal(page())).title, 'Save failed');
    await pressModalButton(page(), 'OK');
    assert.equal(await isShown(page(), 'teamEditOverlay'), true, 'the dialog stays open');
    assert.equal(await page().evaluate(() => document.getElementById('teamEditSaveBtn').disabled), false);
    await page().click('#teamEditCancelBtn');
  } finally {
    await setRules(emu.host, PROJECT, OPEN_RULES);
  }
});

test('logout empties the list, the search and the editor', async () => {
  await loginAs('admin@c1.test');
  await openTeamTab();
  await page().fill('#teamSearchInput', 'dan');
  await page().fill('#teamAddPassword', 'typed-but-not-sent');
  await openEdit('Dan');
  // The editor covers the page; the logout button is pressed from script to reach it anyway.
  await page().evaluate(() => document.getElementById('logoutBtn').click());
  await pressModalButton(page(), 'Logout');
  await page().waitForSelector('#authScreen:not(.hidden)');
  assert.deepEqual(await page().evaluate(() => window.__pageHooks.team.getTeamUsers()), []);
  assert.equal(await page().inputValue('#teamSearchInput'), '');
  assert.equal(await page().evaluate(() => document.getElementById('teamList').children.length), 0);
  assert.equal(await page().evaluate(() => document.getElementById('teamEmptyText').classList.contains('hidden')), true);
  assert.equal(await page().evaluate(() => document.getElementById('teamEditOverlay').classList.contains('hidden')), true);
  assert.equal(await page().inputValue('#teamEditName'), '');
  assert.equal(await page().inputValue('#teamAddPassword'), '', 'a typed password does not stay for the next user');
  assert.equal(await isShown(page(), 'teamPanel'), false);
});
