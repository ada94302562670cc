// Starts (or reuses) the real Firestore emulator for tests, benchmarks and the demo.
//   startFirestoreEmulator() -> { host: '127.0.0.1:PORT', stop() }
// With FIRESTORE_EMULATOR_HOST set, that emulator is reused and stop() does nothing.
// Otherwise `gcloud emulators firestore start` runs in its own process group, because the Java
// process outlives the gcloud wrapper: stop() signals the whole group.
// Data is kept apart per test file by using a distinct `demo-…` projectId.
import { spawn } from 'node:child_process';
import { closeSync, openSync } from 'node:fs';
import { createServer } from 'node:net';
import { firestoreRest } from '../../scripts/lib/firestore-rest.mjs';

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function answers(host) {
  try {
    const res = await fetch(`http://${host}/`, { signal: AbortSignal.timeout(1000) });
    return res.ok;
  } catch {
    return false;
  }
}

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
  const logFd = outliveCaller ? openSync(logFile, 'a') : null;
  const child = spawn('gcloud', ['emulators', 'firestore', 'start', `--host-port=${host}`, '--quiet'], {
    detached: true,
    stdio: outliveCaller ? ['ignore', logFd, logFd] : ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, CLOUDSDK_CORE_DISABLE_PROMPTS: '1' },
  });
  if (logFd !== null) closeSync(logFd);
  let output = outliveCaller ? `(output in ${logFile})` : '';
  const keep = (chunk) => {
    output = (output + chunk.toString()).slice(-8000);
    if (log) process.stderr.write(chunk);
  };
  child.stdout?.on('data', keep);
  child.stderr?.on('data', keep);
  let exited = null;
  child.on('exit', (code, signal) => { exited = { code, signal }; });

  let stopped = false;
  // A test process that ends without calling stop() must not leave the emulator behind.
  const killOnExit = () => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } };
  if (!outliveCaller) process.once('exit', killOnExit);
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    process.removeListener('exit', killOnExit);
    const gone = new Promise((r) => (exited ? r() : child.once('exit', r)));
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
    const t = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 5000);
    await gone;
    // The Java child may still be shutting down after the wrapper exits.
    for (let i = 0; i < 50 && (await answers(host)); i++) await new Promise((r) => setTimeout(r, 100));
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    clearTimeout(t);
  };

  const deadline = Date.now() + timeoutMs;
  while (!(await answers(host))) {
    if (exited) throw new Error(`Firestore emulator exited early (${JSON.stringify(exited)}):\n${output}`);
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`Firestore emulator did not answer on ${host} in time:\n${output}`);
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  child.stdout?.removeAllListeners('data');
  child.stderr?.removeAllListeners('data');
  child.stdout?.resume();
  child.stderr?.resume();
  child.unref();
  child.stdout?.unref?.();
  child.stderr?.unref?.();
  return { host, stop, reused: false, pid: child.pid };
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
