// The Patients screen in the shell's own web engine, opened again and again over a long list:
// nothing the engine reports about the list's layout reaches the status pill.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, visible } from '../support/app-fixture.mjs';
import { putDocs } from '../support/firestore-emulator.mjs';

let app;
const projectId = 'demo-e2e-patients-screen';

before(async () => {
  app = await startApp({ projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone' });
  const patients = Array.from({ length: 120 }, (_, i) => [`patients/p${i}`, {
    clinicId: app.admin.clinicId, name: `Patient ${String(i).padStart(3, '0')}`, notes: i % 3 ? '' : 'Allergic to penicillin',
    enabled: true, createdAtMs: 1_700_000_000_000 + i, updatedAtMs: 1_700_000_000_000 + i,
  }]);
  await putDocs(app.emulator.host, projectId, patients);
  await app.login();
});
after(async () => { await app?.close(); });

test('opening the Patients screen repeatedly and scrolling its list leaves no script error', async () => {
  const { shell } = app;
  for (let round = 0; round < 4; round++) {
    await shell.clickElement('patientsBtn');
    await shell.waitFor(visible('patientsScreen'));
    await shell.waitFor(`document.querySelectorAll('#patientsList .patient-row').length === 120`, { timeoutMs: 15_000 });
    await shell.evaluate(`(async () => {
      const list = document.getElementById('patientsList');
      for (let y = 0; y <= list.scrollHeight; y += 400) { list.scrollTop = y; await new Promise(requestAnimationFrame); }
      list.scrollTop = 0;
      return true;
    })()`);
    await new Promise((r) => setTimeout(r, 300));
    await shell.clickElement('backFromPatientsBtn');
    await shell.waitFor(visible('dashboardScreen'));
  }
  assert.doesNotMatch(await shell.evaluate(`document.getElementById('statusText').textContent`), /error/i);
});
