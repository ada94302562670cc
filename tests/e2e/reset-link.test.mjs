// Password-reset links reach the app: as the argument the desktop starts it with, and from a
// later start while the app runs (one window per user; the later start hands the link over and
// ends). The hand-over reaches only the user's own app, and nothing in its way keeps the app from
// starting. Also `make install`'s desktop entry, which registers the app for its link scheme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import {
  chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync,
} from 'node:fs';
import { hostname, tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchShell, makeShellSandbox } from '../support/shell-driver.mjs';
import { collectOutput } from '../support/process-output.mjs';
import { SCREENSHOTS, visible } from '../support/app-fixture.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const FIRST = 'orvane://app/#/reset-password?email=ann%40harbour.example&token=first-TOKEN-1';
const SECOND = 'orvane://app/?email=bo%2Bx%40harbour.example&token=second-TOKEN-2#/reset-password';
const FOREIGN = 'orvane://elsewhere/#/reset-password?email=eve%40x.example&token=SECRET-TOKEN-3';

let sandbox;
let shell;

const resetFields = () => shell.evaluate(`({
  open: ${visible('resetOverlay')},
  email: document.getElementById('resetEmail').value,
  token: document.getElementById('resetToken').value,
  address: location.href,
})`);

// A later start of the same app for the same user, run to its end; its standard error is read
// to the end of the pipe, which may come after the exit.
async function startAgain(args, box = sandbox) {
  const child = spawn(box.binary, args, {
    env: {
      ...process.env, XDG_DATA_HOME: box.dataHome, QTWEBENGINE_DISABLE_SANDBOX: '1',
      QT_QPA_PLATFORM: process.env.ORVANE_TEST_QPA || 'offscreen', QTWEBENGINE_REMOTE_DEBUGGING: '',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const stderr = collectOutput(child.stderr, "the later start's standard error");
  const [code, signal] = await once(child, 'exit');
  return { code, signal, stderr: await stderr.whole() };
}

async function pageTargets() {
  const res = await fetch(`http://127.0.0.1:${shell.port}/json`);
  return (await res.json()).filter((t) => t.type === 'page');
}

before(async () => {
  sandbox = makeShellSandbox();
  shell = await launchShell({ binary: sandbox.binary, dataHome: sandbox.dataHome, args: [FIRST], config: { page: {} } });
  await shell.waitFor(`document.body.dataset.boot === 'done'`);
});

after(async () => {
  await shell?.quit();
  sandbox?.remove();
});

test('started with a reset link, the app opens on the reset dialog with the e-mail and token filled', async () => {
  await shell.waitFor(visible('resetOverlay'));
  const fields = await resetFields();
  assert.equal(fields.email, 'ann@harbour.example');
  assert.equal(fields.token, 'first-TOKEN-1');
  assert.equal(fields.address.includes('TOKEN'), false, 'the token does not stay in the address');
  await shell.screenshot(join(SCREENSHOTS, 'reset-link-start.png'));
  assert.equal((await shell.stderrUpToNow()).includes('first-TOKEN-1'), false, 'the token is never logged');
});

test('a later start hands its link (blanks and line breaks around it dropped) to the running window and ends', async () => {
  await shell.clickElement('resetCancelBtn');
  await shell.waitFor(`!${visible('resetOverlay')}`);

  // Copied from an e-mail with the line break after it.
  const later = await startAgain([`${SECOND}\r\n`]);
  assert.deepEqual([later.code, later.signal], [0, null], later.stderr);
  await shell.waitFor(visible('resetOverlay'));
  const fields = await resetFields();
  assert.equal(fields.email, 'bo+x@harbour.example');
  assert.equal(fields.token, 'second-TOKEN-2');
  assert.equal((await pageTargets()).length, 1, 'still one window');
  assert.equal(shell.process.exitCode, null, 'the first app still runs');
});

test('a link of another host, or none, opens nothing; the later start still ends cleanly', async () => {
  await shell.clickElement('resetCancelBtn');
  await shell.waitFor(`!${visible('resetOverlay')}`);

  for (const args of [[FOREIGN], []]) {
    const later = await startAgain(args);
    assert.deepEqual([later.code, later.signal], [0, null], later.stderr);
    assert.equal(later.stderr.includes('SECRET-TOKEN-3'), false, 'an ignored link is logged without its token');
    if (args.length) assert.match(later.stderr, /\[reset-link\] ignoring a command-line argument that is not a password-reset link: it is not an address of the app \(orvane:\/\/app\/\)/);
  }
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await resetFields()).open, false);
  assert.equal((await pageTargets()).length, 1);
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForPath(path, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(path)) {
    if (Date.now() > deadline) throw new Error(`${path} did not appear in time`);
    await sleep(20);
  }
}

test('a link handed over while the running app is still starting waits until its page listens', async () => {
  const box = makeShellSandbox();
  let first;
  try {
    // The later start goes as soon as the first one holds the guard, well before its page has
    // loaded (it tries again while the first one is not yet listening).
    const launching = launchShell({ binary: box.binary, dataHome: box.dataHome, config: { page: {} } });
    launching.catch(() => {});
    await waitForPath(join(box.appDataDir, 'instance.lock'));
    const later = await startAgain([SECOND], box);
    assert.deepEqual([later.code, later.signal], [0, null], later.stderr);
    first = await launching;
    await first.waitFor(visible('resetOverlay'));
    const fields = await first.evaluate(`({
      email: document.getElementById('resetEmail').value, token: document.getElementById('resetToken').value })`);
    assert.deepEqual(fields, { email: 'bo+x@harbour.example', token: 'second-TOKEN-2' });
  } finally {
    await first?.quit();
    box.remove();
  }
});

test('a lock left by a run on another computer does not keep the app from starting', async () => {
  const box = makeShellSandbox();
  let app;
  try {
    mkdirSync(box.appDataDir, { recursive: true });
    writeFileSync(join(box.appDataDir, 'instance.lock'), `4242\norvane-ai\nnot-${hostname()}.example\n`);
    app = await launchShell({ binary: box.binary, dataHome: box.dataHome, args: [FIRST], config: { page: {} } });
    await app.waitFor(visible('resetOverlay'));
    assert.equal(await app.evaluate(`document.getElementById('resetToken').value`), 'first-TOKEN-1');
    assert.match(await app.stderrUpToNow(), /starting anyway/);

    // It now holds the guard: the next start hands over to it.
    const later = await startAgain([], box);
    assert.deepEqual([later.code, later.signal], [0, null], later.stderr);
  } finally {
    await app?.quit();
    box.remove();
  }
});

// Another local user who knows the app's naming lies in wait on the channel's predictable names in
// the temporary folder (no runtime folder, a data folder too deep for a socket address there).
const asAnotherUser = process.getuid?.() === 0 ? false : 'needs root to act as another user';
test('a channel another user set up first receives no link; the app starts on its own', { skip: asAnotherUser }, async () => {
  const box = makeShellSandbox();
  const tmp = mkdtempSync(join(tmpdir(), 'orvane-shared-tmp-'));
  chmodSync(tmp, 0o1777);
  const dataHome = join(box.dir, 'd'.repeat(90));
  const appData = join(dataHome, 'com.brindlewick.app');
  const name = `com.brindlewick.app-${createHash('sha256').update(appData).digest('hex').slice(0, 16)}.sock`;
  const traps = [join(tmp, name), join(tmp, `com.brindlewick.app-${process.getuid()}`, name)];
  const trap = spawn(process.execPath, ['-e', `
    const net = require('node:net'), fs = require('node:fs'), path = require('node:path');
    const traps = ${JSON.stringify(traps)};
    fs.mkdirSync(path.dirname(traps[1]), { mode: 0o777 });
    fs.chmodSync(path.dirname(traps[1]), 0o777);
    let up = 0;
    for (const at of traps) {
      net.createServer((c) => c.on('data', (d) => process.stdout.write('GOT ' + d.toString('latin1')))).listen(at, () => {
        if (++up === traps.length) console.log('listening');
      });
    }`], { uid: 65534, gid: 65534, stdio: ['ignore', 'pipe', 'pipe'] });
  const heard = collectOutput(trap.stdout, "the other user's server");
  const trapErrors = collectOutput(trap.stderr, "the other user's server's errors");
  let app;
  try {
    await heard.waitFor('listening').catch(async (e) => { throw new Error(`${e.message}\n${trapErrors.text()}`); });
    // The user's app runs (this test process stands in for it, holding its lock); a reset link
    // then starts the app again.
    mkdirSync(appData, { recursive: true });
    writeFileSync(join(appData, 'instance.lock'), `${process.pid}\n${process.execPath}\n${hostname()}\n`);
    const env = { TMPDIR: tmp, XDG_RUNTIME_DIR: '' };
    app = await launchShell({ binary: box.binary, dataHome, env, args: [FIRST], config: { page: {} } })
      .catch((e) => { throw new Error(`${e.message}\nthe other user received: ${heard.text()}`); });
    await app.waitFor(visible('resetOverlay'));
    assert.equal(await app.evaluate(`document.getElementById('resetToken').value`), 'first-TOKEN-1');
    const said = await app.stderrUpToNow();
    assert.match(said, /\[instance\] no private channel \(.*belongs to another user\)/);
    assert.match(said, /starting anyway/);
    assert.equal(heard.text().includes('GOT'), false, `the other user received: ${heard.text()}`);
  } finally {
    await app?.quit();
    trap.kill('SIGKILL');
    box.remove();
    rmSync(tmp, { recursive: true, force: true });
  }
});

test('read_file_base64 never reads the shell\'s embedded files', async () => {
  const got = await shell.evaluate(`orvaneBridge.invoke('read_file_base64', { path: ':/page/index.html' })
    .then((v) => ({ ok: v }), (e) => ({ error: String(e) }))`);
  assert.deepEqual(got, { error: 'Failed to read file: File not found: :/page/index.html' });
});

test('make install lays out the app and registers it for its link scheme', () => {
  const dest = mkdtempSync(join(tmpdir(), 'orvane-install-'));
  try {
    execFileSync('bash', [join(root, 'scripts', 'install.sh')], {
      env: { ...process.env, DESTDIR: dest, PREFIX: '/opt/orvane' }, stdio: 'pipe',
    });
    const base = join(dest, 'opt', 'orvane');
    for (const file of ['lib/orvane-ai/orvane-ai', 'lib/orvane-ai/python_backend',
      'share/icons/hicolor/128x128/apps/orvane-ai.png', 'share/applications/orvane-ai.desktop']) {
      assert.ok(existsSync(join(base, file)), file);
    }
    assert.ok(lstatSync(join(base, 'bin', 'orvane-ai')).isSymbolicLink());
    assert.equal(readlinkSync(join(base, 'bin', 'orvane-ai')), '/opt/orvane/lib/orvane-ai/orvane-ai');
    const entry = readFileSync(join(base, 'share/applications/orvane-ai.desktop'), 'utf8');
    assert.match(entry, /^\[Desktop Entry\]$/m);
    assert.match(entry, /^Exec=\/opt\/orvane\/bin\/orvane-ai %u$/m);
    assert.match(entry, /^MimeType=x-scheme-handler\/orvane;$/m);
    assert.equal(entry.includes(dest), false, 'DESTDIR is left out of the entry');
  } finally {
    rmSync(dest, { recursive: true, force: true });
  }
});
