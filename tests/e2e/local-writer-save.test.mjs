// Save in the built shell with the report written on this machine, as `make run` does without an
// OpenAI key: the clinic access service forwards the page's request (with the clinic's placeholder
// key) to the local writer running the small test model, and the report is stored with the
// writer's model name and token usage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { getDoc, listDocs, putDoc } from '../support/firestore-emulator.mjs';
import { scenarioTranscribing } from '../scripted_backend/install.mjs';
import { startApp, visible } from '../support/app-fixture.mjs';
import { startLocalWriter, TEST_WRITER_MODEL } from '../support/local-writer.mjs';
import { demoReportFormatDocs } from '../../scripts/lib/demo-report-formats.mjs';

const projectId = `demo-e2e-local-writer-${process.pid}`;
const MEDICAL = 'The patient reports cephalalgia for three days without photophobia.';
let app;
let writer;
let shell;

before(async () => {
  // The small test model sometimes answers this prompt (whose time stamps change each run) with
  // a copy of it only, which the writer would leave out; the Save flow is what is tested here.
  writer = await startLocalWriter({ env: { LOCAL_WRITER_PROMPT_COPIES: 'keep' } });
  app = await startApp({
    projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone',
    scenario: await scenarioTranscribing('I have had a headache for three days.', MEDICAL),
    secured: { openaiBaseUrl: writer.url },
  });
  shell = app.shell;
  const h = app.emulator.host;
  await putDoc(h, projectId, 'patients/pat-1', { clinicId: app.admin.clinicId, name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  for (const [id, fields] of demoReportFormatDocs(Date.now())) await putDoc(h, projectId, `report_prompts/${id}`, fields);
  await putDoc(h, projectId, `clinic_secrets/${app.admin.clinicId}`, { openaiApiKey: 'sk-local-writer-placeholder' });
});

after(async () => {
  await app?.close();
  await writer?.stop();
});

test('Save: the local writer writes the report, which is stored with its model and usage', async () => {
  await app.login();
  await shell.waitFor(`document.getElementById('statusText').textContent === 'Ready' && !document.getElementById('recordBtn').disabled`, { timeoutMs: 30_000 });
  await shell.clickElement('patientPickerBtn');
  await shell.waitFor(`!!document.querySelector('#patientPickerList .picker-item[data-id="pat-1"]')`);
  await shell.evaluate(`document.querySelector('#patientPickerList .picker-item[data-id="pat-1"]').click()`);
  await shell.waitFor(`document.getElementById('patientName').value === 'Jane Doe'`);
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('recordBtn').textContent.includes('Stop Recording')`);
  await shell.waitFor(`document.getElementById('recordingDuration').textContent === '00:01'`, { timeoutMs: 10_000 });
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('medicalText').value.includes(${JSON.stringify(MEDICAL)})`, { timeoutMs: 30_000 });

  await shell.clickElement('saveBtn');
  await shell.waitFor(visible('modalOverlay'), { timeoutMs: 30_000 });
  await shell.waitFor(`document.getElementById('modalTitle').textContent === 'Select report type'`);
  await shell.evaluate(`[...document.querySelectorAll('#modalBtns button')].find((b) => b.textContent === 'SOAP note').click()`);
  // The small model on a busy machine: allow it a minute.
  await shell.waitFor(`document.getElementById('modalTitle').textContent === 'Export report'`, { timeoutMs: 120_000 });
  await shell.evaluate(`[...document.querySelectorAll('#modalBtns button')].find((b) => b.textContent === 'Cancel').click()`);

  const [report] = (await listDocs(app.emulator.host, projectId, 'reports')).map((d) => d.data);
  assert.equal(report.model, TEST_WRITER_MODEL);
  assert.equal(report.reportFormatKey, 'soap_note');
  assert.ok(report.generatedText.trim().length > 0);
  assert.ok(report.promptTokens > 100 && report.completionTokens > 0, JSON.stringify(report));
  assert.equal(report.totalTokens, report.promptTokens + report.completionTokens);
  const clinic = await getDoc(app.emulator.host, projectId, `clinic_api_usage/${app.admin.clinicId}`);
  assert.deepEqual([clinic.reportCount, clinic.totalTokens], [1, report.totalTokens]);
});
