// The dashboard's Save flow in Chromium against the Firestore emulator and a loopback OpenAI
// double: formats, the credential, the request, storing with usage totals, every dialog, the
// clean-up, and the exported files read back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, emulatorFirebaseConfig, readModal, pressModalButton, isModalOpen } from './support/harness.mjs';
import { startFirestoreEmulator, putDoc, getDoc, listDocs, clearProject, setRules, freePort } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { startOpenAiDouble, success, errorAnswer } from '../support/openai-double.mjs';
import { pdfLines, pdfPageCount } from '../support/pdf-check.mjs';
import { answer, exportAs, fillPanes, pressSave, saveView, waitForSaveIdle } from './support/save-flow-page.mjs';
import { emitMessage } from './support/dashboard-page.mjs';

const PROJECT = 'demo-report-save';
const PW = 'pw-save-1';
const KEY = 'sk-proj-TESTKEY0123456789abcdWXYZ';
const TIMEOUT_MS = 3000;
let emu;
let ai;
let ui;
// A page whose AI requests may wait long: for answers a test holds back while it acts.
let patient;

const today = () => new Date().toISOString().slice(0, 10);
const SOAP_TEMPLATE = 'SUBJECTIVE\nOBJECTIVE\nASSESSMENT\nPLAN';

before(async () => {
  emu = await startFirestoreEmulator();
  ai = await startOpenAiDouble();
  const h = emu.host;
  await clearProject(h, PROJECT);
  await putDoc(h, PROJECT, 'clinics/c1', { name: 'Clinic One' });
  await putDoc(h, PROJECT, 'clinics/c2', { name: 'Clinic Two' });
  const hash = await fastHash(PW);
  const users = [
    ['doc1', { email: 'doc1@c1.test', clinicId: 'c1', role: 'Doctor', name: 'Dr One' }],
    ['doc2', { email: 'doc2@c1.test', clinicId: 'c1', role: 'Doctor', name: 'Dr Two', id: '1700000000000' }],
    ['desk', { email: 'desk@c1.test', clinicId: 'c1', role: 'Receptionist', name: 'Front Desk' }],
    ['doc3', { email: 'doc3@c2.test', clinicId: 'c2', role: 'Doctor', name: 'Dr Three' }],
  ];
  for (const [id, u] of users) await putDoc(h, PROJECT, `users/${id}`, { ...u, passwordHash: hash });
  const patients = [
    ['p1', 'Jane Doe'], ['p2', 'José Núñez'], ['p3', '李小龙'], ['p4', 'Ann <img src=x onerror="window.__pwned=1">'], ['q1', 'Olga Ivanova'],
  ];
  for (const [id, name] of patients) {
    await putDoc(h, PROJECT, `patients/${id}`, { clinicId: id === 'q1' ? 'c2' : 'c1', name, notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  }
  const fmt = (clinicId, key, label, extra = {}) => putDoc(h, PROJECT, `report_prompts/${clinicId}_${key}`, {
    clinicId, key, label, formatTemplateText: SOAP_TEMPLATE, extraInstructions: '', enabled: true, version: 1, ...extra,
  });
  await fmt('c1', 'soap_note', 'SOAP note');
  await fmt('c1', 'progress_note', 'Progress note', { extraInstructions: 'Keep it short.' });
  await fmt('c1', 'referral', 'Referral <b>letter</b>');
  await fmt('c1', 'old', 'Zz disabled', { enabled: false });
  await fmt('c1', 'empty', 'Aa no template', { formatTemplateText: '' });
  // A pasted credential: quotes, spaces and a line break around it.
  await putDoc(h, PROJECT, 'api_key/main', { cnfj_xxd: ` "${KEY}"\n` });
  ui = await launchPage({
    config: {
      firebase: emulatorFirebaseConfig(h, PROJECT),
      // The double stands in for OpenAI, which is asked without streaming (its address is not loopback).
      page: { OPENAI_BASE_URL: ai.url, OPENAI_REQUEST_TIMEOUT_MS: String(TIMEOUT_MS), OPENAI_STREAM: 'off' },
    },
  });
});
after(async () => {
  await patient?.close();
  await ui?.close();
  await ai?.close();
  await emu?.stop();
});

async function login(email, { patient = 'p1', clinic = 'c1', page = ui.page, baseUrl = ui.baseUrl } = {}) {
  await page.evaluate(([p, c]) => {
    localStorage.clear();
    if (p) localStorage.setItem(`tarn_active_patient_clinic_v1_${c}`, p);
  }, [patient, clinic]);
  await reboot(page, baseUrl);
  const r = await submitLogin(page, email, PW);
  assert.equal(r.signedIn, true);
  assert.equal(r.modal, null, JSON.stringify(r.modal));
  await page.evaluate(() => { window.__bridgeStub.calls.length = 0; });
}

const reports = async () => (await listDocs(emu.host, PROJECT, 'reports')).map((d) => ({ id: d.id, ...d.data }));
const newestReport = async () => (await reports()).sort((a, b) => b.createdAtMs - a.createdAtMs)[0];

// Save → choose a format → the export dialog (the answer comes from the double's queue).
async function generate(page, formatLabel, panes = { original: 'I have had a headache.', medical: 'Cephalgia for three days.' }) {
  await fillPanes(page, panes);
  const picker = await pressSave(page);
  assert.equal(picker.title, 'Select report type');
  return answer(page, formatLabel);
}

test('guards: permission, empty panes, no patient, no report types', async () => {
  // Without the export permission the button stays disabled (and the flow would refuse).
  await login('desk@c1.test');
  assert.equal((await saveView(ui.page)).saveDisabled, true);

  await login('doc1@c1.test');
  await fillPanes(ui.page, { original: '  ', medical: '\n' });
  assert.deepEqual(pick(await pressSave(ui.page)), ['⚠', 'Nothing to export', 'Record something first.']);
  await pressModalButton(ui.page);

  await login('doc1@c1.test', { patient: null });
  await fillPanes(ui.page, { medical: 'x' });
  assert.deepEqual(pick(await pressSave(ui.page)), ['⚠', 'Patient required', 'Please select a patient before saving.']);
  await pressModalButton(ui.page);

  // Clinic c2 has no formats and there is no "_default" set yet.
  await login('doc3@c2.test', { patient: 'q1', clinic: 'c2' });
  await fillPanes(ui.page, { medical: 'x' });
  assert.deepEqual(pick(await pressSave(ui.page)), ['⚠', 'No report types',
    'No report formats with an uploaded template. Ask your Clinic Admin to add formats in Settings → Report Formats.']);
  await pressModalButton(ui.page);
  assert.equal(ai.requests.length, 0);
});

const pick = (m) => [m.icon, m.title, m.message];

test('a clinic without formats is offered the "_default" set; cancelling the picker ends the flow', async () => {
  await putDoc(emu.host, PROJECT, 'report_prompts/_default_soap', { clinicId: '_default', key: 'soap', label: 'Default SOAP', formatTemplateText: SOAP_TEMPLATE });
  await login('doc3@c2.test', { patient: 'q1', clinic: 'c2' });
  await fillPanes(ui.page, { medical: 'x' });
  const m = await pressSave(ui.page);
  assert.deepEqual(m.buttons, [{ label: 'Default SOAP', primary: true }, { label: 'Cancel', primary: false }]);
  assert.equal(m.wide, false);
  await pressModalButton(ui.page, 'Cancel');
  await waitForSaveIdle(ui.page);
  assert.equal(ai.requests.length, 0);
});

test('a visit becomes a stored report with usage totals and a text file', async () => {
  await login('doc1@c1.test');
  const { status: statusBefore, dot: dotBefore } = await saveView(ui.page);
  let release;
  ai.next({ ...success({ content: '  SUBJECTIVE\nHeadache for three days.\n', usage: { prompt_tokens: 120, completion_tokens: 30, total_tokens: 150 }, model: 'gpt-5-mini-2025-08-07' }), gate: new Promise((r) => { release = r; }) });
  await fillPanes(ui.page, { original: 'I have had a headache.', medical: 'Cephalgia for three days.' });
  const picker = await pressSave(ui.page);
  // Formats with a template, enabled, sorted by label; the markup in a label is text.
  assert.deepEqual(picker.buttons, [
    { label: 'Progress note', primary: true }, { label: 'Referral <b>letter</b>', primary: false },
    { label: 'SOAP note', primary: false }, { label: 'Cancel', primary: false },
  ]);
  assert.deepEqual([picker.icon, picker.message, picker.wide, picker.grid], ['🧾', 'Report for Jane Doe', true, true]);
  await pressModalButton(ui.page, 'SOAP note');

  await ui.page.waitForFunction((n) => document.getElementById('statusText').textContent === 'Generating report with AI…' && n >= 0, ai.requests.length);
  assert.deepEqual(await saveView(ui.page), { status: 'Generating report with AI…', dot: 'amber', saveDisabled: true, barShown: true, barIndeterminate: true });
  await ui.page.click('#saveBtn', { force: true });
  release();
  const exp = await readModal(ui.page, { timeout: 20000 });
  assert.deepEqual([exp.icon, exp.title, exp.message, exp.buttons.map((b) => b.label)],
    ['💾', 'Export report', 'Report generated. Choose a file type.', ['Review…', 'Text (.txt)', 'PDF (.pdf)', 'Word (.doc)', 'Cancel']]);
  assert.deepEqual(exp.buttons.filter((b) => b.primary).map((b) => b.label), ['Text (.txt)']);
  const v = await saveView(ui.page);
  assert.deepEqual([v.status, v.dot, v.saveDisabled, v.barShown], [statusBefore || 'Ready', dotBefore, false, false]);

  // One request, exactly as the service expects it; the pasted key was cleaned.
  assert.equal(ai.requests.length, 1);
  const req = ai.requests[0];
  assert.equal(req.headers.authorization, `Bearer ${KEY}`);
  assert.match(req.headers['content-type'], /^application\/json/);
  assert.deepEqual(Object.keys(req.body), ['model', 'messages']);
  assert.equal(req.body.model, 'gpt-5-mini');
  assert.deepEqual(req.body.messages.map((m) => m.role), ['system', 'user']);
  assert.ok(!req.body.messages[0].content.includes('Additional instructions'));
  assert.ok(req.body.messages[1].content.startsWith(`REPORT FORMAT TEMPLATE (fill every section from the transcript below):\n${SOAP_TEMPLATE}\n\n---\nPatient: Jane Doe\nProvider: Dr One\nClinic: Clinic One\nDate: ${today()}\n\n`));
  assert.ok(req.body.messages[1].content.includes('ORIGINAL SPOKEN TRANSCRIPTION (reference only):\nI have had a headache.\n'));

  const r = await newestReport();
  assert.deepEqual({ ...r, id: undefined, createdAtMs: undefined, createdAt: undefined }, {
    id: undefined, createdAtMs: undefined, createdAt: undefined,
    clinicId: 'c1', patientId: 'p1', patientName: 'Jane Doe', createdByUserId: 'doc1', providerName: 'Dr One',
    reportFormatKey: 'soap_note', reportFormatLabel: 'SOAP note', model: 'gpt-5-mini-2025-08-07',
    generatedText: 'SUBJECTIVE\nHeadache for three days.', promptTokens: 120, completionTokens: 30, totalTokens: 150, status: 'success',
  });
  assert.match(r.id, new RegExp(`^${r.createdAtMs}_\\d{1,6}$`));
  assert.ok(r.createdAt, 'server time stamp');

  const file = await exportAs(ui.page, 'Text (.txt)');
  assert.equal(file.name, `transcript_${today()}_Jane_Doe_soap_note.txt`);
  assert.equal(file.bytes.toString('utf8'), 'SUBJECTIVE\nHeadache for three days.');
  assert.deepEqual(pick(file.dialog), ['ℹ', 'Saved', `Report saved as ${file.name}`]);
  await pressModalButton(ui.page);
  await waitForSaveIdle(ui.page);
});

test('usage totals add up over generations from two users; missing counts are handled', async () => {
  const before = await getDoc(emu.host, PROJECT, 'clinic_api_usage/c1');
  await login('doc2@c1.test');
  ai.next(success({ usage: { prompt_tokens: 10, completion_tokens: 5 } }));
  assert.equal((await generate(ui.page, 'Progress note')).title, 'Export report');
  await pressModalButton(ui.page, 'Cancel');
  await waitForSaveIdle(ui.page);
  assert.ok(ai.requests.at(-1).body.messages[0].content.includes('Additional instructions for this format: Keep it short. Use professional medical language.'));
  let r = await newestReport();
  assert.deepEqual([r.createdByUserId, r.promptTokens, r.completionTokens, r.totalTokens], ['1700000000000', 10, 5, 15]);

  ai.next(success({}));
  await generate(ui.page, 'Progress note');
  await pressModalButton(ui.page, 'Cancel');
  await waitForSaveIdle(ui.page);
  r = await newestReport();
  assert.deepEqual([r.model, r.promptTokens, r.completionTokens, r.totalTokens], ['gpt-5-mini-2025-08-07', 0, 0, 0]);

  const clinic = await getDoc(emu.host, PROJECT, 'clinic_api_usage/c1');
  assert.deepEqual([clinic.clinicId, clinic.reportCount, clinic.totalPromptTokens, clinic.totalCompletionTokens, clinic.totalTokens],
    ['c1', before.reportCount + 2, before.totalPromptTokens + 10, before.totalCompletionTokens + 5, before.totalTokens + 15]);
  assert.equal(clinic.lastReportAtMs, r.createdAtMs);
  const one = await getDoc(emu.host, PROJECT, 'user_api_usage/c1_doc1');
  const two = await getDoc(emu.host, PROJECT, 'user_api_usage/c1_1700000000000');
  assert.deepEqual([one.reportCount, one.totalTokens, one.userName], [before.reportCount, before.totalTokens, 'Dr One']);
  assert.deepEqual([two.clinicId, two.userId, two.userName, two.reportCount, two.totalTokens], ['c1', '1700000000000', 'Dr Two', 2, 15]);
  assert.equal(clinic.totalTokens, one.totalTokens + two.totalTokens);
});

const QUOTA_TAIL = [
  '', 'Your Firestore key is being used (ends with …WXYZ). This error usually means the OpenAI **API account has $0 prepaid credits**, not that Firebase is wrong.',
  '', '1. Open https://platform.openai.com/settings/organization/billing', '2. Add a payment method and buy API credits (often $5 minimum)',
  '3. Wait a few minutes, then test in https://platform.openai.com/playground', '4. Retry Save in Orvane AI', '',
  'Note: ChatGPT Plus is separate from API billing. "Last used: Never" can stay until a successful API call completes.',
].join('\n');

test('every failure of the service ends in one dialog, and the dashboard comes back', async () => {
  await login('doc1@c1.test');
  const cases = [
    ['401 with an error object', errorAnswer(401, 'Incorrect API key provided: sk-proj-***WXYZ.', 'invalid_request_error', 'invalid_api_key'), 'Incorrect API key provided: sk-proj-***WXYZ.'],
    ['429 insufficient_quota', errorAnswer(429, 'Rate limited.', 'insufficient_quota'), `Rate limited. (insufficient_quota)\n${QUOTA_TAIL}`],
    ['quota in the text, another type', errorAnswer(429, 'You exceeded your current quota', 'server_error'), `You exceeded your current quota (server_error)\n${QUOTA_TAIL}`],
    ['500 with a non-JSON body', { status: 500, text: '<html>oops</html>' }, 'Internal Server Error'],
    ['markup in the error text', errorAnswer(400, '<img src=x onerror="window.__pwned=1">bad', 'invalid_request_error'), '<img src=x onerror="window.__pwned=1">bad'],
    ['choices empty', { status: 200, json: { model: 'm', choices: [] } }, 'OpenAI returned an empty response.'],
    ['content only whitespace', success({ content: ' \n\t ' }), 'OpenAI returned an empty response.'],
    ['content not a string', success({ content: { text: 'x' } }), 'OpenAI returned an empty response.'],
    ['not JSON at all', { status: 200, text: 'hello' }, 'OpenAI returned an empty response.'],
    ['no answer at all', { hang: true }, `The AI service did not answer within ${TIMEOUT_MS / 1000} seconds. Check the internet connection (or the service address) and try Save again.`],
  ];
  const stored = (await reports()).length;
  for (const [name, reply, message] of cases) {
    ai.next(reply);
    const m = await generate(ui.page, 'SOAP note');
    assert.deepEqual(pick(m), ['✖', 'Report generation failed', message], name);
    await pressModalButton(ui.page);
    await waitForSaveIdle(ui.page);
    const v = await saveView(ui.page);
    assert.deepEqual([v.saveDisabled, v.barShown, v.status === 'Generating report with AI…'], [false, false, false], name);
  }
  assert.equal((await reports()).length, stored, 'nothing stored');
  assert.equal(await ui.page.evaluate(() => window.__pwned), undefined);
});

test('only a plain transcript: the format is chosen, then the service is not called', async () => {
  await login('doc1@c1.test');
  const n = ai.requests.length;
  const m = await generate(ui.page, 'SOAP note', { original: 'Plain words only.', medical: '   ' });
  assert.deepEqual(pick(m), ['⚠', 'Medical text required', 'Medical terminology text is empty. Record or enter medical terminology before generating a report.']);
  await pressModalButton(ui.page);
  assert.equal(ai.requests.length, n);
});

test('odd answers: usage as strings or negative, a runaway answer, a long one the store refuses but the user can still export', async () => {
  await login('doc1@c1.test');
  ai.next(success({ content: 'Short report', usage: { prompt_tokens: '12', completion_tokens: -4, total_tokens: 'many' } }));
  await generate(ui.page, 'SOAP note');
  await pressModalButton(ui.page, 'Cancel');
  await waitForSaveIdle(ui.page);
  const r = await newestReport();
  assert.deepEqual([r.generatedText, r.promptTokens, r.completionTokens, r.totalTokens], ['Short report', 12, 0, 12]);

  // A runaway answer is refused: one that declares its length before it is read, one sent in
  // chunks once it has been counted; a long one the store cannot hold can still be exported.
  const huge = success({ content: `HUGE REPORT\n${'x'.repeat(50 * 1024 * 1024)}` });
  ai.next({ ...huge, headers: { 'Content-Length': String(Buffer.byteLength(JSON.stringify(huge.json))) } });
  assert.deepEqual(pick(await generate(ui.page, 'SOAP note')), ['✖', 'Report generation failed',
    'The AI service sent an answer of 50.0 MB, far more than a report can hold. Try Save again.']);
  await pressModalButton(ui.page);
  await waitForSaveIdle(ui.page);
  ai.next(success({ content: `BIG REPORT\n${'x'.repeat(6 * 1024 * 1024)}` }));
  assert.deepEqual(pick(await generate(ui.page, 'SOAP note')), ['✖', 'Report generation failed',
    'The AI service sent an answer of 6.0 MB, far more than a report can hold. Try Save again.']);
  await pressModalButton(ui.page);
  await waitForSaveIdle(ui.page);
  ai.next(success({ content: `LONG REPORT\n${'word '.repeat(300000)}` }));
  const m = await generate(ui.page, 'SOAP note');
  assert.equal(m.title, 'Cloud save failed');
  assert.ok(m.message.startsWith('Report was generated but could not be saved to the database: '), m.message);
  assert.equal((await answer(ui.page, 'OK')).title, 'Export report');
  const file = await exportAs(ui.page, 'Text (.txt)');
  assert.equal(file.bytes.length, 'LONG REPORT\n'.length + 'word '.length * 300000 - 1);
  await pressModalButton(ui.page);
  await waitForSaveIdle(ui.page);
  assert.equal((await newestReport()).id, r.id);
});

test('a failed cloud save still exports; a 200-line PDF has 54 lines, then 59 a page, and a footer from page 2', async () => {
  await setRules(emu.host, PROJECT, `rules_version = '2';
service cloud.firestore { match /databases/{db}/documents {
  match /{coll}/{id} { allow read: if true; allow write: if coll != 'reports'; }
} }`);
  try {
    await login('doc1@c1.test');
    const body = Array.from({ length: 200 }, (_, i) => `Line ${i + 1}`).join('\n');
    ai.next(success({ content: body, usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } }));
    const m = await generate(ui.page, 'Progress note');
    assert.equal(m.title, 'Cloud save failed');
    assert.match(m.message, /^Report was generated but could not be saved to the database: .*(PERMISSION_DENIED|permission)/i);
    await answer(ui.page, 'OK');
    const file = await exportAs(ui.page, 'PDF (.pdf)');
    assert.equal(file.name, `transcript_${today()}_Jane_Doe_progress_note.pdf`);
    assert.equal(file.bytes.subarray(0, 5).toString(), '%PDF-');
    assert.equal(pdfPageCount(file.bytes), 4);
    const pages = pdfLines(file.bytes);
    // Lines below the lowest body baseline (801.89) are the footer of pages after the first.
    const footer = (p) => p.filter((l) => l.yMax > 806).map((l) => l.text);
    const bodyLines = (p) => p.filter((l) => l.yMax <= 806);
    assert.deepEqual(pages.map((p) => bodyLines(p).length), [3 + 54, 59, 59, 28]);
    assert.deepEqual(pages.map(footer), [[], ...[2, 3, 4].map((n) => ['Jane Doe · Progress note', `Page ${n} of 4`])]);
    assert.deepEqual(pages[0].slice(0, 3).map((l) => l.text.split(':')[0]), ['Progress note', 'Patient', 'Generated']);
    assert.equal(bodyLines(pages[3]).at(-1).text, 'Line 200');
    await pressModalButton(ui.page);
    await waitForSaveIdle(ui.page);
  } finally {
    await setRules(emu.host, PROJECT, "rules_version = '2';\nservice cloud.firestore { match /databases/{db}/documents { match /{path=**} { allow read, write: if true; } } }");
  }
});

test('file names and the Word file: accents, other scripts, an older format key, markup', async () => {
  await putDoc(emu.host, PROJECT, 'report_prompts/c1_legacy', { clinicId: 'c1', key: 'Progress Note (v2)', label: 'Legacy progress', formatTemplateText: SOAP_TEMPLATE });
  const cases = [
    ['p2', 'transcript_%D_Jos_Nez_progress_note_v2_.doc', 'José Núñez'],
    ['p3', 'transcript_%D_progress_note_v2_.doc', '李小龙'],
    ['p4', 'transcript_%D_Ann_img_srcx_onerrorwindow__pwned1_progress_note_v2_.doc', 'Ann <img src=x onerror="window.__pwned=1">'],
  ];
  for (const [patient, name, patientName] of cases) {
    await login('doc1@c1.test', { patient });
    ai.next(success({ content: 'PLAN\n<script>window.__pwned=1</script> & "rest"\nline 3' }));
    await fillPanes(ui.page, { original: 'I have had a headache.', medical: 'Cephalgia for three days.' });
    assert.equal((await pressSave(ui.page)).message, `Report for ${patientName}`, 'the format dialog names the patient, as text');
    await answer(ui.page, 'Legacy progress');
    const file = await exportAs(ui.page, 'Word (.doc)');
    assert.equal(file.name, name.replace('%D', today()));
    const doc = await ui.page.evaluate((html) => {
      const d = new DOMParser().parseFromString(html, 'text/html');
      const body = d.body.lastElementChild;
      return {
        charset: d.querySelector('meta[charset]')?.getAttribute('charset'), title: d.title, h1: d.querySelector('h1').textContent,
        meta: [...d.querySelectorAll('.meta > div')].map((x) => x.textContent), text: body.innerText, scripts: d.querySelectorAll('script, img').length,
        breaks: body.querySelectorAll('br').length, style: d.querySelector('style').textContent,
      };
    }, file.bytes.toString('utf8'));
    assert.equal(doc.charset, 'utf-8');
    assert.deepEqual([doc.title, doc.h1, doc.meta[0], doc.scripts, doc.breaks], ['Legacy progress', 'Legacy progress', `Patient: ${patientName}`, 0, 2]);
    assert.match(doc.meta[1], /^Generated: \S/);
    assert.ok(doc.style.includes('font-size: 12pt'));
    await pressModalButton(ui.page);
    await waitForSaveIdle(ui.page);
  }
  assert.equal(await ui.page.evaluate(() => window.__pwned), undefined);
  const r = await newestReport();
  assert.deepEqual([r.reportFormatKey, r.patientName], ['Progress Note (v2)', 'Ann <img src=x onerror="window.__pwned=1">']);
});

test('a Cyrillic and Chinese report comes back equal from its PDF', async () => {
  await login('doc1@c1.test');
  const report = 'ЖАЛОБЫ\nГоловная боль три дня, тошнота.\n主诉：头痛三天，伴有恶心。';
  ai.next(success({ content: report }));
  await generate(ui.page, 'SOAP note');
  const file = await exportAs(ui.page, 'PDF (.pdf)');
  const lines = pdfLines(file.bytes)[0].map((l) => l.text);
  assert.deepEqual(lines.slice(1, 2), ['Patient: Jane Doe']);
  assert.deepEqual(lines.slice(3).map((l) => l.replace(/\s+/g, ' ')), report.split('\n'));
  await pressModalButton(ui.page);
});

test('diagnostics: steps to the console, prompts to the terminal, the key only masked', async () => {
  await login('doc1@c1.test');
  ui.logs.length = 0;
  ai.next(success({ content: 'PLAN\nRest.', usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } }));
  await generate(ui.page, 'SOAP note');
  await pressModalButton(ui.page, 'Cancel');
  await waitForSaveIdle(ui.page);
  const steps = ui.logs.filter((l) => l.includes('[Report/Save] ')).map((l) => l.replace(/^log: \[Report\/Save\] /, '').split(' {')[0].split(' JSHandle')[0]);
  for (const s of ['Save clicked — start', 'Transcript lengths', 'Report formats loaded', 'Format selected', 'Starting AI generation',
    'Firestore → api_key', 'Firestore ← api_key', 'API key loaded', 'OpenAI → chat/completions', 'OpenAI ← success', 'AI generation complete', 'Firestore saved']) {
    assert.ok(steps.some((x) => x.startsWith(s)), `${s} in ${JSON.stringify(steps)}`);
  }
  const terminal = (await ui.stub.calls()).filter((c) => c.name === 'log_to_terminal');
  assert.deepEqual(terminal.map((c) => c.args.label), ['OpenAI PROMPT (system)', 'OpenAI PROMPT (user)', 'OpenAI RESPONSE (success)']);
  assert.ok(terminal[0].args.text.startsWith(`model: gpt-5-mini\napiKey: sk-proj-…WXYZ (${KEY.length} chars)\n\n--- SYSTEM ---\nYou are a clinical documentation assistant.`));
  assert.ok(terminal[2].args.text.includes('--- CONTENT ---\nPLAN\nRest.'));
  assert.ok(!JSON.stringify(terminal).includes(KEY) && !ui.logs.some((l) => l.includes(KEY)), 'the key never appears in clear');
});

test('a failing terminal command shows "Command failed" and the flow goes on', async () => {
  await login('doc1@c1.test');
  await ui.stub.setHandler('log_to_terminal', '() => { throw new Error("terminal gone") }');
  try {
    ai.next(success({ content: 'PLAN' }));
    await fillPanes(ui.page, { medical: 'x' });
    await pressSave(ui.page);
    let m = await answer(ui.page, 'SOAP note');
    const seen = [];
    while (m.title === 'Command failed') {
      seen.push(m.message.split('\n')[0]);
      m = await answer(ui.page, 'OK');
    }
    assert.deepEqual(seen, ['log_to_terminal', 'log_to_terminal', 'log_to_terminal']);
    assert.equal(m.title, 'Export report');
    await pressModalButton(ui.page, 'Cancel');
    await waitForSaveIdle(ui.page);
  } finally {
    await ui.stub.setHandler('log_to_terminal', '() => null');
  }
});

test('a service that cannot be reached: the browser\'s own message, and the dashboard comes back', async () => {
  const port = await freePort();
  const other = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT), page: { OPENAI_BASE_URL: `http://127.0.0.1:${port}` } } });
  try {
    await login('doc1@c1.test', { page: other.page, baseUrl: other.baseUrl });
    const m = await generate(other.page, 'SOAP note');
    assert.deepEqual(pick(m), ['✖', 'Report generation failed', 'Failed to fetch']);
    await pressModalButton(other.page);
    await waitForSaveIdle(other.page);
    assert.equal(await isModalOpen(other.page), false);
  } finally {
    await other.close();
  }
});

test('the first credential candidate decides, even when a later document holds a valid key', async () => {
  // Document ids come back in order: "a_first" before "main".
  await putDoc(emu.host, PROJECT, 'api_key/a_first', { cnfj_xxd: '', apiKey: ' AIzaNotAnOpenAiKey ' });
  try {
    await login('doc1@c1.test');
    const n = ai.requests.length;
    const m = await generate(ui.page, 'SOAP note');
    assert.deepEqual(pick(m), ['✖', 'Report generation failed', 'Invalid API key in Firestore document "a_first". Keys must start with "sk-".']);
    await pressModalButton(ui.page);
    await waitForSaveIdle(ui.page);
    assert.equal(ai.requests.length, n);
  } finally {
    await putDoc(emu.host, PROJECT, 'api_key/a_first', { note: 'emptied' });
  }
});

test('a self-hosted server: another model name, diagnostics switched off', async () => {
  const other = await launchPage({
    config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT), page: { OPENAI_BASE_URL: `${ai.url}/`, OPENAI_REPORT_MODEL: 'llama-3.1-8b-instruct', REPORT_FLOW_DEBUG: false } },
  });
  try {
    await login('doc1@c1.test', { page: other.page, baseUrl: other.baseUrl });
    ai.next({ status: 200, json: { choices: [{ message: { role: 'assistant', content: 'PLAN\nRest.' } }] } });
    await generate(other.page, 'SOAP note');
    await pressModalButton(other.page, 'Cancel');
    await waitForSaveIdle(other.page);
    assert.equal(ai.requests.at(-1).body.model, 'llama-3.1-8b-instruct');
    // A writer on this computer is asked for a stream by default; one that answers at once still works.
    assert.deepEqual([ai.requests.at(-1).body.stream, ai.requests.at(-1).body.stream_options], [true, { include_usage: true }]);
    assert.equal((await newestReport()).model, 'llama-3.1-8b-instruct', 'the requested model when the server names none');
    assert.deepEqual((await other.stub.calls()).filter((c) => c.name === 'log_to_terminal'), []);
    assert.ok(!other.logs.some((l) => l.includes('[Report/Save]') || l.includes('[Terminal/')));
  } finally {
    await other.close();
  }
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Save with a SOAP note whose answer waits for `release()`; resolves once the request is out,
// with `sent` (answers sent so far) to wait for this one's.
async function startHeldGeneration(page, content, medical) {
  let release;
  ai.next({ ...success({ content }), gate: new Promise((r) => { release = r; }) });
  const n = ai.requests.length;
  const sent = ai.responses.length;
  await fillPanes(page, { medical });
  await pressSave(page);
  await pressModalButton(page, 'SOAP note');
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Generating report with AI…');
  while (ai.requests.length === n) await sleep(20);
  return { release, sent };
}

async function logOut(page) {
  await page.click('#logoutBtn');
  await readModal(page);
  await pressModalButton(page, 'Logout');
  await page.waitForFunction(() => document.getElementById('userBar').classList.contains('hidden'));
}

test('a logout while the report is generated: nothing is stored or shown to the next user', async () => {
  await login('doc1@c1.test');
  const stored = (await reports()).length;
  const { release, sent } = await startHeldGeneration(ui.page, 'PLAN\nSecret findings.', 'Cephalgia.');
  await logOut(ui.page);
  const statusAfterLogout = (await saveView(ui.page)).status;
  release();
  while (ai.responses.length === sent) await sleep(20);
  await ui.page.waitForFunction(() => document.getElementById('progressWrap').classList.contains('hidden'));
  await sleep(500);
  assert.equal(await isModalOpen(ui.page), false, 'no dialog over the login card');
  assert.equal((await saveView(ui.page)).status, statusAfterLogout);
  assert.equal((await reports()).length, stored);
});

// What the patient choosers show: the picker and the Patients screen's own controls.
const chooserView = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const note = (id) => ($(id).classList.contains('hidden') ? '' : $(id).textContent);
  return {
    picker: $('patientPickerBtn').disabled, menuOpen: !$('patientPickerMenu').classList.contains('hidden'), note: note('patientHoldNote'),
    select: $('activePatientSelect').disabled, clear: $('clearActivePatientBtn').disabled, screenNote: note('patientsHoldNote'),
    label: $('patientPickerLabel').textContent, patientName: $('patientName').value,
  };
});
async function patientPage() {
  patient ??= await launchPage({
    config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT), page: { OPENAI_BASE_URL: ai.url, OPENAI_REQUEST_TIMEOUT_MS: '120000', OPENAI_STREAM: 'off' } },
    hooks: true,
  });
  return patient;
}
const UNLOCKED = { picker: false, menuOpen: false, note: '', select: false, clear: false, screenNote: '' };
const lockedFor = (name) => {
  const reason = `A report for ${name} is being generated.`;
  return { picker: true, menuOpen: false, note: reason, select: true, clear: true, screenNote: reason };
};
const locks = (v) => ({ picker: v.picker, menuOpen: v.menuOpen, note: v.note, select: v.select, clear: v.clear, screenNote: v.screenNote });

test('the patient is fixed while the report is generated: choosers locked with the reason, switches refused', async () => {
  const { page, baseUrl } = await patientPage();
  await login('doc1@c1.test', { page, baseUrl });
  assert.deepEqual(locks(await chooserView(page)), UNLOCKED);
  const { release } = await startHeldGeneration(page, 'PLAN\nFor Jane.', 'Cephalgia.');
  assert.deepEqual(locks(await chooserView(page)), lockedFor('Jane Doe'));
  await page.click('#patientPickerBtn', { force: true });
  assert.equal((await chooserView(page)).menuOpen, false, 'a locked picker does not open');

  // The Patients screen: the drop-down and Clear are off with the reason; a row's Select says why.
  await page.click('#patientsBtn');
  await page.click('#patientsList .patient-row[data-id="p2"] button[data-action="select"]');
  assert.deepEqual(pick(await readModal(page)), ['⚠', 'Patient not changed', 'A report for Jane Doe is being generated.']);
  await pressModalButton(page);
  await page.click('#patientsList .patient-row[data-id="p1"] button[data-action="toggle"]');
  assert.deepEqual(pick(await readModal(page)), ['⚠', 'Patient in use', 'A report for Jane Doe is being generated.']);
  await pressModalButton(page);
  // Edit loads the form and leaves the active patient as it is.
  await page.click('#patientsList .patient-row[data-id="p2"] button[data-action="edit"]');
  assert.equal(await page.inputValue('#patientFullName'), 'José Núñez');
  assert.equal(await page.evaluate(() => window.__pageHooks.patients.setActivePatient('p2')), false);
  assert.equal(await page.evaluate(() => window.__pageHooks.patients.setActivePatient('')), false);
  await page.click('#patientCancelEditBtn');
  // "Save & select" saves the new patient and says why it is not selected.
  await page.fill('#patientFullName', 'Walk In');
  await page.click('#patientSaveSelectBtn');
  assert.deepEqual(pick(await readModal(page)), ['⚠', 'Patient not changed', 'A report for Jane Doe is being generated.']);
  await pressModalButton(page);
  assert.ok((await listDocs(emu.host, PROJECT, 'patients')).some((d) => d.data.name === 'Walk In'));
  await page.click('#backFromPatientsBtn');
  const held = await chooserView(page);
  assert.deepEqual([held.label, held.patientName], ['Jane Doe', 'Jane Doe']);
  assert.equal((await getDoc(emu.host, PROJECT, 'patients/p1')).enabled, true);

  release();
  assert.equal((await readModal(page, { timeout: 20000 })).title, 'Export report');
  assert.deepEqual(locks(await chooserView(page)), UNLOCKED, 'unlocked once the generation has ended');
  // Whoever is active at export, the file is named and headed for the report's patient.
  assert.equal(await page.evaluate(() => window.__pageHooks.patients.setActivePatient('p2')), true);
  const file = await exportAs(page, 'PDF (.pdf)');
  assert.equal(file.name, `transcript_${today()}_Jane_Doe_soap_note.pdf`);
  assert.deepEqual(pdfLines(file.bytes)[0].slice(0, 2).map((l) => l.text), ['SOAP note', 'Patient: Jane Doe']);
  await pressModalButton(page);
  await waitForSaveIdle(page);
  const r = await newestReport();
  assert.deepEqual([r.generatedText, r.patientId, r.patientName], ['PLAN\nFor Jane.', 'p1', 'Jane Doe']);
  assert.ok(ai.requests.at(-1).body.messages[1].content.includes('\nPatient: Jane Doe\n'));
  assert.equal((await chooserView(page)).patientName, 'José Núñez');
});

test('a failed generation also unlocks the patient', async () => {
  const { page, baseUrl } = await patientPage();
  await login('doc1@c1.test', { page, baseUrl });
  ai.next(errorAnswer(500, 'Server down.', 'server_error'));
  assert.equal((await generate(page, 'SOAP note')).title, 'Report generation failed');
  await pressModalButton(page);
  await waitForSaveIdle(page);
  assert.deepEqual(locks(await chooserView(page)), UNLOCKED);
});

test('a logout during a generation lets the page go at once: the next user\'s Save runs and keeps its progress bar', async () => {
  const { page, baseUrl } = await patientPage();
  await login('doc1@c1.test', { page, baseUrl });
  const stored = (await reports()).length;
  const aborted = [];
  const onFailed = (req) => { if (req.url().includes('/chat/completions')) aborted.push(req.failure()?.errorText); };
  page.on('requestfailed', onFailed);
  try {
    const old = await startHeldGeneration(page, 'PLAN\nFor the first user.', 'Cephalgia.');
    await logOut(page);
    // The old request is abandoned, not left to run for minutes.
    for (let i = 0; i < 250 && !aborted.length; i++) await sleep(20);
    assert.equal(aborted.length, 1, 'the old request was aborted');

    // The next user, in the same page: no hold left, and Save runs.
    const r = await submitLogin(page, 'doc2@c1.test', PW);
    assert.deepEqual([r.signedIn, r.modal], [true, null]);
    assert.deepEqual(locks(await chooserView(page)), UNLOCKED, 'nothing of the old flow holds the patient');
    const next = await startHeldGeneration(page, 'PLAN\nFor the second user.', 'Otalgia.');

    // The old answer arrives meanwhile: the new flow's bar, status, button and hold stay.
    old.release();
    while (ai.responses.length === old.sent) await sleep(20);
    await sleep(500);
    assert.deepEqual(await saveView(page), { status: 'Generating report with AI…', dot: 'amber', saveDisabled: true, barShown: true, barIndeterminate: true });
    assert.deepEqual(locks(await chooserView(page)), lockedFor('Jane Doe'));

    next.release();
    assert.equal((await readModal(page, { timeout: 20000 })).title, 'Export report');
    await pressModalButton(page, 'Cancel');
    await waitForSaveIdle(page);
    const all = await reports();
    assert.equal(all.length, stored + 1, 'only the second user\'s report is stored');
    assert.deepEqual([(await newestReport()).generatedText, (await newestReport()).createdByUserId], ['PLAN\nFor the second user.', '1700000000000']);
  } finally {
    page.off('requestfailed', onFailed);
  }
});

test('a call transcribed by turns reaches the report request as a dialogue', async () => {
  await login('doc1@c1.test');
  const segment = (start, end, speaker, original, medical) => ({ start_seconds: start, end_seconds: end, speaker, original, medical });
  await emitMessage(ui.page, {
    type: 'transcription_done',
    original: 'Clinician: Any chest pain?\nPatient: No, but my belly hurts.\nClinician: Since when?',
    medical: 'Clinician: Any chest pain?\nPatient: No, but my abdomen hurts.\nClinician: Since when?',
    segments: [segment(0.5, 2, 'clinician', 'Any chest pain?', 'Any chest pain?'),
      segment(2, 4.5, 'patient', 'No, but my belly hurts.', 'No, but my abdomen hurts.'),
      segment(4.5, 6, 'clinician', 'Since when?', 'Since when?')],
  });
  ai.next(success({ content: 'SUBJECTIVE\nAbdominal pain.', model: 'gpt-5-mini-2025-08-07' }));
  const picker = await pressSave(ui.page);
  assert.equal(picker.title, 'Select report type');
  assert.equal((await answer(ui.page, 'SOAP note')).title, 'Export report');
  const prompt = ai.requests.at(-1).body.messages[1].content;
  // Each turn on its own line with its speaker, in both transcripts.
  assert.match(prompt, /\nClinician: Any chest pain\?\nPatient: No, but my abdomen hurts\.\nClinician: Since when\?\n/);
  assert.match(prompt, /ORIGINAL SPOKEN TRANSCRIPTION \(reference only\):\n(\[[^\]\n]+\]\n)?Clinician: Any chest pain\?\nPatient: No, but my belly hurts\.\nClinician: Since when\?\n/);
  await pressModalButton(ui.page, 'Cancel');
  await waitForSaveIdle(ui.page);
});
