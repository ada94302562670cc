// The whole application for end-to-end tests: the Firestore emulator with a provisioned clinic
// and admin, a local connectivity probe, and the built shell with a speech backend beside it
// (the scripted one unless the test asks otherwise), booted and ready to drive. Unless a test
// asks otherwise, the page runs in the secured mode, as the demo does: the store enforces
// firestore.rules, and sign-in, team passwords and the AI pass-through go through the clinic
// access service (secured-stack.mjs).
import { execFile } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync } from 'node:fs';
import http from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startFirestoreEmulator } from './firestore-emulator.mjs';
import { startSecuredStack } from './secured-stack.mjs';
import { launchShell, makeShellSandbox } from './shell-driver.mjs';
import { placeScriptedBackend } from '../scripted_backend/install.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const SCREENSHOTS = join(root, 'build', 'screenshots');

// An expression that is true when the element exists and neither it nor a parent is hidden.
export const visible = (id) =>
  `(() => { const el = document.getElementById(${JSON.stringify(id)}); return !!el && !el.closest('.hidden'); })()`;

// The reference speech backend as the build leaves it beside the shell.
export const REFERENCE_BACKEND = join(root, 'build', 'bin', 'python_backend');

// backend: 'scripted' (the scripted backend beside the shell, following `scenario`), 'reference'
// (the built reference backend beside the shell) or 'none' (nothing beside the shell).
// pageSettings: page settings added to the configuration file; env: extra variables for the shell.
// secured: true, or { openaiBaseUrl, mailDir }: the page's AI requests then go to the service,
// which forwards them to openaiBaseUrl; false: the page checks passwords against the store itself.
export async function startApp({
  projectId, clinicName, adminName, adminEmail = 'admin@harbour.example', scenario,
  backend = 'scripted', pageSettings = {}, env = {}, secured = true,
}) {
  const emulator = await startFirestoreEmulator();
  const stack = secured ? await startSecuredStack({ projectId, firestoreHost: emulator.host, ...(secured === true ? {} : secured) }) : null;
  const { stdout } = await promisify(execFile)(process.execPath, [
    join(root, 'scripts', 'provision-clinic.mjs'), '--project', projectId, '--clinic-name', clinicName,
    '--admin-email', adminEmail, '--admin-name', adminName, '--json', ...(stack ? ['--secured'] : []),
  ], { env: { ...process.env, FIRESTORE_EMULATOR_HOST: emulator.host } });
  const admin = JSON.parse(stdout);

  const probe = http.createServer((req, res) => { res.statusCode = 204; res.end(); });
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));

  const sandbox = makeShellSandbox();
  const outputDir = join(sandbox.dir, 'recordings');
  let backendEnv = {};
  if (backend === 'scripted') {
    backendEnv = (await placeScriptedBackend(sandbox.binDir, { scenario, outputDir })).env;
  } else if (backend === 'reference') {
    const program = join(sandbox.binDir, 'python_backend');
    copyFileSync(REFERENCE_BACKEND, program);
    chmodSync(program, 0o755);
  }
  const shell = await launchShell({
    binary: sandbox.binary,
    dataHome: sandbox.dataHome,
    env: { ...backendEnv, ...env },
    config: {
      page: {
        INTERNET_CHECK_URL: `http://127.0.0.1:${probe.address().port}/generate_204`,
        // In the secured mode the page's AI requests go to the service unless told otherwise.
        ...(stack ? stack.page : {}),
        ...pageSettings,
      },
      firebase: stack ? stack.firebase : { apiKey: 'demo-key', projectId, appId: 'demo-app', emulatorHost: emulator.host },
    },
  });
  await shell.waitFor(`document.body.dataset.boot === 'done'`);
  mkdirSync(SCREENSHOTS, { recursive: true });

  return {
    emulator, stack, admin, shell, sandbox, outputDir,
    // Keeps every payload of a shell event in the page global `name`, for the test to read.
    async keepEvents(event, name) {
      await shell.evaluate(`(async () => {
        window[${JSON.stringify(name)}] = [];
        await window.orvaneBridge.listen(${JSON.stringify(event)}, (e) => window[${JSON.stringify(name)}].push(e.payload));
        return true;
      })()`);
    },
    // Signs the provisioned admin in and waits for the dashboard.
    async login() {
      await shell.waitFor(visible('authScreen'));
      await shell.clickElement('loginEmail');
      await shell.type(admin.adminEmail);
      await shell.clickElement('loginPassword');
      await shell.type(admin.password);
      await shell.clickElement('loginSubmitBtn');
      await shell.waitFor(visible('dashboardScreen'), { timeoutMs: 30_000 });
    },
    async close() {
      await shell.quit();
      probe.closeAllConnections();
      probe.close();
      sandbox.remove();
      await stack?.stop();
      await emulator.stop();
    },
  };
}
