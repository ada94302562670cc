// Starts (or reuses) the real Firestore emulator for tests, benchmarks and the demo.
//   startFirestoreEmulator() -> { host: '127.0.0.1:PORT', stop() }
// With FIRESTORE_EMULATOR_HOST set, that emulator is reused and stop() does nothing.
// Otherwise `gcloud emulators firestore start` runs in its own process group, because the Java
// process outlives the gcloud wrapper: stop() signals the whole group.
// Data is kept apart per test file by using a distinct `demo-…` projectId.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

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

export async function startFirestoreEmulator({ timeoutMs = 90_000, log = false } = {}) {
  const reuse = process.env.FIRESTORE_EMULATOR_HOST;
  if (reuse) return { host: reuse, stop: async () => {}, reused: true };

  const port = await freePort();
  const host = `127.0.0.1:${port}`;
  const child = spawn('gcloud', ['emulators', 'firestore', 'start', `--host-port=${host}`, '--quiet'], {
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, CLOUDSDK_CORE_DISABLE_PROMPTS: '1' },
  });
  let output = '';
  const keep = (chunk) => {
    output = (output + chunk.toString()).slice(-8000);
    if (log) process.stderr.write(chunk);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  let exited = null;
  child.on('exit', (code, signal) => { exited = { code, signal }; });

  let stopped = false;
  const stop = async () => {
    if (stopped) return;
    stopped = true;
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
  child.stdout.removeAllListeners('data');
  child.stderr.removeAllListeners('data');
  child.stdout.resume();
  child.stderr.resume();
  child.unref();
  child.stdout.unref?.();
  child.stderr.unref?.();
  return { host, stop, reused: false, pid: child.pid };
}

// Seeding helpers over the emulator's REST API (no credentials needed against the emulator).
function toValue(v) {
  if (v === null || v === undefined) return { nullValue: null };
  if (typeof v === 'boolean') return { booleanValue: v };
  if (typeof v === 'number') return Number.isInteger(v) ? { integerValue: String(v) } : { doubleValue: v };
  if (typeof v === 'string') return { stringValue: v };
  if (v instanceof Date) return { timestampValue: v.toISOString() };
  if (Array.isArray(v)) return { arrayValue: { values: v.map(toValue) } };
  if (typeof v === 'object') return { mapValue: { fields: toFields(v) } };
  throw new Error(`cannot encode ${typeof v}`);
}
function toFields(obj) {
  return Object.fromEntries(Object.entries(obj).map(([k, v]) => [k, toValue(v)]));
}
function fromValue(v) {
  if ('nullValue' in v) return null;
  if ('booleanValue' in v) return v.booleanValue;
  if ('integerValue' in v) return Number(v.integerValue);
  if ('doubleValue' in v) return v.doubleValue;
  if ('stringValue' in v) return v.stringValue;
  if ('timestampValue' in v) return new Date(v.timestampValue);
  if ('arrayValue' in v) return (v.arrayValue.values || []).map(fromValue);
  if ('mapValue' in v) return fromFields(v.mapValue.fields || {});
  return v;
}
function fromFields(fields) {
  return Object.fromEntries(Object.entries(fields || {}).map(([k, v]) => [k, fromValue(v)]));
}

function docsUrl(host, projectId, path = '') {
  return `http://${host}/v1/projects/${projectId}/databases/(default)/documents${path ? '/' + path : ''}`;
}
// The emulator treats "Bearer owner" as an admin caller, which bypasses security rules.
const ADMIN = { Authorization: 'Bearer owner', 'Content-Type': 'application/json' };

export async function putDoc(host, projectId, path, data) {
  const res = await fetch(docsUrl(host, projectId, path), {
    method: 'PATCH', headers: ADMIN, body: JSON.stringify({ fields: toFields(data) }),
  });
  if (!res.ok) throw new Error(`seed ${path}: ${res.status} ${await res.text()}`);
}

export async function getDoc(host, projectId, path) {
  const res = await fetch(docsUrl(host, projectId, path), { headers: ADMIN });
  if (res.status === 404) return null;
  if (!res.ok) throw new Error(`read ${path}: ${res.status} ${await res.text()}`);
  return fromFields((await res.json()).fields);
}

export async function listDocs(host, projectId, collection) {
  const out = [];
  let pageToken = '';
  do {
    const q = new URLSearchParams({ pageSize: '300' });
    if (pageToken) q.set('pageToken', pageToken);
    const res = await fetch(`${docsUrl(host, projectId, collection)}?${q}`, { headers: ADMIN });
    if (!res.ok) throw new Error(`list ${collection}: ${res.status} ${await res.text()}`);
    const body = await res.json();
    for (const d of body.documents || []) out.push({ id: d.name.split('/').pop(), data: fromFields(d.fields) });
    pageToken = body.nextPageToken || '';
  } while (pageToken);
  return out;
}

// Many writes in one request (the emulator accepts up to 500 per commit).
export async function putDocs(host, projectId, entries) {
  for (let i = 0; i < entries.length; i += 400) {
    const writes = entries.slice(i, i + 400).map(([path, data]) => ({
      update: { name: `projects/${projectId}/databases/(default)/documents/${path}`, fields: toFields(data) },
    }));
    const res = await fetch(`http://${host}/v1/projects/${projectId}/databases/(default)/documents:commit`, {
      method: 'POST', headers: ADMIN, body: JSON.stringify({ writes }),
    });
    if (!res.ok) throw new Error(`seed batch: ${res.status} ${await res.text()}`);
  }
}

export async function clearProject(host, projectId) {
  const res = await fetch(`http://${host}/emulator/v1/projects/${projectId}/databases/(default)/documents`, { method: 'DELETE' });
  if (!res.ok) throw new Error(`clear ${projectId}: ${res.status} ${await res.text()}`);
}
