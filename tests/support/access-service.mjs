// Starts the clinic access service (services/server.mjs) against the emulators, for tests, the
// end-to-end suite and the demo, and waits until it answers.
//   startAccessService({ projectId, firestoreHost, authHost, mailDir, openaiBaseUrl, env, cpus })
//     → { url, stop(), pid, output() }
// `env` adds or overrides service settings (ALLOWED_ORIGINS, RESET_TOKEN_TTL_MS, …); `cpus` (a
// taskset list, e.g. "0,1") keeps the service on those CPUs, as benchmarks of a small machine need.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, startDetachedServer } from './detached-server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SERVER = join(root, 'services', 'server.mjs');

// Any HTTP answer means it listens (the service has no GET route, so that is a 404).
async function answers(url) {
  try {
    await fetch(`${url}/`, { signal: AbortSignal.timeout(1000) });
    return true;
  } catch {
    return false;
  }
}

export async function startAccessService({
  projectId, firestoreHost, authHost, mailDir = '', openaiBaseUrl = '', env = {},
  timeoutMs = 30_000, log = false, outliveCaller = false, logFile = '/dev/null', cpus = '',
} = {}) {
  if (!projectId || !firestoreHost || !authHost) throw new Error('startAccessService: projectId, firestoreHost and authHost are required');
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const serviceEnv = {
    ...process.env,
    PORT: String(port),
    HOST: '127.0.0.1',
    GOOGLE_CLOUD_PROJECT: projectId,
    FIRESTORE_EMULATOR_HOST: firestoreHost,
    FIREBASE_AUTH_EMULATOR_HOST: authHost,
    // No cloud metadata server here: without this the Google client libraries wait for one.
    METADATA_SERVER_DETECTION: 'none',
    MAIL_DIR: mailDir,
    SMTP_URL: '',
    ...(openaiBaseUrl ? { OPENAI_BASE_URL: openaiBaseUrl } : {}),
    ...env,
  };
  const [command, args] = cpus ? ['taskset', ['-c', cpus, process.execPath, SERVER]] : [process.execPath, [SERVER]];
  const server = await startDetachedServer(command, args, {
    cwd: root, env: serviceEnv, name: 'Clinic access service', ready: () => answers(url),
    timeoutMs, log, outliveCaller, logFile,
  });
  return { url, stop: server.stop, pid: server.pid, output: server.output };
}
