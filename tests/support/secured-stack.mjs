// The secured mode's servers for one project: the Firestore emulator with the project's rules
// file loaded for that project, an Auth emulator, and the clinic access service between them.
//   const stack = await startSecuredStack({ projectId, mailDir, openaiBaseUrl, serviceCpus });
//   stack.firebase  — the page's `firebase` settings block for this project
//   stack.page      — the page settings that switch the page to the secured mode
//   stack.stop()
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setRules, startFirestoreEmulator } from './firestore-emulator.mjs';
import { startAuthEmulator } from './auth-emulator.mjs';
import { startAccessService } from './access-service.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const STORE_RULES = readFileSync(join(root, 'firestore.rules'), 'utf8');

// firestoreHost: an emulator already running (else the suite's, or a new one).
// serviceCpus: CPUs to keep the access service on (see startAccessService's `cpus`).
export async function startSecuredStack({ projectId, mailDir = '', openaiBaseUrl = '', env = {}, firestoreHost = '', serviceCpus = '' }) {
  const started = [];
  const stop = async () => {
    for (const s of started.reverse()) await s.stop().catch(() => {});
  };
  try {
    const firestore = firestoreHost ? { host: firestoreHost } : await startFirestoreEmulator();
    if (!firestoreHost) started.push(firestore);
    await setRules(firestore.host, projectId, STORE_RULES);
    const auth = await startAuthEmulator({ projectId });
    started.push(auth);
    const service = await startAccessService({
      projectId, firestoreHost: firestore.host, authHost: auth.host, mailDir, openaiBaseUrl, env, cpus: serviceCpus,
    });
    started.push(service);
    return {
      firestoreHost: firestore.host,
      authHost: auth.host,
      serviceUrl: service.url,
      firebase: { apiKey: 'demo-key', projectId, appId: 'demo-app', emulatorHost: firestore.host, authEmulatorHost: auth.host },
      page: { CLINIC_ACCESS_URL: service.url, PASSWORD_RESET_SERVICE_URL: service.url },
      stop,
    };
  } catch (err) {
    await stop();
    throw err;
  }
}
