// The built shell against the Firestore emulator: a provisioned clinic admin logs in, reaches the
// dashboard and the Settings screen, and the dashboard is captured in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startApp, visible, SCREENSHOTS } from '../support/app-fixture.mjs';

const projectId = `demo-e2e-login-${process.pid}`;
const screenshots = SCREENSHOTS;

let app;
let shell;
let admin;

before(async () => {
  app = await startApp({ projectId, clinicName: 'Harbour <b>Clinic</b>', adminName: 'Dr Ada <i>Stone</i>' });
  ({ shell, admin } = app);
});

after(async () => {
  await app?.close();
});

test('the demo admin logs in and reaches the dashboard', async () => {
  assert.equal(await shell.evaluate(visible('authScreen')), true);
  await shell.clickElement('loginEmail');
  await shell.type(`  ${admin.adminEmail} `);
  await shell.clickElement('loginPassword');
  await shell.type(admin.password);
  await shell.clickElement('loginSubmitBtn');

  await shell.waitFor(visible('dashboardScreen'), { timeoutMs: 30_000 });
  assert.equal(await shell.evaluate(visible('authScreen')), false);
  // Markup in the stored name is shown as text.
  assert.equal(await shell.evaluate(`document.getElementById('userEmail').textContent`), 'Dr Ada <i>Stone</i>');
  assert.equal(await shell.evaluate(`document.querySelector('#userBar i')`), null);

  const stored = await shell.evaluate(`JSON.stringify(Object.assign({}, localStorage))`);
  assert.ok(!stored.includes(admin.password), 'the password must not be kept in local storage');
  assert.ok(!stored.includes('$argon2id$'), 'the password hash must not be kept in local storage');

  await shell.screenshot(join(screenshots, 'dashboard-dark.png'));
});

test('the Settings screen opens on Roles & Permissions, and the light theme applies', async () => {
  await shell.clickElement('settingsBtn');
  await shell.waitFor(visible('settingsScreen'));
  await shell.clickElement('settingsTabPermissions');
  await shell.waitFor(visible('permissionsEditor'), { timeoutMs: 15_000 });
  await shell.screenshot(join(screenshots, 'settings-permissions-dark.png'));

  await shell.clickElement('settingsTabTheme');
  await shell.waitFor(visible('themeLightBtn'));
  await shell.clickElement('themeLightBtn');
  assert.equal(await shell.evaluate(`document.body.dataset.theme`), 'light');
  await shell.clickElement('backToDashboardBtn');
  await shell.waitFor(visible('dashboardScreen'));
  await shell.screenshot(join(screenshots, 'dashboard-light.png'));
});
