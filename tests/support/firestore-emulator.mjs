// Starts (or reuses) the real Firestore emulator for tests, benchmarks and the demo.
//   startFirestoreEmulator() -> { host: '127.0.0.1:PORT', stop() }
// With FIRESTORE_EMULATOR_HOST set, that emulator is reused and stop() does nothing.
// Otherwise `gcloud emulators firestore start` runs in its own process group, because the Java
// process outlives the gcloud wrapper: stop() signals the whole group.
// Data is kept apart per test file by using a distinct `demo-…` projectId.
import { firestoreRest } from '../../scripts/lib/firestore-rest.mjs';
import { answersOk, freePort, startDetachedServer } from './detached-server.mjs';

export { freePort };

// With `outliveCaller`, the emulator keeps running after this process ends (for a whole test
// run): its output goes to `logFile` instead of pipes that would close with this process.
// `own: true` always starts a private emulator (a test that stops it); `port` picks its port, so
// a stopped emulator can be started again where the page expects it.
export async function startFirestoreEmulator({
  timeoutMs = 90_000, log = false, outliveCaller = false, logFile = '/dev/null', own = false, port: wantPort = 0,
} = {}) {
  const reuse = own ? '' : process.env.FIRESTORE_EMULATOR_HOST;
  if (reuse) return { host: reuse, stop: async () => {}, reused: true };

  const port = wantPort || await freePort();
  const host = `127.0.0.1:${port}`;
  const answers = () => answersOk(`http://${host}/`);
  const server = await startDetachedServer('gcloud', ['emulators', 'firestore', 'start', `--host-port=${host}`, '--quiet'], {
    env: { ...process.env, CLOUDSDK_CORE_DISABLE_PROMPTS: '1' },
    name: 'Firestore emulator', ready: answers, timeoutMs, log, outliveCaller, logFile,
  });
  return { host, stop: server.stop, reused: false, pid: server.pid };
}

// Seeding and reading helpers over the emulator's REST API (no credentials needed there).
export function emulatorStore(host, projectId) {
  return firestoreRest(projectId, { emulatorHost: host });
}
export const putDoc = (host, projectId, path, data) => {
  const i = path.lastIndexOf('/');
  return emulatorStore(host, projectId).set(path.slice(0, i), path.slice(i + 1), data);
};
export const getDoc = (host, projectId, path) => {
  const i = path.lastIndexOf('/');
  return emulatorStore(host, projectId).get(path.slice(0, i), path.slice(i + 1));
};
export const listDocs = (host, projectId, collection) => emulatorStore(host, projectId).list(collection);
export const putDocs = (host, projectId, entries) => emulatorStore(host, projectId).setMany(entries);

export async function clearProject(host, projectId) {
  const res = await fetch(`http://${host}/emulator/v1/projects/${projectId}/databases/(default)/documents`, { method: 'DELETE' });
  if (!res.ok) throw new Error(`clear ${projectId}: ${res.status} ${await res.text()}`);
}

// Security rules for one project of the emulator (projects without rules allow everything).
export async function setRules(host, projectId, rules) {
  const res = await fetch(`http://${host}/emulator/v1/projects/${projectId}:securityRules`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ rules: { files: [{ name: 'firestore.rules', content: rules }] } }),
  });
  if (!res.ok) throw new Error(`rules for ${projectId}: ${res.status} ${await res.text()}`);
}
