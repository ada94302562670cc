// A real recording in the built shell with the reference speech backend: a private PulseAudio
// server stands in for the sound card, and a small speech-to-text program stands in for the
// engine (it checks it was handed a real WAV file and answers with a fixed sentence). Login,
// choose a patient, record, stop: the panes show the plain and the medical text, and the
// recording's three files are stored under the patient.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { putDoc, listDocs } from '../support/firestore-emulator.mjs';
import { startApp, visible, SCREENSHOTS } from '../support/app-fixture.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const projectId = `demo-e2e-reference-rec-${process.pid}`;
const SPOKEN = 'She has had high blood pressure since her heart attack.';

let app;
let shell;
let pulse;
let work;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const value = (id) => shell.evaluate(`document.getElementById(${JSON.stringify(id)}).value`);

async function startPrivatePulse(dir) {
  const child = spawn('bash', [join(root, 'backend', 'tests', 'start-private-pulse.sh'), dir], {
    stdio: ['ignore', 'ignore', 'pipe'], detached: true,
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  for (let i = 0; i < 100 && !existsSync(join(dir, 'native')); i++) await sleep(100);
  if (!existsSync(join(dir, 'native'))) throw new Error(`PulseAudio did not start: ${stderr}`);
  return {
    server: `unix:${join(dir, 'native')}`,
    stop: () => { try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ } },
  };
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'orvane-reference-'));
  pulse = await startPrivatePulse(work);

  // The engine: answers only for a RIFF/WAVE file with samples in it.
  const stt = join(work, 'stt');
  writeFileSync(stt, `#!/bin/sh
set -e
head -c 4 "$1" | grep -q RIFF || { echo "not a wav file: $1" >&2; exit 2; }
[ "$(wc -c < "$1")" -gt 1000 ] || { echo "no samples in $1" >&2; exit 3; }
echo "progress = 50%" >&2
echo "${SPOKEN}"
`);
  chmodSync(stt, 0o755);
  const config = join(work, 'backend.json');
  writeFileSync(config, JSON.stringify({ engine: 'command', command: { program: stt, args: ['{audio}'], output: 'stdout' } }));

  app = await startApp({
    projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', backend: 'reference',
    env: { PULSE_SERVER: pulse.server, ORVANE_BACKEND_CONFIG: config },
  });
  ({ shell } = app);
  await putDoc(app.emulator.host, projectId, 'patients/pat-7', {
    clinicId: app.admin.clinicId, name: 'Mara Quinn', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1,
  });
});

after(async () => {
  await app?.close();
  pulse?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('record through PulseAudio and transcribe with the configured engine', async () => {
  await app.login();
  const ready = `/Ready/.test(document.getElementById('statusText').textContent) && !document.getElementById('recordBtn').disabled`;
  await shell.waitFor(ready, { timeoutMs: 30_000 }).catch(async (e) => {
    const seen = await shell.evaluate(`JSON.stringify({ status: document.getElementById('statusText').textContent,
      modal: document.getElementById('modalOverlay').classList.contains('hidden') ? null : document.getElementById('modalMsg').textContent })`);
    throw new Error(`${e.message}; the page shows ${seen}`);
  });
  assert.match(await shell.evaluate(`document.getElementById('audioInfo').textContent`), /Test-Output/);

  await shell.clickElement('patientPickerBtn');
  await shell.waitFor(`!!document.querySelector('#patientPickerList .picker-item[data-id="pat-7"]')`);
  await shell.evaluate(`document.querySelector('#patientPickerList .picker-item[data-id="pat-7"]').click()`);
  await shell.waitFor(`document.getElementById('patientName').value === 'Mara Quinn'`);

  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('recordBtn').textContent === '⬛\\u00a0\\u00a0Stop Recording'`);
  assert.match(await shell.evaluate(`document.getElementById('recordingIndicator').textContent`), /system\+mic · PulseAudio$/);
  await shell.waitFor(`document.getElementById('recordingDuration').textContent === '00:02'`, { timeoutMs: 10_000 });
  await shell.clickElement('recordBtn');

  await shell.waitFor(`document.getElementById('medicalText').value.includes('hypertension')`, { timeoutMs: 30_000 });
  const original = await value('originalText');
  const medical = await value('medicalText');
  assert.match(original, /^\[[^\]\n]+\]\n/);
  assert.ok(original.endsWith(`${SPOKEN}\n\n`), original);
  assert.ok(medical.endsWith('She has had hypertension since her myocardial infarction.\n\n'), medical);
  await shell.screenshot(join(SCREENSHOTS, 'dashboard-reference-backend.png'));

  let docs = [];
  for (let i = 0; i < 100 && !docs.length; i++) {
    docs = await listDocs(app.emulator.host, projectId, 'recordings');
    if (!docs.length) await sleep(100);
  }
  assert.equal(docs.length, 1);
  const [{ data }] = docs;
  assert.equal(data.patientId, 'pat-7');
  assert.ok(data.durationSeconds >= 1, `duration ${data.durationSeconds}`);
  for (const key of ['mixedPath', 'systemPath', 'micPath']) {
    assert.ok(data[key].startsWith(join(app.sandbox.appDataDir, 'recordings')), `${key}: ${data[key]}`);
    assert.equal(readFileSync(data[key]).subarray(0, 4).toString(), 'RIFF');
  }
});
