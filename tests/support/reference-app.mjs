// The application with the reference speech backend recording from a private PulseAudio server:
// a temporary folder holds the server, the backend's settings and, when the test gives one, a
// small speech-to-text program standing in for the engine.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { putDoc } from './firestore-emulator.mjs';
import { startApp, visible } from './app-fixture.mjs';
import { startPrivatePulse } from './private-pulse.mjs';

// engineScript: a shell script run as the engine with the mixed WAV as its one argument; else
// backendSettings: the backend's settings (none: its defaults). patients: [{ id, name }] of the
// admin's clinic. pulse: options of startPrivatePulse. pageSettings, secured: as startApp.
export async function startReferenceApp({
  projectId, engineScript, backendSettings, patients = [], pulse: pulseOptions, env = {}, pageSettings = {}, secured,
}) {
  const work = mkdtempSync(join(tmpdir(), 'orvane-reference-'));
  let pulse;
  let app;
  try {
    pulse = await startPrivatePulse(work, pulseOptions);
    let settings = backendSettings;
    if (engineScript) {
      const program = join(work, 'stt');
      writeFileSync(program, engineScript);
      chmodSync(program, 0o755);
      settings = { engine: 'command', command: { program, args: ['{audio}'], output: 'stdout' } };
    }
    const config = join(work, 'backend.json');
    writeFileSync(config, JSON.stringify(settings ?? {}));
    app = await startApp({
      projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', backend: 'reference',
      env: { PULSE_SERVER: pulse.server, ORVANE_BACKEND_CONFIG: config, ...env }, pageSettings,
      ...(secured === undefined ? {} : { secured }),
    });
    for (const { id, name } of patients) {
      await putDoc(app.emulator.host, projectId, `patients/${id}`, {
        clinicId: app.admin.clinicId, name, notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1,
      });
    }
  } catch (e) {
    await app?.close();
    pulse?.stop();
    rmSync(work, { recursive: true, force: true });
    throw e;
  }
  return {
    app, work, pulse,
    async close() {
      await app.close();
      pulse.stop();
      rmSync(work, { recursive: true, force: true });
    },
  };
}

// An engine answering "Note N about the patient with high blood pressure." with N counting its
// transcriptions; with `holdable`, it first waits (up to 90 s) while a file "hold" lies beside it.
export const noteText = (n) => `Note ${n} about the patient with high blood pressure.`;
export function noteEngineScript({ holdable = false } = {}) {
  const wait = holdable ? 'i=0\nwhile [ -e "$dir/hold" ] && [ $i -lt 900 ]; do sleep 0.1; i=$((i + 1)); done\n' : '';
  return `#!/bin/sh
set -e
dir="$(dirname "$0")"
${wait}n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/count"
echo "Note $n about the patient with high blood pressure."
`;
}

// Waits until the dashboard reports a loaded model and the record button works.
export async function waitUntilReady(shell) {
  await shell.waitFor(`/Ready/.test(document.getElementById('statusText').textContent) && !document.getElementById('recordBtn').disabled`,
    { timeoutMs: 30_000 }).catch(async (e) => {
    const seen = await shell.evaluate(`JSON.stringify({ status: document.getElementById('statusText').textContent,
      modal: document.getElementById('modalOverlay').classList.contains('hidden') ? null : document.getElementById('modalMsg').textContent })`);
    throw new Error(`${e.message}; the page shows ${seen}`);
  });
}

// Signs a user in on the login card (emptied first) and waits until the dashboard can record.
export async function signInReady(shell, email, password) {
  await shell.waitFor(visible('authScreen'));
  await shell.evaluate(`document.getElementById('loginEmail').value = ''; document.getElementById('loginPassword').value = ''; true`);
  await shell.clickElement('loginEmail');
  await shell.type(email);
  await shell.clickElement('loginPassword');
  await shell.type(password);
  await shell.clickElement('loginSubmitBtn');
  await shell.waitFor(visible('dashboardScreen'), { timeoutMs: 30_000 });
  await waitUntilReady(shell);
}

// Chooses a patient in the dashboard's picker.
export async function choosePatient(shell, id, name) {
  await shell.clickElement('patientPickerBtn');
  await shell.waitFor(`!!document.querySelector('#patientPickerList .picker-item[data-id="${id}"]')`);
  await shell.evaluate(`document.querySelector('#patientPickerList .picker-item[data-id="${id}"]').click()`);
  await shell.waitFor(`document.getElementById('patientName').value === ${JSON.stringify(name)}`);
}
