// Starts (or reuses) the Firebase Auth emulator of npm firebase-tools, alone, for tests,
// benchmarks and the demo.
//   startAuthEmulator({ projectId }) -> { host: '127.0.0.1:PORT', stop() }
// Web clients sign in without naming a project, and the emulator answers them for the project it
// was started with; so each project (each test file, the demo) has an emulator of its own. It
// starts in about two seconds.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { answersOk, freePort, startDetachedServer } from './detached-server.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const FIREBASE_CLI = join(root, 'node_modules', 'firebase-tools', 'lib', 'bin', 'firebase.js');

export async function startAuthEmulator({
  projectId, timeoutMs = 90_000, log = false, outliveCaller = false, logFile = '/dev/null',
} = {}) {
  if (!projectId) throw new Error('startAuthEmulator: projectId is required');
  // The CLI also opens a hub and a logging port; fixed defaults would collide between runs.
  const [port, hub, logging] = [await freePort(), await freePort(), await freePort()];
  const host = `127.0.0.1:${port}`;
  // Its configuration and its debug log live in a folder of their own, removed at stop.
  const dir = mkdtempSync(join(tmpdir(), 'orvane-auth-emulator-'));
  writeFileSync(join(dir, 'firebase.json'), JSON.stringify({
    emulators: {
      auth: { host: '127.0.0.1', port },
      hub: { host: '127.0.0.1', port: hub },
      logging: { host: '127.0.0.1', port: logging },
      ui: { enabled: false },
      singleProjectMode: false,
    },
  }));
  const answers = () => answersOk(`http://${host}/`, (body) => body?.authEmulator?.ready === true);
  let server;
  try {
    server = await startDetachedServer(process.execPath, [
      FIREBASE_CLI, 'emulators:start', '--only', 'auth', '--project', projectId, '--config', join(dir, 'firebase.json'),
    ], {
      cwd: dir,
      // CI=true: no prompts, no usage questions; nothing is downloaded for the Auth emulator.
      env: { ...process.env, CI: 'true', FIREBASE_CLI_DISABLE_UPDATE_CHECK: 'true' },
      name: 'Auth emulator', ready: answers, timeoutMs, log, outliveCaller, logFile,
    });
  } catch (err) {
    rmSync(dir, { recursive: true, force: true });
    throw err;
  }
  const stop = async () => {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  return { host, stop, pid: server.pid, projectId };
}
