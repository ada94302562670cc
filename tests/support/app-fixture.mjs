// The whole application for end-to-end tests: the Firestore emulator with a provisioned clinic
// and admin, a local connectivity probe, and the built shell with the scripted speech backend
// beside it, booted and ready to drive.
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startFirestoreEmulator } from './firestore-emulator.mjs';
import { launchShell, makeShellSandbox } from './shell-driver.mjs';
import { placeScriptedBackend } from '../scripted_backend/install.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const SCREENSHOTS = join(root, 'build', 'screenshots');

// An expression that is true when the element exists and neither it nor a parent is hidden.
export const visible = (id) =>
  `(() => { const el = document.getElementById(${JSON.stringify(id)}); return !!el && !el.closest('.hidden'); })()`;

export async function startApp({ projectId, clinicName, adminName, adminEmail = 'admin@harbour.example', scenario }) {
  const emulator = await startFirestoreEmulator();
  const { stdout } = await promisify(execFile)(process.execPath, [
    join(root, 'scripts', 'provision-clinic.mjs'), '--project', projectId, '--clinic-name', clinicName,
    '--admin-email', adminEmail, '--admin-name', adminName, '--json',
  ], { env: { ...process.env, FIRESTORE_EMULATOR_HOST: emulator.host } });
  const admin = JSON.parse(stdout);

  const probe = http.createServer((req, res) => { res.statusCode = 204; res.end(); });
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));

  const sandbox = makeShellSandbox();
  const outputDir = join(sandbox.dir, 'recordings');
  const placed = await placeScriptedBackend(sandbox.binDir, { scenario, outputDir });
  const shell = await launchShell({
    binary: sandbox.binary,
    dataHome: sandbox.dataHome,
    env: placed.env,
    config: {
      page: { INTERNET_CHECK_URL: `http://127.0.0.1:${probe.address().port}/generate_204` },
      firebase: { apiKey: 'demo-key', projectId, appId: 'demo-app', emulatorHost: emulator.host },
    },
  });
  await shell.waitFor(`document.body.dataset.boot === 'done'`);
  mkdirSync(SCREENSHOTS, { recursive: true });

  return {
    emulator, admin, shell, sandbox, outputDir,
    async close() {
      await shell.quit();
      probe.closeAllConnections();
      probe.close();
      sandbox.remove();
      await emulator.stop();
    },
  };
}
