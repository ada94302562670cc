// The built shell in the secured mode (the store enforcing its rules, sign-in and team passwords
// through the clinic access service): the provisioned admin adds a member with a password, and the
// member signs in with it; a member deactivated while signed in loses the store at the next
// request; a deactivated member is refused at login; after the admin sets a new password only the
// new one works.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startApp, visible, SCREENSHOTS } from '../support/app-fixture.mjs';
import { emulatorStore, getDoc, listDocs } from '../support/firestore-emulator.mjs';

const projectId = `demo-e2e-team-${process.pid}`;
const MEMBER = { name: 'Dr Nia <b>Okafor</b>', email: 'nia@harbour.example', password: 'Nia first pass ' };
const NEW_PASSWORD = 'second-pass-2';

let app;
let shell;

before(async () => {
  app = await startApp({ projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', secured: true });
  ({ shell } = app);
});

after(async () => {
  await app?.close();
});

// Clicks the centre of the first element matching the selector whose text includes `text`.
async function clickWhere(selector, text = '') {
  const box = await shell.waitFor(`(() => {
    const el = [...document.querySelectorAll(${JSON.stringify(selector)})]
      .find((e) => e.textContent.includes(${JSON.stringify(text)}) && !e.closest('.hidden'));
    if (!el) return null;
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  await shell.click(box.x, box.y);
}

// Clicks an element by id, scrolled into view first (the window is smaller than the Settings screen).
const clickId = (id) => clickWhere(`#${id}`);

async function typeInto(id, text) {
  await shell.evaluate(`document.getElementById(${JSON.stringify(id)}).value = ''`);
  await clickId(id);
  await shell.type(text);
}

const modalOpen = `!document.getElementById('modalOverlay').classList.contains('hidden')`;

// Reads the open dialog and presses its button.
async function answerModal(label = 'OK') {
  await shell.waitFor(modalOpen, { timeoutMs: 30_000 });
  const m = await shell.evaluate(`({ title: document.getElementById('modalTitle').textContent,
    message: document.getElementById('modalMsg').textContent })`);
  await clickWhere('#modalBtns button', label);
  await shell.waitFor(`!(${modalOpen}) || document.getElementById('modalTitle').textContent !== ${JSON.stringify(m.title)}`);
  return m;
}

// Fills the login card and presses Login; resolves with 'dashboard' or the dialog shown.
async function login(email, password) {
  await shell.waitFor(visible('authScreen'));
  await typeInto('loginEmail', email);
  await typeInto('loginPassword', password);
  await clickId('loginSubmitBtn');
  const outcome = await shell.waitFor(`(() => {
    if (document.getElementById('loginSubmitBtn').disabled) return null;
    if (${modalOpen}) return 'modal';
    return ${visible('dashboardScreen')} ? 'dashboard' : null;
  })()`, { timeoutMs: 60_000 });
  if (outcome === 'dashboard') return 'dashboard';
  return answerModal();
}

async function logout() {
  await clickId('logoutBtn');
  await answerModal('Logout');
  await shell.waitFor(visible('authScreen'));
}

async function openTeamTab() {
  await clickId('settingsBtn');
  await shell.waitFor(visible('settingsScreen'));
  await clickId('settingsTabTeam');
  await shell.waitFor(`${visible('teamPanel')} && document.getElementById('teamEmptyText').textContent !== 'Loading users…'`);
}

const cardText = (name) => shell.evaluate(`(() => {
  const c = [...document.querySelectorAll('#teamList .team-card')].find((e) => e.querySelector('.team-card-name').textContent === ${JSON.stringify(name)});
  return c ? c.textContent : null;
})()`);

test('the admin adds a member with a password; the member signs in with it', async () => {
  assert.equal(await login(app.admin.adminEmail, app.admin.password), 'dashboard');
  await openTeamTab();
  assert.equal(await shell.evaluate(`document.querySelectorAll('#teamList .team-card').length`), 0, 'the admin sees no own card');
  await typeInto('teamAddName', MEMBER.name);
  await typeInto('teamAddEmail', MEMBER.email);
  await typeInto('teamAddPassword', MEMBER.password);
  await clickId('teamAddSubmitBtn');
  const created = await answerModal();
  assert.deepEqual(created, { title: 'User created', message: 'The user was added to this clinic.' });
  await shell.waitFor(`document.querySelectorAll('#teamList .team-card').length === 1`);
  const card = await cardText(MEMBER.name);
  assert.match(card, /Doctor.*Active.*nia@harbour\.example.*Password Hidden.*Edit.*Deactivate/s);
  assert.equal(await shell.evaluate(`document.querySelector('#teamList b')`), null, 'markup shown as text');
  await shell.screenshot(join(SCREENSHOTS, 'shell-team-admin-dark.png'));
  assert.doesNotMatch(await shell.evaluate(`document.getElementById('statusText').textContent`), /error/i, 'no script error');

  await logout();
  assert.equal(await login(` ${MEMBER.email} `, MEMBER.password), 'dashboard');
  assert.equal(await shell.evaluate(`document.getElementById('userEmail').textContent`), MEMBER.name);
  // A doctor has no "Manage users": the Team tab shows the notice only.
  await clickId('settingsBtn');
  await shell.waitFor(visible('teamLimitedNotice'));
  assert.equal(await shell.evaluate(visible('teamPanel')), false);
  await clickId('backToDashboardBtn');
  await logout();

  // The member's document holds no credential: the service keeps it where no client reads it.
  const [doc] = (await listDocs(app.emulator.host, projectId, 'users')).filter((d) => d.data.email === MEMBER.email);
  assert.equal('passwordHash' in doc.data || 'password' in doc.data, false);
  assert.match((await getDoc(app.emulator.host, projectId, `user_credentials/${doc.id}`)).passwordHash, /^\$argon2id\$/);
});

test('a member deactivated while signed in gets the store\'s refusal at the next save', async () => {
  assert.equal(await login(MEMBER.email, MEMBER.password), 'dashboard');
  // Another computer's admin deactivates the member now.
  const [doc] = (await listDocs(app.emulator.host, projectId, 'users')).filter((d) => d.data.email === MEMBER.email);
  await emulatorStore(app.emulator.host, projectId).set('users', doc.id, { ...doc.data, status: 'inactive' });
  await clickId('patientsBtn');
  await shell.waitFor(visible('patientsScreen'));
  await typeInto('patientFullName', 'Late Patient');
  await clickId('patientSaveBtn');
  const refused = await answerModal();
  assert.equal(refused.title, 'Save failed');
  assert.match(refused.message, /permission/i);
  assert.equal((await listDocs(app.emulator.host, projectId, 'patients')).length, 0);
  await emulatorStore(app.emulator.host, projectId).set('users', doc.id, doc.data);
  await clickId('backFromPatientsBtn');
  await logout();
});

test('a deactivated member is refused at login', async () => {
  assert.equal(await login(app.admin.adminEmail, app.admin.password), 'dashboard');
  await openTeamTab();
  await clickWhere('#teamList button[data-action="toggle"]', 'Deactivate');
  await shell.waitFor(`[...document.querySelectorAll('#teamList button[data-action="toggle"]')].some((b) => b.textContent === 'Activate')`);
  await logout();
  assert.deepEqual(await login(MEMBER.email, MEMBER.password), {
    title: 'Account inactive', message: 'Your account is inactive. Please contact your administrator.',
  });
  assert.equal(await shell.evaluate(visible('authScreen')), true);
});

test('after the admin sets a new password, only the new one works', async () => {
  assert.equal(await login(app.admin.adminEmail, app.admin.password), 'dashboard');
  await openTeamTab();
  await clickWhere('#teamList button[data-action="toggle"]', 'Activate');
  await shell.waitFor(`[...document.querySelectorAll('#teamList button[data-action="toggle"]')].some((b) => b.textContent === 'Deactivate')`);
  await clickWhere('#teamList button[data-action="edit"]', 'Edit');
  await shell.waitFor(visible('teamEditOverlay'));
  assert.equal(await shell.evaluate(`document.getElementById('teamEditName').value`), MEMBER.name);
  await typeInto('teamEditPassword', NEW_PASSWORD);
  await shell.screenshot(join(SCREENSHOTS, 'shell-team-edit-dark.png'));
  assert.doesNotMatch(await shell.evaluate(`document.getElementById('statusText').textContent`), /error/i, 'no script error');
  await clickId('teamEditSaveBtn');
  assert.deepEqual(await answerModal(), { title: 'Saved', message: 'Team member details is updated.' });
  assert.equal(await shell.evaluate(visible('teamEditOverlay')), false);
  await logout();

  assert.deepEqual(await login(MEMBER.email, MEMBER.password), { title: 'Login failed', message: 'Invalid email or password.' });
  assert.equal(await login(MEMBER.email, NEW_PASSWORD), 'dashboard');
});
