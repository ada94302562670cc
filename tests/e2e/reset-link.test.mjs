// Password-reset links reach the app: as the argument the desktop starts it with, and from a
// later start while the app runs (one window per user; the later start hands the link over and
// ends). Also `make install`'s desktop entry, which registers the app for its link scheme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, lstatSync, mkdtempSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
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
async function startAgain(args) {
  const child = spawn(sandbox.binary, args, {
    env: {
      ...process.env, XDG_DATA_HOME: sandbox.dataHome, QTWEBENGINE_DISABLE_SANDBOX: '1',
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

test('a later start hands its link to the running window and ends', async () => {
  await shell.clickElement('resetCancelBtn');
  await shell.waitFor(`!${visible('resetOverlay')}`);

  const later = await startAgain([SECOND]);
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
    if (args.length) assert.match(later.stderr, /\[reset-link\] ignoring a command-line argument/);
  }
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await resetFields()).open, false);
  assert.equal((await pageTargets()).length, 1);
});

test('read_file_base64 never reads the shell\'s embedded files', async () => {
  const got = await shell.evaluate(`orvaneBridge.invoke('read_file_base64', { path: ':/page/index.html' })
    .then((v) => ({ ok: v }), (e) => ({ error: String(e) }))`);
  assert.deepEqual(got, { error: 'Failed to read file: No such file or directory' });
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
