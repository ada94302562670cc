// From a recorded visit to a stored report and a PDF in the Downloads folder, in the built shell
// in the secured mode: the scripted speech backend, the Firestore emulator enforcing its rules,
// the clinic access service adding the clinic's key on the way to a loopback OpenAI double. The
// PDF is drawn with pdftoppm and the document preview shown in both themes, for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { putDoc, getDoc, listDocs } from '../support/firestore-emulator.mjs';
import { scenarioTranscribing } from '../scripted_backend/install.mjs';
import { startApp, visible, SCREENSHOTS } from '../support/app-fixture.mjs';
import { startOpenAiDouble, success } from '../support/openai-double.mjs';
import { pdfLines, pdfPageCount, waitForWrittenPdf } from '../support/pdf-check.mjs';
import { demoReportFormatDocs } from '../../scripts/lib/demo-report-formats.mjs';
import { plainTextToReportDocumentHtml } from '../../src/features/reports/report-document.js';

const projectId = `demo-e2e-report-${process.pid}`;
const KEY = 'sk-proj-e2eKEY0123456789abcdQRST';
const MEDICAL = 'The patient reports cephalalgia for three days without photophobia.';
const REPORT = [
  'SUBJECTIVE', 'Chief Complaint: headache for three days', 'History of Present Illness: cephalalgia for three days, no photophobia.',
  // Words outside Helvetica's set make the PDF fetch its Unicode fonts from the shell.
  'Family note: головная боль (头痛)',
  '', 'OBJECTIVE', 'Vital Signs: BP 128/82, HR 72', '', 'ASSESSMENT', '- Tension-type headache', '', 'PLAN', 'Follow-Up: in two weeks',
].join('\n');

let app;
let ai;
let home;
let shell;

const scenario = () => scenarioTranscribing('I have had a headache for three days.', MEDICAL);

const modal = async () => {
  await shell.waitFor(visible('modalOverlay'), { timeoutMs: 30_000 });
  return shell.evaluate(`({ title: document.getElementById('modalTitle').textContent, message: document.getElementById('modalMsg').textContent,
    buttons: [...document.querySelectorAll('#modalBtns button')].map((b) => b.textContent) })`);
};
const press = (label) => shell.evaluate(`[...document.querySelectorAll('#modalBtns button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);

before(async () => {
  ai = await startOpenAiDouble();
  home = mkdtempSync(join(tmpdir(), 'orvane-home-'));
  app = await startApp({
    projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', scenario: await scenario(),
    secured: { openaiBaseUrl: ai.url },
    // Downloads land in $HOME/Downloads.
    env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') },
  });
  shell = app.shell;
  const h = app.emulator.host;
  await putDoc(h, projectId, 'patients/pat-1', { clinicId: app.admin.clinicId, name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  for (const [id, fields] of demoReportFormatDocs(Date.now())) await putDoc(h, projectId, `report_prompts/${id}`, fields);
  // Where only the clinic access service reads it; the old collection holds a decoy no client may read.
  await putDoc(h, projectId, `clinic_secrets/${app.admin.clinicId}`, { openaiApiKey: KEY });
  await putDoc(h, projectId, 'api_key/openai', { cnfj_xxd: 'sk-proj-decoyDECOY0123456789abcd' });
});

after(async () => {
  await app?.close();
  await ai?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('record, Save as PDF: the report is stored with its usage and the file lands in Downloads', async () => {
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

  ai.next(success({ content: REPORT, usage: { prompt_tokens: 812, completion_tokens: 164, total_tokens: 976 } }));
  await shell.clickElement('saveBtn');
  let m = await modal();
  assert.equal(m.title, 'Select report type');
  assert.deepEqual(m.buttons, ['Progress note', 'Referral letter', 'SOAP note', 'Cancel']);
  await shell.screenshot(join(SCREENSHOTS, 'save-format-picker.png'));
  await press('SOAP note');
  await shell.waitFor(`document.getElementById('modalTitle').textContent === 'Export report'`, { timeoutMs: 30_000 });
  await press('PDF (.pdf)');
  await shell.waitFor(`document.getElementById('modalTitle').textContent === 'Saved'`, { timeoutMs: 30_000 });
  m = await modal();
  const day = new Date().toISOString().slice(0, 10);
  const name = `transcript_${day}_Jane_Doe_soap_note.pdf`;
  assert.equal(m.message, `Report saved as ${name}\nFolder: ${join(home, 'Downloads')}`);
  assert.deepEqual(m.buttons, ['Open', 'Show in folder', 'OK']);
  await press('OK');
  await shell.waitFor(`!document.getElementById('saveBtn').disabled && document.getElementById('progressWrap').classList.contains('hidden')`);

  // The request: the clinic's key added by the service, the recorded medical text in the user message.
  const req = ai.requests.at(-1);
  assert.equal(req.headers.authorization, `Bearer ${KEY}`);
  assert.ok(req.body.messages[1].content.includes(MEDICAL));
  assert.ok(req.body.messages[1].content.includes('Patient: Jane Doe\nProvider: Dr Ada Stone\nClinic: Harbour Clinic\n'));

  const [report] = (await listDocs(app.emulator.host, projectId, 'reports')).map((d) => d.data);
  assert.deepEqual([report.patientId, report.patientName, report.reportFormatKey, report.generatedText, report.totalTokens],
    ['pat-1', 'Jane Doe', 'soap_note', REPORT, 976]);
  const clinic = await getDoc(app.emulator.host, projectId, `clinic_api_usage/${app.admin.clinicId}`);
  const user = await getDoc(app.emulator.host, projectId, `user_api_usage/${app.admin.clinicId}_${app.admin.adminUserId}`);
  assert.deepEqual([clinic.reportCount, clinic.totalPromptTokens, clinic.totalCompletionTokens, clinic.totalTokens], [1, 812, 164, 976]);
  assert.deepEqual([user.reportCount, user.totalTokens, user.userName], [1, 976, 'Dr Ada Stone']);

  // The file, in the Downloads folder, once the engine has finished writing it.
  const file = join(home, 'Downloads', name);
  await waitForWrittenPdf(file);
  assert.ok(existsSync(file), `${file} in ${readdirSync(join(home, 'Downloads')).join(', ')}`);
  const bytes = readFileSync(file);
  assert.equal(pdfPageCount(bytes), 1);
  const lines = pdfLines(bytes)[0].map((l) => l.text);
  assert.deepEqual(lines.slice(0, 2), ['SOAP note', 'Patient: Jane Doe']);
  assert.deepEqual(lines.slice(3), REPORT.split('\n').filter((l) => l));
  execFileSync('pdftoppm', ['-png', '-r', '60', '-singlefile', file, join(SCREENSHOTS, 'report-pdf-page1')]);

  // The terminal got the prompts and the answer; the key never reached the page.
  for (const label of ['OpenAI PROMPT (system)', 'OpenAI PROMPT (user)', 'OpenAI RESPONSE (success)']) await shell.waitForStderr(`========== ${label} ==========`);
  assert.ok(!(await shell.stderrUpToNow()).includes(KEY));
  assert.equal(await shell.evaluate(`JSON.stringify(localStorage).includes(${JSON.stringify(KEY)})`), false);
});

test('without signing in, nothing of the clinic can be read from the store', async () => {
  const base = `http://${app.emulator.host}/v1/projects/${projectId}/databases/(default)/documents`;
  for (const path of ['users', 'patients', 'reports', 'api_key', 'clinic_secrets', 'user_credentials', `clinics/${app.admin.clinicId}`, 'patients/pat-1']) {
    const res = await fetch(`${base}/${path}`);
    assert.equal(res.status, 403, `${path}: ${res.status}`);
  }
});

test('the document preview in both themes', async () => {
  const markup = plainTextToReportDocumentHtml(REPORT);
  for (const theme of ['dark', 'light']) {
    const sheet = await shell.evaluate(`(() => {
      document.body.dataset.theme = ${JSON.stringify(theme)};
      document.getElementById('e2ePreview')?.remove();
      const wrap = document.createElement('div');
      wrap.id = 'e2ePreview';
      wrap.className = 'report-doc-surround';
      wrap.style.cssText = 'position:fixed;inset:0;z-index:9999';
      wrap.innerHTML = '<div class="report-doc-sheet">' + ${JSON.stringify(markup)} + '</div>';
      document.body.appendChild(wrap);
      return getComputedStyle(wrap.firstElementChild).backgroundColor;
    })()`);
    assert.equal(sheet, 'rgb(255, 255, 255)', theme);
    await shell.screenshot(join(SCREENSHOTS, `report-preview-${theme}.png`));
  }
  await shell.evaluate(`document.getElementById('e2ePreview').remove()`);
});

test('a 5,000-line preview scrolls without errors reaching the status line', async () => {
  const long = plainTextToReportDocumentHtml(Array.from({ length: 5000 }, (_, i) => ['SECTION', 'Plan of care', 'Blood pressure: 120/80',
    '- item', 'Patient denies chest pain. '.repeat(1 + (i % 4)), ''][i % 6]).join('\n'));
  const before = await shell.evaluate(`document.getElementById('statusText').textContent`);
  const errors = await shell.evaluate(`(async () => {
    const errs = [];
    const note = (e) => errs.push(String(e.message));
    window.addEventListener('error', note);
    const wrap = document.createElement('div');
    wrap.className = 'report-doc-surround';
    wrap.style.cssText = 'position:fixed;inset:0;z-index:9999;overflow:auto';
    wrap.innerHTML = '<div class="report-doc-sheet">' + ${JSON.stringify(long)} + '</div>';
    document.body.appendChild(wrap);
    for (let k = 0; k < 60; k++) {
      wrap.scrollTop = ((k * 7919) % 100) / 100 * wrap.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }
    wrap.remove();
    window.removeEventListener('error', note);
    return errs;
  })()`);
  assert.deepEqual(errors, []);
  assert.equal(await shell.evaluate(`document.getElementById('statusText').textContent`), before);
});

test('each download is confirmed under the name it was written as: a second export beside the first, a failed one as failed', async () => {
  const downloads = join(home, 'Downloads');
  await shell.clickElement('patientsBtn');
  await shell.waitFor(visible('patientsScreen'));
  await shell.evaluate(`document.getElementById('patientTabReports').click()`);
  await shell.waitFor(`document.querySelectorAll('#reportsList .record-row').length === 1`, { timeoutMs: 30_000 });
  await shell.evaluate(`document.querySelector('#reportsList .record-row button[data-action="view"]').click()`);
  await shell.waitFor(visible('reportViewScreen'));

  const exportTxt = async () => {
    await shell.clickElement('reportViewDownloadBtn');
    await shell.waitFor(`document.getElementById('modalTitle').textContent === 'Download report'`);
    await press('Text (.txt)');
    await shell.waitFor(`document.getElementById('modalTitle').textContent !== 'Download report'`, { timeoutMs: 30_000 });
    const m = await modal();
    await press('OK');
    return m;
  };
  const base = `report_${new Date().toISOString().slice(0, 10)}_Jane_Doe_soap_note`;
  let m = await exportTxt();
  assert.deepEqual([m.title, m.message], ['Saved', `Report saved as ${base}.txt\nFolder: ${downloads}`]);
  assert.equal(readFileSync(join(downloads, `${base}.txt`), 'utf8'), REPORT);

  // After an edit the same name is taken: the dialog names the file that holds the edit.
  const end = await shell.evaluate(`(() => { const r = document.querySelector('#reportViewBody li:last-of-type').getBoundingClientRect();
    return { x: r.right - 4, y: r.top + r.height / 2 }; })()`);
  await shell.click(end.x, end.y);
  await shell.type(' and rest');
  m = await exportTxt();
  assert.deepEqual([m.title, m.message], ['Saved', `Report saved as ${base} (1).txt\nFolder: ${downloads}`]);
  assert.equal(readFileSync(join(downloads, `${base} (1).txt`), 'utf8'), REPORT.replace('- Tension-type headache', '- Tension-type headache and rest'));
  assert.equal(readFileSync(join(downloads, `${base}.txt`), 'utf8'), REPORT, 'the first file is left as it was');

  // No Downloads folder can be made (a file stands in its place): the dialog says so, not "Saved".
  renameSync(downloads, `${downloads}.kept`);
  writeFileSync(downloads, '');
  try {
    m = await exportTxt();
  } finally {
    rmSync(downloads);
    renameSync(`${downloads}.kept`, downloads);
  }
  assert.equal(m.title, 'Report not saved');
  assert.match(m.message, new RegExp(`^The report could not be saved as ${base}\\.txt: The Downloads folder .*Downloads cannot be created`));
  // The edit was never saved: leaving asks first.
  await shell.clickElement('reportViewBackBtn');
  m = await modal();
  assert.equal(m.title, 'Discard changes?');
  await press('Discard changes');
  await shell.waitFor(visible('patientsScreen'));
});
