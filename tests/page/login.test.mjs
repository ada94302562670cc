// Signing in against the users collection in the real Firestore emulator, in Chromium.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, emulatorFirebaseConfig, dismissModal, pressModalButton, readModal, isShown, textOf } from './support/harness.mjs';
import { startFirestoreEmulator, putDoc, getDoc, listDocs, setRules, clearProject } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin, localStorageSnapshot, sessionCache } from '../support/session-page.mjs';
import { hashPassword, describeHash } from '../../src/core/session/password-hash.js';

const PROJECT = 'demo-session-login';
const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
let emu;
let ui;

async function seed() {
  const h = emu.host;
  await putDoc(h, PROJECT, 'clinics/c1', { name: 'North <b>Clinic</b>', image: PNG_1PX });
  await putDoc(h, PROJECT, 'clinics/c2', { displayName: 'South Clinic', image: './missing-logo.png' });
  await putDoc(h, PROJECT, 'users/annDoc', {
    email: 'ann@north.example', passwordHash: await hashPassword('right pass'), clinicId: 'c1',
    name: 'Ann <img src=x onerror=alert(1)>', role: 'Doctor', id: '1700000000001',
  });
  await putDoc(h, PROJECT, 'users/trail', { email: 'trail@north.example', passwordHash: await fastHash('secret '), clinicId: 'c1', name: 'Trail' });
  await putDoc(h, PROJECT, 'users/legacy', { email: 'legacy@north.example', password: 'old-plain', clinicId: 'c1', name: 'Legacy', role: 'Staff' });
  await putDoc(h, PROJECT, 'users/inactive', { email: 'inactive@north.example', passwordHash: await fastHash('pw'), clinicId: 'c1', status: 'Inactive ' });
  await putDoc(h, PROJECT, 'users/nostatus', { email: 'nostatus@north.example', passwordHash: await fastHash('pw'), clinicId: 'c1' });
  await putDoc(h, PROJECT, 'users/nocred', { email: 'nocred@north.example', clinicId: 'c1' });
  // The same e-mail in two clinics, with different passwords.
  await putDoc(h, PROJECT, 'users/twinNorth', { email: 'twin@example.org', passwordHash: await fastHash('north-pw'), clinicId: 'c1', name: 'Twin N' });
  await putDoc(h, PROJECT, 'users/twinSouth', { email: 'twin@example.org', passwordHash: await fastHash('south-pw'), clinicId: 'c2', name: 'Twin S' });
  await putDoc(h, PROJECT, 'users/orphan', { email: 'orphan@example.org', passwordHash: await fastHash('pw'), clinicId: 'no-such-clinic', name: 'Orphan' });
}

before(async () => {
  emu = await startFirestoreEmulator();
  // A reused emulator may still hold the account an earlier run's sign-up created.
  await clearProject(emu.host, PROJECT);
  await seed();
  ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) } });
});
after(async () => {
  await ui?.close();
  await emu?.stop();
});
beforeEach(async () => {
  await ui.page.evaluate(() => localStorage.clear());
  await reboot(ui.page, ui.baseUrl);
});

const INVALID = { icon: '✖', title: 'Login failed', message: 'Invalid email or password.' };

test('which e-mail and password sign in', async () => {
  const cases = [
    ['blanks around the e-mail', '  ann@north.example  ', 'right pass', true],
    ['other letter case of the e-mail', 'Ann@north.example', 'right pass', false],
    ['wrong password', 'ann@north.example', 'wrong', false],
    ['password with a trailing blank, typed with it', 'trail@north.example', 'secret ', true],
    ['password with a trailing blank, typed without it', 'trail@north.example', 'secret', false],
    ['unknown e-mail', 'nobody@north.example', 'pw', false],
    ['user without any credential', 'nocred@north.example', '', false],
    ['user without a status', 'nostatus@north.example', 'pw', true],
  ];
  for (const [name, email, password, ok] of cases) {
    await reboot(ui.page, ui.baseUrl);
    // An empty password would be stopped by the form's own check; type a blank instead.
    const r = await submitLogin(ui.page, email, password || ' ');
    assert.equal(r.signedIn, ok, name);
    if (ok) assert.equal(r.modal, null, name);
    else assert.deepEqual(r.modal, INVALID, name);
    if (!ok) await pressModalButton(ui.page, 'OK');
  }
});

test('a signed-in user sees the dashboard and their name as text, and the form is emptied', async () => {
  const r = await submitLogin(ui.page, 'ann@north.example', 'right pass');
  assert.equal(r.signedIn, true);
  assert.equal(await isShown(ui.page, 'authScreen'), false);
  assert.equal(await isShown(ui.page, 'dashboardScreen'), true);
  assert.equal(await textOf(ui.page, 'userEmail'), 'Ann <img src=x onerror=alert(1)>');
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll('#userBar img').length), 0);
  assert.deepEqual(await ui.page.evaluate(() => [loginEmail.value, loginPassword.value]), ['', '']);
  const buttons = await ui.page.evaluate(() => ['loginSubmitBtn', 'forgotPasswordBtn', 'signupSubmitBtn'].map((id) => document.getElementById(id).disabled));
  assert.deepEqual(buttons, [false, false, false]);
});

test('an inactive account cannot sign in', async () => {
  const r = await submitLogin(ui.page, 'inactive@north.example', 'pw');
  assert.equal(r.signedIn, false);
  assert.deepEqual(r.modal, { icon: '⚠', title: 'Account inactive', message: 'Your account is inactive. Please contact your administrator.' });
  assert.equal(await sessionCache(ui.page).then((c) => c.user), null);
});

test('a legacy plain password is upgraded to a hash at the first login', async () => {
  const before = await getDoc(emu.host, PROJECT, 'users/legacy');
  let r = await submitLogin(ui.page, 'legacy@north.example', 'old-plain ');
  assert.deepEqual(r.modal, INVALID);
  assert.deepEqual(await getDoc(emu.host, PROJECT, 'users/legacy'), before, 'a wrong password changes nothing');
  await pressModalButton(ui.page, 'OK');

  r = await submitLogin(ui.page, 'legacy@north.example', 'old-plain');
  assert.equal(r.signedIn, true);
  const stored = await getDoc(emu.host, PROJECT, 'users/legacy');
  assert.equal('password' in stored, false);
  assert.equal(describeHash(stored.passwordHash).algorithm, 'argon2id');
  assert.equal(stored.role, 'Staff');

  // From now on the hash is what signs in.
  await reboot(ui.page, ui.baseUrl);
  r = await submitLogin(ui.page, 'legacy@north.example', 'old-plain');
  assert.equal(r.signedIn, true);
});

test('two clinics with one e-mail: each password signs in to its own clinic', async () => {
  for (const [password, clinicId, name] of [['north-pw', 'c1', 'Twin N'], ['south-pw', 'c2', 'Twin S']]) {
    await reboot(ui.page, ui.baseUrl);
    const r = await submitLogin(ui.page, 'twin@example.org', password);
    assert.equal(r.signedIn, true, password);
    const cache = await sessionCache(ui.page);
    assert.equal(cache.user.user.clinicId, clinicId);
    assert.equal(cache.clinic.clinic.id, clinicId);
    assert.equal(await textOf(ui.page, 'userEmail'), name);
  }
});

test('the user id is the document\'s own id field when it has one', async () => {
  await submitLogin(ui.page, 'ann@north.example', 'right pass');
  assert.equal((await sessionCache(ui.page)).user.user.id, '1700000000001');
  await reboot(ui.page, ui.baseUrl);
  await submitLogin(ui.page, 'nostatus@north.example', 'pw');
  assert.equal((await sessionCache(ui.page)).user.user.id, 'nostatus');
});

test('the session cache holds no credential, in any local-storage key', async () => {
  const before = Date.now();
  await submitLogin(ui.page, 'ann@north.example', 'right pass');
  const hash = (await getDoc(emu.host, PROJECT, 'users/annDoc')).passwordHash;
  const all = await localStorageSnapshot(ui.page);
  for (const [key, value] of Object.entries(all)) {
    for (const secret of ['right pass', hash, 'passwordHash', '"password"', '$argon2']) {
      assert.equal(value.includes(secret), false, `${key} holds ${secret}`);
    }
  }
  const cache = await sessionCache(ui.page);
  assert.ok(cache.user.cachedAt >= before && cache.user.cachedAt === cache.clinic.cachedAt);
  assert.deepEqual(cache.user.user, {
    email: 'ann@north.example', clinicId: 'c1', name: 'Ann <img src=x onerror=alert(1)>', role: 'Doctor', id: '1700000000001',
  });
  assert.deepEqual(cache.clinic.clinic, { id: 'c1', name: 'North <b>Clinic</b>', image: PNG_1PX });
  const consoleText = ui.logs.join('\n');
  for (const secret of ['right pass', hash]) assert.equal(consoleText.includes(secret), false);
});

test('clinic logo: bare base64 as PNG, an unloadable image falls back to the application logo', async () => {
  assert.equal(await isShown(ui.page, 'clinicLogoFallback'), true, 'glyph before the first login');
  await submitLogin(ui.page, 'ann@north.example', 'right pass');
  assert.equal(await ui.page.getAttribute('#clinicLogoImg', 'src'), `data:image/png;base64,${PNG_1PX}`);
  assert.equal(await isShown(ui.page, 'clinicLogoImg'), true);
  assert.equal(await isShown(ui.page, 'clinicLogoFallback'), false);

  await reboot(ui.page, ui.baseUrl);
  await submitLogin(ui.page, 'twin@example.org', 'south-pw');
  await ui.page.waitForFunction(() => document.getElementById('clinicLogoImg').getAttribute('src') === 'logo.png');
  await ui.page.waitForFunction(() => document.getElementById('clinicLogoImg').complete);
  assert.equal(await isShown(ui.page, 'clinicLogoImg'), true);
  assert.equal(await ui.page.evaluate(() => document.getElementById('clinicLogoImg').naturalWidth > 0), true);
});

test('a clinic id naming no clinic: signed in, application logo, no clinic record', async () => {
  const r = await submitLogin(ui.page, 'orphan@example.org', 'pw');
  assert.equal(r.signedIn, true);
  assert.equal(r.modal, null);
  assert.equal(await ui.page.getAttribute('#clinicLogoImg', 'src'), 'logo.png');
  const cache = await sessionCache(ui.page);
  assert.equal(cache.clinic.clinic, null);
  assert.equal(cache.user.user.clinicId, 'no-such-clinic');
});

test('logout asks first, then removes both cache keys and shows the login card', async () => {
  await submitLogin(ui.page, 'ann@north.example', 'right pass');
  await ui.page.click('#logoutBtn');
  const m = await readModal(ui.page);
  assert.deepEqual(m, {
    icon: '⚠', title: 'Confirm logout', message: 'Are you sure you want to log out?',
    buttons: [{ label: 'Cancel', primary: false }, { label: 'Logout', primary: true }], wide: false, grid: false,
  });
  await pressModalButton(ui.page, 'Cancel');
  assert.equal(await isShown(ui.page, 'userBar'), true);
  assert.notEqual((await sessionCache(ui.page)).user, null);

  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Logout');
  await ui.page.waitForSelector('#authScreen:not(.hidden)');
  assert.deepEqual(await sessionCache(ui.page), { user: null, clinic: null });
  assert.equal(await isShown(ui.page, 'userBar'), false);
  assert.equal(await isShown(ui.page, 'appShell'), false);
  assert.equal(await textOf(ui.page, 'userEmail'), '');
  assert.equal(await ui.page.getAttribute('#clinicLogoImg', 'src'), 'logo.png');
  assert.equal(await ui.page.evaluate(() => localStorage.getItem('tarn_role_permissions_v1_c1') !== null), true, 'per-clinic data stays');

  // Signing in again works after a logout.
  const r = await submitLogin(ui.page, 'twin@example.org', 'north-pw');
  assert.equal(r.signedIn, true);
});

test('a restart shows the login card even with the cache keys present', async () => {
  await submitLogin(ui.page, 'ann@north.example', 'right pass');
  assert.notEqual((await sessionCache(ui.page)).user, null);
  await reboot(ui.page, ui.baseUrl);
  assert.equal(await isShown(ui.page, 'authScreen'), true);
  assert.equal(await isShown(ui.page, 'userBar'), false);
  assert.equal(await textOf(ui.page, 'userEmail'), '');
});

test('the password field\'s show/hide button', async () => {
  const state = () => ui.page.evaluate(() => {
    const b = document.getElementById('loginPasswordToggle');
    return [document.getElementById('loginPassword').type, b.textContent, b.getAttribute('aria-label'), document.activeElement.id];
  });
  await ui.page.fill('#loginPassword', 'abc');
  await ui.page.click('#loginPasswordToggle');
  assert.deepEqual(await state(), ['text', '🙈', 'Hide password', 'loginPassword']);
  await ui.page.click('#loginPasswordToggle');
  assert.deepEqual(await state(), ['password', '👁', 'Show password', 'loginPassword']);
});

test('store failures reach the user with the store\'s message', async () => {
  const denyAll = "rules_version = '2';\nservice cloud.firestore { match /databases/{db}/documents { match /{doc=**} { allow read, write: if false; } } }";
  const project = 'demo-session-denied';
  await setRules(emu.host, project, denyAll);
  const denied = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, project) } });
  try {
    const r = await submitLogin(denied.page, 'ann@north.example', 'right pass');
    assert.equal(r.signedIn, false);
    assert.equal(r.modal.title, 'Login failed');
    // The emulator's own refusal text for this rule.
    assert.equal(r.modal.message, "Login failed: false for 'list' @ L2");
    await dismissModal(denied.page);
    const buttons = await denied.page.evaluate(() => ['loginSubmitBtn', 'forgotPasswordBtn'].map((id) => document.getElementById(id).disabled));
    assert.deepEqual(buttons, [false, false]);
  } finally {
    await denied.close();
  }
});

test('an unreadable clinic or a refused credential upgrade does not stop the login', async () => {
  const project = 'demo-session-partial';
  // Users may be read but not written; clinics may not be read.
  await setRules(emu.host, project, `rules_version = '2';
service cloud.firestore { match /databases/{db}/documents {
  match /users/{id} { allow read: if true; allow write: if false; }
  match /clinics/{id} { allow read, write: if false; }
  match /clinic_permissions/{id} { allow read: if true; }
} }`);
  await putDoc(emu.host, project, 'clinics/c1', { name: 'Hidden', image: PNG_1PX });
  await putDoc(emu.host, project, 'users/legacy', { email: 'legacy@x.org', password: 'plain', clinicId: 'c1' });
  const partial = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, project) } });
  try {
    const r = await submitLogin(partial.page, 'legacy@x.org', 'plain');
    assert.equal(r.signedIn, true);
    assert.equal(r.modal, null);
    assert.equal(await partial.page.getAttribute('#clinicLogoImg', 'src'), 'logo.png');
    assert.equal((await sessionCache(partial.page)).clinic.clinic, null);
    assert.equal((await getDoc(emu.host, project, 'users/legacy')).password, 'plain', 'upgrade refused by the store');
    assert.equal(partial.logs.join('\n').includes('plain'), false, 'the legacy password is never logged');
  } finally {
    await partial.close();
  }
});

test('when neither the clinic image nor the application logo loads, the glyph is shown', async () => {
  const noLogo = await launchPage({
    config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT), page: { DEFAULT_APP_LOGO: 'no-such-logo.png' } },
  });
  try {
    const r = await submitLogin(noLogo.page, 'twin@example.org', 'south-pw');
    assert.equal(r.signedIn, true);
    await noLogo.page.waitForSelector('#clinicLogoFallback:not(.hidden)');
    assert.equal(await isShown(noLogo.page, 'clinicLogoImg'), false);
    assert.equal(await textOf(noLogo.page, 'clinicLogoFallback'), '⚕');
  } finally {
    await noLogo.close();
  }
});

test('the sign-up form stays hidden; submitted anyway, it keeps its rules', async () => {
  const hiddenState = await ui.page.evaluate(() => ({
    form: document.getElementById('signupForm').classList.contains('hidden'),
    tabs: document.getElementById('signupTabBtn').closest('.hidden') !== null,
    disabled: document.getElementById('signupTabBtn').disabled,
  }));
  assert.deepEqual(hiddenState, { form: true, tabs: true, disabled: true });

  await ui.page.evaluate(() => {
    document.getElementById('signupForm').classList.remove('hidden');
    document.querySelector('#signupTabBtn').closest('.hidden')?.classList.remove('hidden');
    document.getElementById('signupTabBtn').disabled = false;
  });
  // Whatever tab is pressed, the card returns to login mode.
  await ui.page.click('#signupTabBtn');
  assert.equal(await isShown(ui.page, 'signupForm'), false);
  assert.equal(await isShown(ui.page, 'loginForm'), true);
  assert.equal(await textOf(ui.page, 'authTitle'), 'Welcome back');
  await ui.page.evaluate(() => document.getElementById('signupForm').classList.remove('hidden'));

  const signUp = async (name, email, pw, confirm = pw) => {
    await ui.page.fill('#signupName', name);
    await ui.page.fill('#signupEmail', email);
    await ui.page.fill('#signupPassword', pw);
    await ui.page.fill('#signupConfirmPassword', confirm);
    await ui.page.click('#signupSubmitBtn');
    const m = await dismissModal(ui.page);
    return [m.title, m.message];
  };
  assert.deepEqual(await signUp('   ', 'new@x.org', 'pw12'), ['Missing name', 'Please enter your full name.']);
  assert.deepEqual(await signUp('New Person', 'new@x.org', 'pw12', 'pw13'), ['Password mismatch', 'Password and confirm password must match.']);
  assert.deepEqual(await signUp('Dup', 'ann@north.example', 'pw12'), ['Signup failed', 'An account with this email already exists. Please log in.']);
  assert.deepEqual(await signUp('New Person', ' new@x.org ', 'pw12 '), ['Account created', 'Your account has been created. You can now log in.']);
  assert.deepEqual(await ui.page.evaluate(() => ['signupName', 'signupEmail', 'signupPassword', 'signupConfirmPassword']
    .map((id) => document.getElementById(id).value)), ['', '', '', '']);

  const created = (await listDocs(emu.host, PROJECT, 'users')).filter((d) => d.data.email === 'new@x.org');
  assert.equal(created.length, 1);
  assert.deepEqual(Object.keys(created[0].data).sort(), ['createdAt', 'email', 'name', 'passwordHash']);
  assert.ok(created[0].data.createdAt instanceof Date, 'server time stamp');
  assert.equal(describeHash(created[0].data.passwordHash).algorithm, 'argon2id');

  const r = await submitLogin(ui.page, 'new@x.org', 'pw12 ');
  assert.equal(r.signedIn, true);
});

test('without a cloud configuration the login says so', async () => {
  const bare = await launchPage({ config: {} });
  try {
    const r = await submitLogin(bare.page, 'ann@north.example', 'right pass');
    assert.equal(r.signedIn, false);
    assert.deepEqual(r.modal, { icon: '✖', title: 'Login failed', message: 'Login failed: The cloud store is not configured (projectId is missing).' });
  } finally {
    await bare.close();
  }
});
