// The app as a user gets it: `make install` into a folder of its own, then a normal (non-root)
// user starts "Orvane AI" through the desktop entry's Exec line with a reset link, with the
// user's own folders and the web engine's sandbox on (the product never turns it off). As root
// the app refuses to start without the sandbox switch, and says which switch and why.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchShell, makeShellSandbox } from '../support/shell-driver.mjs';
import { collectOutput } from '../support/process-output.mjs';
import { visible } from '../support/app-fixture.mjs';
import { desktopExec } from '../support/desktop-entry.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const FIRST = 'orvane://app/#/reset-password?email=ann%40harbour.example&token=first-TOKEN-1';
const SECOND = 'orvane://app/#/reset-password?email=bo%40harbour.example&token=second-TOKEN-2';
const asRoot = process.getuid() === 0;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// As root a throwaway account; otherwise this test's own user already is a normal one.
function makeAccount() {
  if (!asRoot) return { uid: process.getuid(), gid: process.getgid(), remove() {} };
  const name = `orvane-t${process.pid}`;
  try {
    execFileSync('useradd', ['--system', '--user-group', '--no-create-home', '--shell', '/usr/sbin/nologin', name], { stdio: 'pipe' });
  } catch (e) {
    return { problem: `running as root, but no throwaway user could be made (useradd: ${String(e.stderr || e.message).trim()})` };
  }
  const id = (flag) => Number(execFileSync('id', [flag, name], { encoding: 'utf8' }).trim());
  return { name, uid: id('-u'), gid: id('-g'), remove: () => execFileSync('userdel', [name], { stdio: 'pipe' }) };
}

const account = makeAccount();
const skip = account.problem ?? false;
let dir;
let prefix;
let userEnv;
let dataHome;
let app;

// Every process now, with its parent, user, command line and seccomp mode (2: filtered).
function processes() {
  const all = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const status = readFileSync(`/proc/${name}/status`, 'utf8');
      all.push({
        pid: Number(name),
        ppid: Number(/^PPid:\s+(\d+)/m.exec(status)[1]),
        uid: Number(/^Uid:\s+(\d+)/m.exec(status)[1]),
        seccomp: Number(/^Seccomp:\s+(\d+)/m.exec(status)?.[1] ?? -1),
        args: readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').filter(Boolean),
      });
    } catch { /* ended meanwhile */ }
  }
  return all;
}

// The processes started from `pid`, its children's children included.
function descendants(pid) {
  const all = processes();
  const found = [];
  const queue = [pid];
  while (queue.length) {
    const parent = queue.shift();
    for (const p of all.filter((q) => q.ppid === parent)) { found.push(p); queue.push(p.pid); }
  }
  return found;
}

// Waits until the engine runs a sandboxed helper, or reports what runs after the time limit.
async function sandboxedHelpers(pid, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const helpers = descendants(pid);
    const sandboxed = helpers.filter((p) => p.seccomp === 2);
    if (sandboxed.length || Date.now() > deadline) return { helpers, sandboxed };
    await sleep(100);
  }
}

// The desktop entry's program and arguments, run as the account.
function asAccount(argv) {
  return asRoot
    ? { binary: 'setpriv', args: [`--reuid=${account.uid}`, `--regid=${account.gid}`, '--clear-groups', '--', ...argv] }
    : { binary: argv[0], args: argv.slice(1) };
}

function ownedFolder(path, mode = 0o700) {
  mkdirSync(path, { recursive: true, mode });
  chmodSync(path, mode);
  if (asRoot) chownSync(path, account.uid, account.gid);
  return path;
}

before(() => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'orvane-installed-'));
  chmodSync(dir, 0o755);
  prefix = join(dir, 'prefix');
  execFileSync('bash', [join(root, 'scripts', 'install.sh')], { env: { ...process.env, PREFIX: prefix, DESTDIR: '' }, stdio: 'pipe' });
  const home = ownedFolder(join(dir, 'home'));
  dataHome = ownedFolder(join(ownedFolder(join(home, '.local')), 'share'));
  userEnv = {
    HOME: home, USER: account.name ?? process.env.USER, LOGNAME: account.name ?? process.env.LOGNAME,
    XDG_CONFIG_HOME: ownedFolder(join(home, '.config')), XDG_CACHE_HOME: ownedFolder(join(home, '.cache')),
    XDG_RUNTIME_DIR: ownedFolder(join(home, 'runtime')), TMPDIR: ownedFolder(join(home, 'tmp')),
  };
});

after(async () => {
  await app?.quit();
  if (asRoot && account.uid !== undefined) {
    // The engine's helpers may outlive the window for a moment; the account goes once they have.
    const deadline = Date.now() + 10_000;
    let left;
    while ((left = processes().filter((p) => p.uid === account.uid).map((p) => p.pid)).length && Date.now() < deadline) await sleep(100);
    for (const pid of left) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
  }
  if (!skip) account.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});


test('the desktop entry starts the installed app for a normal user on the link, with the sandbox on', { skip }, async () => {
  const entry = readFileSync(join(prefix, 'share', 'applications', 'orvane-ai.desktop'), 'utf8');
  const argv = desktopExec(entry, FIRST);
  assert.deepEqual(argv, [join(prefix, 'bin', 'orvane-ai'), FIRST]);

  app = await launchShell({ ...asAccount(argv), dataHome, env: userEnv, engineSandbox: true });
  await app.waitFor(`document.body.dataset.boot === 'done'`);
  await app.waitFor(visible('resetOverlay'));
  assert.equal(await app.evaluate(`document.getElementById('resetToken').value`), 'first-TOKEN-1');

  const { helpers, sandboxed } = await sandboxedHelpers(app.process.pid);
  const seen = JSON.stringify(helpers.map((p) => ({ seccomp: p.seccomp, args: p.args.slice(0, 2) })));
  assert.ok(helpers.length > 0, 'the engine runs helper processes');
  assert.ok(helpers.every((p) => p.uid === account.uid), `every helper runs as the user: ${seen}`);
  assert.ok(helpers.every((p) => !p.args.includes('--no-sandbox')), `no helper runs with --no-sandbox: ${seen}`);
  assert.ok(sandboxed.length > 0, `a helper runs under the engine's seccomp sandbox: ${seen}`);
  assert.doesNotMatch(await app.stderrUpToNow(), /sandbox cannot run as root|No usable sandbox|\[instance\] cannot use/);
});

test('a second start from the desktop entry hands its link to the running window and ends', { skip }, async () => {
  assert.ok(app, 'the app runs');
  const entry = readFileSync(join(prefix, 'share', 'applications', 'orvane-ai.desktop'), 'utf8');
  const { binary, args } = asAccount(desktopExec(entry, SECOND));
  const env = { ...process.env, ...userEnv, XDG_DATA_HOME: dataHome, QT_QPA_PLATFORM: process.env.ORVANE_TEST_QPA || 'offscreen' };
  delete env.QTWEBENGINE_DISABLE_SANDBOX;
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  const later = spawn(binary, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const said = collectOutput(later.stderr, "the second start's standard error");
  let timer;
  const ended = await Promise.race([once(later, 'exit'), new Promise((r) => { timer = setTimeout(r, 30_000, null); })]);
  clearTimeout(timer);
  if (!ended) later.kill('SIGKILL');
  assert.deepEqual(ended, [0, null], await said.whole({ timeoutMs: 5000 }).catch(() => said.text()));
  await app.waitFor(`document.getElementById('resetToken').value === 'second-TOKEN-2'`);
  const targets = await (await fetch(`http://127.0.0.1:${app.port}/json`)).json();
  assert.equal(targets.filter((t) => t.type === 'page').length, 1, 'still one window');
});

// The contrast that shows the check above can fail: with the switch no helper is sandboxed.
test('with the sandbox switch the same check finds no sandboxed helper', { skip }, async () => {
  const box = makeShellSandbox();
  let off;
  try {
    off = await launchShell({ binary: join(prefix, 'lib', 'orvane-ai', 'orvane-ai'), dataHome: box.dataHome });
    await off.waitFor(`document.body.dataset.boot === 'done'`);
    await sleep(500);
    const helpers = descendants(off.process.pid);
    assert.ok(helpers.length > 0);
    assert.deepEqual(helpers.filter((p) => p.seccomp === 2), []);
  } finally {
    await off?.quit();
    box.remove();
  }
});

test('as root without the switch the app says in one line which switch runs it, and ends', { skip: asRoot ? skip : 'needs root' }, async () => {
  const box = makeShellSandbox();
  try {
    const env = { ...process.env, XDG_DATA_HOME: box.dataHome, QT_QPA_PLATFORM: process.env.ORVANE_TEST_QPA || 'offscreen' };
    delete env.QTWEBENGINE_DISABLE_SANDBOX;
    const child = spawn(join(prefix, 'bin', 'orvane-ai'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const said = collectOutput(child.stderr, "the root start's standard error");
    const [code] = await once(child, 'exit');
    const text = await said.whole();
    assert.equal(code, 1, text);
    const lines = text.split('\n').filter((l) => l.startsWith('Orvane AI: '));
    assert.deepEqual(lines, ["Orvane AI: the web engine's sandbox cannot run as root; start the app as a normal user, or set "
      + 'QTWEBENGINE_DISABLE_SANDBOX=1 to run it without the sandbox (containers and test machines only)']);
    assert.doesNotMatch(text, /crbug|zygote/, 'the engine never started');
  } finally {
    box.remove();
  }
});
