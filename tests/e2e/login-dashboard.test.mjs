// The built shell against the Firestore emulator: a provisioned clinic admin logs in, reaches the
// dashboard and the Settings screen, and the dashboard is captured in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startFirestoreEmulator } from '../support/firestore-emulator.mjs';
import { launchShell, makeShellSandbox } from '../support/shell-driver.mjs';
import { placeScriptedBackend } from '../scripted_backend/install.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const screenshots = join(root, 'build', 'screenshots');
const projectId = `demo-e2e-login-${process.pid}`;

let emulator;
let sandbox;
let shell;
let probe;
let admin;

const visible = (id) => `(() => { const el = document.getElementById(${JSON.stringify(id)}); return !!el && !el.closest('.hidden'); })()`;

before(async () => {
  emulator = await startFirestoreEmulator();
  const { stdout } = await promisify(execFile)(process.execPath, [
    join(root, 'scripts', 'provision-clinic.mjs'), '--project', projectId, '--clinic-name', 'Harbour <b>Clinic</b>',
    '--admin-email', 'admin@harbour.example', '--admin-name', 'Dr Ada <i>Stone</i>', '--json',
  ], { env: { ...process.env, FIRESTORE_EMULATOR_HOST: emulator.host } });
  admin = JSON.parse(stdout);

  probe = http.createServer((req, res) => { res.statusCode = 204; res.end(); });
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));

  sandbox = makeShellSandbox();
  const placed = await placeScriptedBackend(sandbox.binDir, { outputDir: join(sandbox.dir, 'recordings') });
  shell = await launchShell({
    binary: sandbox.binary,
    dataHome: sandbox.dataHome,
    env: placed.env,
    config: {
      page: { INTERNET_CHECK_URL: `http://127.0.0.1:${probe.address().port}/generate_204` },
      firebase: { apiKey: 'demo-key', projectId, appId: 'demo-app', emulatorHost: emulator.host },
    },
  });
  await shell.waitFor(`document.body.dataset.boot === 'done'`);
  mkdirSync(screenshots, { recursive: true });
});

after(async () => {
  await shell?.quit();
  probe?.closeAllConnections();
  probe?.close();
  sandbox?.remove();
  await emulator?.stop();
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
