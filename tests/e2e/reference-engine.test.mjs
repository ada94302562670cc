// The engine the reference backend names, in the built shell: with nothing set up but Debian's
// PocketSphinx model, the footer credits PocketSphinx and no Whisper sizes are offered; after the
// configuration names a whisper.cpp program, Reload brings the Whisper name and the sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, visible, SCREENSHOTS } from '../support/app-fixture.mjs';

const projectId = `demo-e2e-reference-engine-${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'orvane-engine-'));
const config = join(work, 'backend.json');

let app;
let shell;

before(async () => {
  writeFileSync(config, '{}');
  app = await startApp({
    projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', backend: 'reference',
    env: {
      PULSE_SERVER: 'unix:/nonexistent/orvane-no-audio-server',
      ORVANE_BACKEND_CONFIG: config,
      ORVANE_STT_ENGINE: '', ORVANE_STT_PROGRAM: '', ORVANE_STT_BASE_URL: '', ORVANE_STT_MODEL: '',
      ORVANE_POCKETSPHINX_MODEL_DIR: '/usr/share/pocketsphinx/model/en-us',
    },
  });
  ({ shell } = app);
  await app.keepEvents('python-message', '__backendMessages');
});

after(async () => {
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

const footer = () => shell.evaluate(`document.getElementById('appFooter').innerText.trim()`);
const modelBox = () => shell.evaluate(`(() => {
  const shown = (id) => !document.getElementById(id).closest('.hidden');
  return { sizes: shown('modelSelect') && shown('modelHint'), engine: shown('engineField') ? document.getElementById('engineName').textContent : null,
    model: document.getElementById('modelSelect').value, text: document.getElementById('modelSelect').closest('.card').innerText };
})()`);

// Closes the backend's dialogs (the engine's notice, the missing audio server) until none has
// come for a while.
async function closeDialogs({ quietMs = 1500, timeoutMs = 30_000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let quietSince = Date.now();
  while (Date.now() < deadline && Date.now() - quietSince < quietMs) {
    if (await shell.evaluate(visible('modalOverlay'))) {
      await shell.evaluate(`document.querySelector('#modalBtns button').click()`);
      quietSince = Date.now();
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('the built-in engine is credited in the footer and offers no Whisper sizes', async () => {
  await app.login();
  await shell.waitFor(`document.getElementById('appFooter').innerText.trim() === 'Tarnwick · Powered by PocketSphinx'`,
    { timeoutMs: 30_000 }).catch(async (e) => { throw new Error(`${e.message}; the footer reads ${JSON.stringify(await footer())}`); });
  const box = await modelBox();
  assert.equal(box.sizes, false);
  assert.equal(box.engine, 'PocketSphinx');
  assert.doesNotMatch(box.text, /Whisper|tiny 75 MB/);
  await closeDialogs();
  // Nor does the loading status name a size the engine has no use for.
  await shell.waitFor(`window.__backendMessages.some((m) => m.type === 'model_loaded')`, { timeoutMs: 30_000 });
  const statuses = await shell.evaluate(`window.__backendMessages.filter((m) => m.type === 'status').map((m) => m.text)`);
  assert.ok(statuses.includes('Loading model…'), JSON.stringify(statuses));
  assert.ok(!statuses.some((t) => /\bbase\b/.test(t)), JSON.stringify(statuses));
  await shell.screenshot(join(SCREENSHOTS, 'dashboard-engine-pocketsphinx.png'));
});

test('Reload after the configuration names whisper.cpp brings its name and the sizes', async () => {
  const program = join(work, 'whisper-cli');
  writeFileSync(program, '#!/bin/sh\necho "stand-in"\n');
  chmodSync(program, 0o755);
  writeFileSync(config, JSON.stringify({ engine: 'command', command: { program } }));
  await closeDialogs();
  await shell.clickElement('engineReloadBtn');
  await shell.waitFor(`document.getElementById('appFooter').innerText.trim() === 'Tarnwick · Powered by Whisper (whisper-cli)'`,
    { timeoutMs: 30_000 }).catch(async (e) => { throw new Error(`${e.message}; the footer reads ${JSON.stringify(await footer())}`); });
  const box = await modelBox();
  assert.equal(box.sizes, true);
  assert.equal(box.engine, null);
  assert.equal(box.model, 'base', 'the list still holds the choice it had while hidden');
  assert.match(box.text, /Whisper model/);
});
