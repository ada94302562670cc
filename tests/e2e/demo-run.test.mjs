// `make run`'s demo as its user sees it: scripts/run-demo.sh run whole, in a demo folder of its
// own, with the built shell. The terminal gets a few progress lines and one closing block, whose
// password signs in; each process's chatter is in its own log; the page's internet probe asks the
// demo's own server, so no "No internet connection" badge shows; Ctrl+C and an app that dies at
// start both leave nothing running.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort } from '../support/detached-server.mjs';
import { connectToShell } from '../support/shell-driver.mjs';
import { DEMO_READY, startDemo } from '../support/demo-run.mjs';
import { visible } from '../support/app-fixture.mjs';

let work;
const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

before(() => { work = mkdtempSync(join(tmpdir(), 'orvane-demo-run-')); });
after(() => { if (work) rmSync(work, { recursive: true, force: true }); });

// A demo without the writer or the Whisper export, which other tests cover: quicker to start.
const startQuickDemo = (demoDir, env) => startDemo({
  demoDir,
  env: {
    DEMO_WHISPER: '0', DEMO_PREINSTALLED: '1', ORVANE_STT_ENGINE: 'pocketsphinx',
    // The report writer is never asked here: an address that answers nothing will do.
    OPENAI_API_KEY: 'sk-demo-test', OPENAI_BASE_URL: 'http://127.0.0.1:9',
    QT_QPA_PLATFORM: 'offscreen', QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu', ...env,
  },
});

// Every loopback address the demo handed the page answers no more.
async function nothingAnswers(demoDir) {
  const config = JSON.parse(readFileSync(join(demoDir, 'orvane-config.json'), 'utf8'));
  const addresses = [
    `http://${config.firebase.emulatorHost}/`, `http://${config.firebase.authEmulatorHost}/`,
    config.page.CLINIC_ACCESS_URL, config.page.INTERNET_CHECK_URL,
  ];
  for (const url of addresses) {
    const answered = await fetch(url, { signal: AbortSignal.timeout(5000) }).then(() => true, () => false);
    assert.equal(answered, false, `${url} still answers`);
  }
}

test('the terminal shows a few lines and the block; the block signs in; no badge; Ctrl+C stops everything', async () => {
  const demoDir = join(work, 'demo');
  const devtools = await freePort();
  const demo = startQuickDemo(demoDir, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtools}` });
  let shell;
  try {
    const output = await demo.until(DEMO_READY);
    const lines = output.split('\n').filter(Boolean);
    assert.ok(lines.length <= 16, `${lines.length} lines:\n${output}`);
    assert.doesNotMatch(output, /Init Parameters|QStandardPaths|qt\.webengine|Dev App Server|listening on|admin user id/, output);
    const [, clinicId] = /\n {2}Clinic: {8}Demo Clinic \((demo-clinic-[0-9a-f]{6}); store emulator 127\.0\.0\.1:\d+\)\n/.exec(output) || [];
    assert.ok(clinicId, output);
    const [, password] = /\n {2}Sign in: {7}admin@demo-clinic\.example \/ (\S+)\n/.exec(output) || [];
    assert.ok(password, output);
    assert.match(output, /\n {2}Speech: {8}pocketsphinx \(ORVANE_STT_ENGINE\)\n/);
    assert.match(output, /\n {2}Report writer: http:\/\/127\.0\.0\.1:9, model gpt-5-mini\n/);
    assert.match(output, new RegExp(`\\n {2}Logs: {10}${escapeRe(demoDir)}/logs/\\n`));
    assert.match(output, /\nOrvane AI demo is running\n/);

    // Each process's chatter in its own log; the password in none of them.
    const logs = readdirSync(join(demoDir, 'logs')).sort();
    for (const name of ['auth-emulator.log', 'clinic-access-service.log', 'demo-file-server.log', 'firestore-emulator.log', 'orvane-ai.log', 'provision-clinic.log']) {
      assert.ok(logs.includes(name), `${name} in ${logs}`);
    }
    for (const name of logs) assert.doesNotMatch(readFileSync(join(demoDir, 'logs', name), 'utf8'), new RegExp(escapeRe(password)), name);
    assert.match(readFileSync(join(demoDir, 'logs', 'orvane-ai.log'), 'utf8'), /Init Parameters/);

    // The printed password signs in, in the demo's own window.
    shell = await connectToShell(devtools);
    assert.match(await shell.evaluate('ORVANE_CONFIG.page.INTERNET_CHECK_URL'), /^http:\/\/127\.0\.0\.1:\d+\/generate_204$/);
    await shell.waitFor(visible('authScreen'));
    await shell.clickElement('loginEmail');
    await shell.type('admin@demo-clinic.example');
    await shell.clickElement('loginPassword');
    await shell.type(password);
    await shell.clickElement('loginSubmitBtn');
    await shell.waitFor(visible('dashboardScreen'), { timeoutMs: 30_000 });
    // The probe the login window sent has been answered by the demo: no badge.
    assert.match(readFileSync(join(demoDir, 'logs', 'demo-file-server.log'), 'utf8'), / GET \/generate_204\n/);
    assert.equal(await shell.evaluate(`document.getElementById('internetIndicator').classList.contains('hidden')`), true);
    shell.close();
    shell = null;

    demo.child.kill('SIGINT');
    assert.equal(await demo.closed(), 130, demo.output());
    await nothingAnswers(demoDir);
    assert.equal(await fetch(`http://127.0.0.1:${devtools}/json`).then(() => true, () => false), false, 'the window is closed');
  } finally {
    shell?.close();
    demo.child.kill('SIGTERM');
  }
});

test('an app that dies at start: a line naming its log, a failing exit, nothing left running', async () => {
  const demoDir = join(work, 'dying');
  const app = join(work, 'dying-app');
  writeFileSync(app, '#!/bin/sh\necho "could not connect to display :99" >&2\nexit 1\n');
  chmodSync(app, 0o755);
  const demo = startQuickDemo(demoDir, { ORVANE_DEMO_APP: app });
  assert.equal(await demo.closed(), 1, demo.output());
  const log = join(demoDir, 'logs', 'orvane-ai.log');
  assert.match(demo.output(), new RegExp(`run-demo: Orvane AI stopped at start \\(exit status 1\\); see ${escapeRe(log)}\\n`));
  assert.doesNotMatch(demo.output(), /Orvane AI demo is running/);
  assert.match(readFileSync(log, 'utf8'), /could not connect to display :99/);
  await nothingAnswers(demoDir);
});
