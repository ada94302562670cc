// The reference speech backend beside the built shell, on a machine with no audio server and no
// speech-to-text engine configured: after login the page reports the model loaded and tells the
// user, in the backend's own words, what is missing instead of waiting for ever.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startApp, visible } from '../support/app-fixture.mjs';

const projectId = `demo-e2e-reference-${process.pid}`;

let app;
let shell;

before(async () => {
  app = await startApp({
    projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', backend: 'reference',
    env: {
      PULSE_SERVER: 'unix:/nonexistent/orvane-no-audio-server',
      ORVANE_BACKEND_CONFIG: join('/nonexistent', 'backend.json'),
      ORVANE_STT_ENGINE: '',
      ORVANE_POCKETSPHINX_MODEL_DIR: join('/nonexistent', 'model'), // nor the built-in engine's model
    },
  });
  ({ shell } = app);
  await app.keepEvents('python-message', '__backendMessages');
});

after(async () => {
  await app?.close();
});

// Reads and closes every dialog that shows up until none has come for a while.
async function drainDialogs({ quietMs = 1500, timeoutMs = 30_000 } = {}) {
  const seen = [];
  const deadline = Date.now() + timeoutMs;
  let quietSince = Date.now();
  while (Date.now() < deadline && Date.now() - quietSince < quietMs) {
    if (await shell.evaluate(visible('modalOverlay'))) {
      seen.push(await shell.evaluate(`({ title: document.getElementById('modalTitle').textContent,
        message: document.getElementById('modalMsg').textContent })`));
      await shell.evaluate(`document.querySelector('#modalBtns button').click()`);
      quietSince = Date.now();
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return seen;
}

test('the reference backend starts, reports its model loaded and says what is missing', async () => {
  await app.login();
  await shell.waitFor(`window.__backendMessages.some((m) => m.type === 'model_loaded')`, { timeoutMs: 30_000 });
  const types = await shell.evaluate(`window.__backendMessages.map((m) => m.type)`);
  assert.ok(types.includes('backend_ready'));

  const dialogs = await drainDialogs();
  const titles = dialogs.map((d) => d.title);
  assert.ok(titles.includes('Transcription not configured'), `dialogs: ${JSON.stringify(titles)}`);
  assert.ok(titles.includes('Audio capture unavailable'), `dialogs: ${JSON.stringify(titles)}`);
  const capture = dialogs.find((d) => d.title === 'Audio capture unavailable');
  assert.match(capture.message, /audio server/i);

  // Nothing to record with: the button stays off, and the pill is not stuck on loading.
  assert.equal(await shell.evaluate(`document.getElementById('recordBtn').disabled`), true);
  assert.doesNotMatch(await shell.evaluate(`document.getElementById('statusText').textContent`), /loading/i);
});
