// Starts a local server (an emulator, the clinic access service) for tests, benchmarks and the demo,
// and waits until it answers.
// The server runs in a process group of its own, because launchers (gcloud, firebase) leave their
// Java or Node children running when they exit: stop() signals the whole group.
import { spawn } from 'node:child_process';
import { closeSync, openSync } from 'node:fs';
import { createServer } from 'node:net';

// The kernel may hand a just-closed port out again at the next bind, so a port picked here for a
// server that binds it later is never picked twice by this process.
const handedOut = new Set();

function unusedPort() {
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

export async function freePort() {
  for (;;) {
    const port = await unusedPort();
    if (handedOut.has(port)) continue;
    handedOut.add(port);
    return port;
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// command, args, options: { cwd, env, name (for messages), ready: async () => boolean,
// stillAnswers: async () => boolean (after stop, while the group shuts down), timeoutMs, log,
// outliveCaller (keeps running after this process ends; output goes to logFile) }
// → { stop(), pid, output() }
export async function startDetachedServer(command, args, {
  cwd, env = process.env, name = command, ready, stillAnswers = ready, timeoutMs = 90_000, log = false,
  outliveCaller = false, logFile = '/dev/null',
} = {}) {
  const logFd = outliveCaller ? openSync(logFile, 'a') : null;
  const child = spawn(command, args, {
    cwd,
    env,
    detached: true,
    stdio: outliveCaller ? ['ignore', logFd, logFd] : ['ignore', 'pipe', 'pipe'],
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
  child.on('error', (err) => { exited = { error: err.message }; });

  let stopped = false;
  // A test process that ends without calling stop() must not leave the server behind.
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
    // A child of the launcher may still be shutting down after the launcher exits.
    for (let i = 0; i < 50 && (await stillAnswers()); i++) await sleep(100);
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    clearTimeout(t);
  };

  const deadline = Date.now() + timeoutMs;
  while (!(await ready())) {
    if (exited) throw new Error(`${name} exited early (${JSON.stringify(exited)}):\n${output}`);
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`${name} did not answer in time:\n${output}`);
    }
    await sleep(250);
  }
  child.stdout?.removeAllListeners('data');
  child.stderr?.removeAllListeners('data');
  child.stdout?.resume();
  child.stderr?.resume();
  child.unref();
  child.stdout?.unref?.();
  child.stderr?.unref?.();
  return { stop, pid: child.pid, output: () => output };
}

// Whether GET url answers with a success status (and, given check, a body check accepts).
export async function answersOk(url, check = null) {
  try {
    const res = await fetch(url, { signal: AbortSignal.timeout(1000) });
    if (!res.ok) return false;
    return check ? check(await res.json()) : true;
  } catch {
    return false;
  }
}
