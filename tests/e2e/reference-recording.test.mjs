// A real recording in the built shell with the reference speech backend: a private PulseAudio
// server stands in for the sound card, and a small speech-to-text program stands in for the
// engine (it checks it was handed a real WAV file and answers with a fixed sentence). Login,
// choose a patient, record, stop: the panes show the plain and the medical text, and the
// recording's three files are stored under the patient.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { listDocs } from '../support/firestore-emulator.mjs';
import { SCREENSHOTS } from '../support/app-fixture.mjs';
import { pollUntil } from '../support/process-output.mjs';
import { startReferenceApp, waitUntilReady, choosePatient } from '../support/reference-app.mjs';

const projectId = `demo-e2e-reference-rec-${process.pid}`;
const SPOKEN = 'She has had high blood pressure since her heart attack.';

let ctx;
let app;
let shell;

const value = (id) => shell.evaluate(`document.getElementById(${JSON.stringify(id)}).value`);

before(async () => {
  // The engine: answers only for a RIFF/WAVE file with samples in it.
  ctx = await startReferenceApp({
    projectId,
    patients: [{ id: 'pat-7', name: 'Mara Quinn' }],
    engineScript: `#!/bin/sh
set -e
head -c 4 "$1" | grep -q RIFF || { echo "not a wav file: $1" >&2; exit 2; }
[ "$(wc -c < "$1")" -gt 1000 ] || { echo "no samples in $1" >&2; exit 3; }
echo "progress = 50%" >&2
echo "${SPOKEN}"
`,
  });
  ({ app } = ctx);
  ({ shell } = app);
});

after(async () => {
  await ctx?.close();
});

test('record through PulseAudio and transcribe with the configured engine', async () => {
  await app.login();
  await waitUntilReady(shell);
  // The device line follows the model's status.
  await shell.waitFor(`/Test-Output/.test(document.getElementById('audioInfo').textContent)`);

  await choosePatient(shell, 'pat-7', 'Mara Quinn');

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

  const docs = await pollUntil(() => listDocs(app.emulator.host, projectId, 'recordings'), { done: (d) => d.length > 0 });
  assert.equal(docs.length, 1);
  const [{ data }] = docs;
  assert.equal(data.patientId, 'pat-7');
  assert.ok(data.durationSeconds >= 1, `duration ${data.durationSeconds}`);
  for (const key of ['mixedPath', 'systemPath', 'micPath']) {
    assert.ok(data[key].startsWith(join(app.sandbox.appDataDir, 'recordings')), `${key}: ${data[key]}`);
    assert.equal(readFileSync(data[key]).subarray(0, 4).toString(), 'RIFF');
  }
});
