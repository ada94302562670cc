// A recording from end to end in the built shell: the scripted speech backend beside the
// executable, the Firestore emulator as the cloud store. Log in, the backend starts and loads its
// model, a patient is chosen, a recording is made and transcribed, its document is stored; then
// the backend crashes, and a new login brings up a new one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { putDoc, listDocs } from '../support/firestore-emulator.mjs';
import { scenarioTranscribing } from '../scripted_backend/install.mjs';
import { startApp, visible, SCREENSHOTS } from '../support/app-fixture.mjs';
import { pollUntil } from '../support/process-output.mjs';

const screenshots = SCREENSHOTS;
const projectId = `demo-e2e-recording-${process.pid}`;
const ORIGINAL = 'The patient says she has had a bad headache since yesterday.';
const MEDICAL = 'The patient reports cephalalgia since yesterday.';
const CRASH_OUTPUT = 'Fatal: audio device lost <b>hw:0</b>';

let app;
let emulator;
let shell;
let admin;
let outputDir;

const text = (id) => shell.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
const value = (id) => shell.evaluate(`document.getElementById(${JSON.stringify(id)}).value`);
const status = () => text('statusText');

// The built-in scenario, changed where this test needs it: transcripts arrive only as
// transcription_done (so the panes keep their time-stamped entries), and Refresh crashes.
async function scenario() {
  const s = await scenarioTranscribing(ORIGINAL, MEDICAL);
  s.on.refresh_devices = [[{ exit: 3, stderr: `Traceback (most recent call last):\n${CRASH_OUTPUT}\n` }]];
  return s;
}

async function clickSelector(selector) {
  const box = await shell.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  await shell.click(box.x, box.y);
}

// Scrolls the page and waits until a frame has been drawn at the new position, since clicks land
// on what is drawn.
function scrollTo(yExpression) {
  return shell.evaluate(`new Promise((done) => { window.scrollTo(0, ${yExpression});
    requestAnimationFrame(() => requestAnimationFrame(() => done(true))); })`);
}

async function readModal() {
  await shell.waitFor(visible('modalOverlay'), { timeoutMs: 30_000 });
  return shell.evaluate(`({ title: document.getElementById('modalTitle').textContent, message: document.getElementById('modalMsg').textContent })`);
}

async function pressModalButton(label) {
  await shell.evaluate(`[...document.querySelectorAll('#modalBtns button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
}

const login = () => app.login();

before(async () => {
  app = await startApp({ projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', scenario: await scenario() });
  ({ emulator, shell, admin, outputDir } = app);
  await putDoc(emulator.host, projectId, 'patients/pat-1', {
    clinicId: admin.clinicId, name: 'Jon <i>Doe</i>', notes: 'follow-up', enabled: true, createdAtMs: 1, updatedAtMs: 1,
  });
});

after(async () => {
  await app?.close();
});

test('log in: the backend starts and loads its model', async () => {
  await login();
  await shell.waitFor(`document.getElementById('statusText').textContent === 'Ready' && !document.getElementById('recordBtn').disabled`, { timeoutMs: 30_000 });
  assert.equal(await shell.evaluate(`document.getElementById('statusDot').className`), 'dot green');
  // The backend confirmed the fixed source.
  await shell.waitFor(`document.getElementById('audioInfo').textContent === 'Audio source: system+mic'`);
});

test('record with a patient chosen: indicator, timer, both transcripts and the stored recording', async () => {
  await shell.clickElement('patientPickerBtn');
  await shell.waitFor(`!!document.querySelector('#patientPickerList .picker-item[data-id="pat-1"]')`);
  await clickSelector('#patientPickerList .picker-item[data-id="pat-1"]');
  await shell.waitFor(`document.getElementById('patientName').value === 'Jon <i>Doe</i>'`);

  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('recordBtn').textContent === '⬛\\u00a0\\u00a0Stop Recording'`);
  assert.match(await text('recordingIndicator'), /^[○●] {2}REC {2}· {2}system\+mic · PulseAudio$/);
  assert.equal(await shell.evaluate(`document.getElementById('recordBtn').classList.contains('recording')`), true);
  await shell.waitFor(`document.getElementById('recordingDuration').textContent === '00:01'`, { timeoutMs: 10_000 });
  assert.equal(await shell.evaluate(`document.getElementById('statusDot').className`), 'dot red');

  // Both themes while recording, scrolled so that the controls and the indicator show.
  const showControls = 'document.documentElement.scrollHeight';
  await scrollTo(showControls);
  await shell.screenshot(join(screenshots, 'dashboard-recording-dark.png'));
  await scrollTo('0');
  await shell.clickElement('settingsBtn');
  await shell.waitFor(visible('settingsScreen'));
  await shell.clickElement('settingsTabTheme');
  await shell.waitFor(visible('themeLightBtn'));
  await shell.clickElement('themeLightBtn');
  await shell.clickElement('backToDashboardBtn');
  await shell.waitFor(visible('dashboardScreen'));
  await scrollTo(showControls);
  await shell.screenshot(join(screenshots, 'dashboard-recording-light.png'));
  await scrollTo('0');

  await shell.clickElement('recordBtn');
  // The status is not waited for: the shell reads the backend's progress bars from another stream,
  // so a last "Transcribing… 100%" may come after the backend's own "Ready".
  await shell.waitFor(`document.getElementById('medicalText').value !== ''`, { timeoutMs: 30_000 });
  assert.equal(await text('recordBtn'), '⬤\u00a0\u00a0Start Recording');
  assert.equal(await text('recordingIndicator'), '');
  assert.equal(await text('recordingDuration'), '00:00');
  const original = await value('originalText');
  const medical = await value('medicalText');
  assert.match(original, /^\[[^\]\n]+\]\n/);
  assert.equal(original.slice(original.indexOf('\n') + 1), `${ORIGINAL}\n\n`);
  assert.equal(medical, `${original.slice(0, original.indexOf('\n'))}\n${MEDICAL}\n\n`);
  await shell.screenshot(join(screenshots, 'dashboard-transcribed-light.png'));

  const docs = await pollUntil(() => listDocs(emulator.host, projectId, 'recordings'), { done: (d) => d.length > 0 });
  assert.equal(docs.length, 1);
  const [{ id, data }] = docs;
  assert.match(id, new RegExp(`^${data.createdAtMs}_\\d{1,6}$`));
  assert.equal(data.clinicId, admin.clinicId);
  assert.equal(data.patientId, 'pat-1');
  assert.equal(data.durationSeconds, 1);
  assert.equal(data.source, 'system+mic');
  for (const [path, name] of [['mixedPath', 'mixedFileName'], ['systemPath', 'systemFileName'], ['micPath', 'micFileName']]) {
    assert.ok(data[path].startsWith(outputDir), `${path}: ${data[path]}`);
    assert.ok(existsSync(data[path]), `${path} exists on this computer`);
    assert.equal(data[name], data[path].split('/').pop());
  }
});

test('the backend crashes: Backend Crashed with its exit code and error output', async () => {
  await shell.clickElement('refreshBtn');
  const m = await readModal();
  assert.equal(m.title, 'Backend Crashed');
  // The error output is the process's whole recent stderr, the earlier progress bars included.
  assert.ok(m.message.startsWith('The Python backend process terminated unexpectedly.\n\nExit code: 3\n\nTranscribing:'), m.message);
  assert.ok(m.message.endsWith(`\nTraceback (most recent call last):\n${CRASH_OUTPUT}`), m.message);
  assert.equal(await shell.evaluate(`document.getElementById('recordBtn').disabled`), true);
  assert.equal(await shell.evaluate(`document.getElementById('statusDot').className`), 'dot red');
  await shell.screenshot(join(screenshots, 'dashboard-backend-crashed-light.png'));
  await pressModalButton('OK');
});

test('log out and in again: a new backend, and Ready', async () => {
  await shell.clickElement('logoutBtn');
  await readModal();
  await pressModalButton('Logout');
  await login();
  await shell.waitFor(`document.getElementById('statusText').textContent === 'Ready' && !document.getElementById('recordBtn').disabled`, { timeoutMs: 30_000 });
  assert.equal(await shell.evaluate(visible('modalOverlay')), false);
  await shell.waitForStderr(/\[python\] process terminated: /);
});
