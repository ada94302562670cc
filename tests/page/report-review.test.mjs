// Cancelling a generation, reviewing a generated report before its file is written, and the
// report viewer's unsaved edits, in Chromium signed in the secured mode (the store's rules
// enforced, the AI request relayed by the clinic access service to a loopback OpenAI double).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { readModal, pressModalButton, isModalOpen, isShown, textOf } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { getDoc, listDocs } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { startOpenAiDouble, success } from '../support/openai-double.mjs';
import { pdfLines } from '../support/pdf-check.mjs';
import { answer, fillPanes, pressSave, saveView, waitForSaveIdle } from './support/save-flow-page.mjs';

const PROJECT = 'demo-report-review';
const PW = 'pw-review-1';
const KEY = 'sk-proj-REVIEWKEY0123456789abcdWXYZ';
const T0 = Date.UTC(2026, 2, 9, 10, 0, 0);
const STORED_TEXT = 'SUBJECTIVE\nA stored note.\n\nPLAN\n- Rest';
let ai;
let secured;
let ui;

const today = () => new Date().toISOString().slice(0, 10);
const page = () => ui.page;

before(async () => {
  ai = await startOpenAiDouble();
  secured = await startSecuredPage({ projectId: PROJECT, openaiBaseUrl: ai.url });
  const hash = await fastHash(PW);
  await secured.seed([
    ['users/admin', { email: 'admin@review.test', passwordHash: hash, clinicId: 'c1', role: 'Clinic Admin', name: 'Dr Admin' }],
    ['clinics/c1', { name: 'Clinic One' }],
    ['clinic_secrets/c1', { openaiApiKey: KEY }],
    ['patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: T0, updatedAtMs: T0 }],
    ['report_prompts/c1_soap_note', {
      clinicId: 'c1', key: 'soap_note', label: 'SOAP note', formatTemplateText: 'SUBJECTIVE\nPLAN', extraInstructions: '', enabled: true, version: 1,
    }],
    ['reports/old1', {
      clinicId: 'c1', patientId: 'p1', patientName: 'Jane Doe', createdAtMs: T0, createdByUserId: 'admin', providerName: 'Dr Admin',
      reportFormatKey: 'soap_note', reportFormatLabel: 'SOAP note', generatedText: STORED_TEXT, status: 'success',
    }],
  ]);
  ui = await secured.openPage();
});
after(async () => {
  await ui?.close();
  await secured?.stop();
  await ai?.close();
});

async function login() {
  await page().evaluate(() => {
    localStorage.clear();
    localStorage.setItem('tarn_active_patient_clinic_v1_c1', 'p1');
  });
  await reboot(page(), ui.baseUrl);
  const r = await submitLogin(page(), 'admin@review.test', PW);
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  assert.equal(r.modal, null, JSON.stringify(r.modal));
}

// Polls `check` until it holds or the time is up; the caller's assertions then say what is wrong.
async function waitUntil(check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end && !(await check())) await sleep(25);
}

const reports = async () => (await listDocs(secured.host, PROJECT, 'reports')).map((d) => ({ id: d.id, ...(d.data ?? d) }));
const revisionsOf = async (reportId) => (await listDocs(secured.host, PROJECT, 'report_revisions')).map((d) => d.data ?? d)
  .filter((r) => r.reportId === reportId);
const usage = async () => (await getDoc(secured.host, PROJECT, 'clinic_api_usage/c1'))?.reportCount ?? 0;

// Save → SOAP note with the answer held back until `release()`; resolves once the request is out.
async function startHeldGeneration(content) {
  let release;
  ai.next({ ...success({ content }), gate: new Promise((r) => { release = r; }) });
  const sent = ai.requests.length;
  await fillPanes(page(), { original: 'My head hurts.', medical: 'Cephalgia.' });
  assert.equal((await pressSave(page())).title, 'Select report type');
  await pressModalButton(page(), 'SOAP note');
  await page().waitForFunction(() => document.getElementById('statusText').textContent === 'Generating report with AI…');
  await waitUntil(() => ai.requests.length > sent);
  assert.equal(ai.requests.length, sent + 1, 'the request reached the service');
  return release;
}

// Save → SOAP note, answered at once; resolves with the export dialog.
async function generate(content) {
  ai.next(success({ content, usage: { prompt_tokens: 7, completion_tokens: 3, total_tokens: 10 } }));
  await fillPanes(page(), { original: 'My head hurts.', medical: 'Cephalgia.' });
  assert.equal((await pressSave(page())).title, 'Select report type');
  return answer(page(), 'SOAP note');
}

const viewer = () => page().evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    shown: !$('reportViewScreen').classList.contains('hidden'),
    title: $('reportViewTitle').textContent,
    back: $('reportViewBackBtn').textContent,
    unsaved: !$('reportViewUnsaved').classList.contains('hidden'),
    exportButtons: $('reportViewExport').classList.contains('hidden')
      ? [] : [...$('reportViewExport').querySelectorAll('button')].map((b) => b.textContent),
  };
});

// Presses one of the review's file buttons: { name, bytes, dialog } of the download and its confirmation.
async function exportFromReview(kind) {
  const [download] = await Promise.all([page().waitForEvent('download'), page().click(`#reportViewExport button[data-export="${kind}"]`)]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()), dialog: await readModal(page()) };
}

async function typeAtEnd(text) {
  await page().click('#reportViewBody > :last-child');
  await page().keyboard.press('End');
  await page().keyboard.type(text);
}

test('Cancel ends the generation: nothing stored, the dashboard back as it was, Save usable again', async () => {
  await login();
  const before = { reports: (await reports()).length, usage: await usage(), view: await saveView(page()) };
  assert.equal(await isShown(page(), 'cancelGenerationBtn'), false, 'no Cancel before a generation');

  const release = await startHeldGeneration('PLAN\nCancelled findings.');
  assert.equal(await isShown(page(), 'cancelGenerationBtn'), true);
  assert.equal(await textOf(page(), 'patientHoldNote'), 'A report for Jane Doe is being generated.');
  await page().click('#cancelGenerationBtn');
  await waitForSaveIdle(page());
  const v = await saveView(page());
  assert.deepEqual([v.status, v.dot, v.saveDisabled, v.barShown], [before.view.status || 'Ready', before.view.dot, false, false]);
  assert.equal(await isShown(page(), 'cancelGenerationBtn'), false);
  assert.equal(await isShown(page(), 'patientHoldNote'), false, 'the patient is free again');

  // The held answer arrives after the cancel: it is stored nowhere and shown nowhere.
  release();
  await sleep(500);
  assert.equal(await isModalOpen(page()), false);
  assert.equal((await reports()).length, before.reports);
  // Chromium may keep the connection of a request abandoned before its answer began, so the
  // service can still relay the late answer: then the AI service's work is counted, once.
  const afterCancel = await usage();
  assert.ok([before.usage, before.usage + 1].includes(afterCancel), `usage ${afterCancel}`);

  // The next Save runs as usual and stores its own report only.
  const exp = await generate('PLAN\nAfter the cancel.');
  assert.equal(exp.title, 'Export report');
  await pressModalButton(page(), 'Cancel');
  await waitForSaveIdle(page());
  const all = await reports();
  assert.equal(all.length, before.reports + 1);
  assert.deepEqual(all.filter((r) => /findings|cancel/i.test(r.generatedText)).map((r) => r.generatedText), ['PLAN\nAfter the cancel.']);
  assert.equal(await usage(), afterCancel + 1);
});

test('Review… opens the stored report for editing; the file and the store hold the reviewed text', async () => {
  await login();
  const ai0 = 'SUBJECTIVE\nHeadache for three days.\nPLAN\nRest.';
  const exp = await generate(ai0);
  assert.deepEqual([exp.title, exp.buttons], ['Export report', [
    { label: 'Review…', primary: false }, { label: 'Text (.txt)', primary: true }, { label: 'PDF (.pdf)', primary: false },
    { label: 'Word (.doc)', primary: false }, { label: 'Cancel', primary: false },
  ]]);
  const report = (await reports()).find((r) => r.generatedText === ai0);
  assert.ok(report, 'stored before the review');
  await pressModalButton(page(), 'Review…');
  await page().waitForFunction(() => !document.getElementById('reportViewScreen').classList.contains('hidden'));
  assert.deepEqual(await viewer(), {
    shown: true, title: 'SOAP note', back: '← Back to dashboard', unsaved: false, exportButtons: ['Text (.txt)', 'PDF (.pdf)', 'Word (.doc)'],
  });
  assert.equal(await page().evaluate(() => document.getElementById('reportViewBody').isContentEditable), true);
  assert.equal(await page().evaluate(() => document.getElementById('saveBtn').disabled), false, 'the Save flow has let the dashboard go');

  await typeAtEnd(' Fluids.');
  assert.equal((await viewer()).unsaved, true, 'the edit is marked');
  const reviewed = `${ai0} Fluids.`;
  const file = await exportFromReview('pdf');
  assert.equal(file.name, `transcript_${today()}_Jane_Doe_soap_note.pdf`);
  assert.deepEqual([file.dialog.title, file.dialog.message], ['Saved', `Report saved as ${file.name}`]);
  await pressModalButton(page());
  const lines = pdfLines(file.bytes)[0].map((l) => l.text);
  assert.deepEqual(lines.slice(0, 2), ['SOAP note', 'Patient: Jane Doe']);
  assert.deepEqual(lines.slice(3), reviewed.split('\n'));

  // Stored as a viewer save stores it: the AI's text kept as the first revision.
  assert.equal((await getDoc(secured.host, PROJECT, `reports/${report.id}`)).generatedText, reviewed);
  let revs = await revisionsOf(report.id);
  assert.deepEqual(revs.map((r) => [r.aiOriginal, r.replacedText]), [[true, ai0]]);
  assert.equal((await viewer()).unsaved, false, 'nothing unsaved after the export');
  assert.match(await textOf(page(), 'reportViewMeta'), / · edited /);

  // Another file of the same review: nothing new to store, the same reviewed text.
  const text = await exportFromReview('txt');
  assert.equal(text.bytes.toString('utf8'), reviewed);
  assert.equal(text.dialog.title, 'Saved');
  await pressModalButton(page());
  revs = await revisionsOf(report.id);
  assert.equal(revs.length, 1);

  // Back, with nothing unsaved, goes straight to the dashboard.
  await page().click('#reportViewBackBtn');
  await page().waitForFunction(() => !document.getElementById('dashboardScreen').classList.contains('hidden'));
  assert.equal(await isModalOpen(page()), false);
});

test('a report the store refused is offered no review: the file choices stay', async () => {
  await login();
  // Over what one stored document can hold.
  const exp = await generate(`LONG REPORT\n${'word '.repeat(300000)}`);
  assert.equal(exp.title, 'Cloud save failed');
  const choices = await answer(page(), 'OK');
  assert.deepEqual(choices.buttons.map((b) => b.label), ['Text (.txt)', 'PDF (.pdf)', 'Word (.doc)', 'Cancel']);
  await pressModalButton(page(), 'Cancel');
  await waitForSaveIdle(page());
});

// Opens the stored report from the Patients screen's Reports tab and types an edit.
async function openEdited() {
  await page().click('#patientsBtn');
  await page().click('#patientTabReports');
  await page().waitForSelector('#reportsList .record-row[data-id="old1"]');
  await page().click('#reportsList .record-row[data-id="old1"] button[data-action="view"]');
  await page().waitForFunction(() => !document.getElementById('reportViewScreen').classList.contains('hidden')
    && document.getElementById('reportViewBody').textContent.includes('A stored note.'));
  assert.equal((await viewer()).unsaved, false);
  await typeAtEnd(' today');
  assert.equal((await viewer()).unsaved, true);
}

const screenShown = () => page().evaluate(() => {
  if (!document.getElementById('authScreen').classList.contains('hidden')) return 'login';
  return ['dashboardScreen', 'patientsScreen', 'reportViewScreen', 'settingsScreen']
    .find((id) => !document.getElementById(id).classList.contains('hidden'));
});

test('unsaved edits ask "Discard changes?" before Back, another screen or a logout', async () => {
  const leaves = [
    ['Back', () => page().click('#reportViewBackBtn'), 'patientsScreen'],
    ['Patients', () => page().click('#patientsBtn'), 'patientsScreen'],
    ['Settings', () => page().click('#settingsBtn'), 'settingsScreen'],
    ['Logout', () => page().click('#logoutBtn'), 'login'],
  ];
  for (const [name, leave, where] of leaves) {
    await login();
    await openEdited();

    // Keep editing: the viewer stays with the edit.
    await leave();
    const q = await readModal(page());
    assert.deepEqual([q.icon, q.title, q.message, q.buttons], ['⚠', 'Discard changes?', 'This report has edits that are not saved. Discard them?',
      [{ label: 'Keep editing', primary: true }, { label: 'Discard changes', primary: false }]], name);
    await pressModalButton(page(), 'Keep editing');
    await page().waitForFunction(() => document.getElementById('modalOverlay').classList.contains('hidden'));
    assert.equal(await screenShown(), 'reportViewScreen', name);
    assert.equal((await viewer()).unsaved, true, name);
    assert.match(await page().textContent('#reportViewBody'), /Rest today/, name);

    // Discard: the move goes ahead and nothing is stored.
    await leave();
    assert.equal((await readModal(page())).title, 'Discard changes?', name);
    await pressModalButton(page(), 'Discard changes');
    if (name === 'Logout') {
      // Once the edits are let go, the usual confirmation follows.
      assert.equal((await readModal(page())).title, 'Confirm logout');
      await pressModalButton(page(), 'Logout');
    }
    await waitUntil(async () => (await screenShown()) === where);
    assert.equal(await screenShown(), where, name);
    assert.equal((await getDoc(secured.host, PROJECT, 'reports/old1')).generatedText, STORED_TEXT, name);
    assert.deepEqual(await revisionsOf('old1'), [], name);
  }
});

test('no question without unsaved edits: an edit taken back, or saved', async () => {
  await login();
  await openEdited();
  for (let i = 0; i < ' today'.length; i++) await page().keyboard.press('Backspace');
  assert.equal((await viewer()).unsaved, false, 'typing and taking it back is no edit');
  await page().click('#reportViewBackBtn');
  await page().waitForFunction(() => !document.getElementById('patientsScreen').classList.contains('hidden'));
  assert.equal(await isModalOpen(page()), false);
});

test('a review over unsaved edits of another report asks first, with both answers', async () => {
  for (const keep of [true, false]) {
    await login();
    const release = await startHeldGeneration(`PLAN\nReviewed ${keep ? 'kept' : 'discarded'}.`);
    await openEdited();
    release();
    const exp = await readModal(page(), { timeout: 20000 });
    assert.equal(exp.title, 'Export report');
    await pressModalButton(page(), 'Review…');
    assert.equal((await readModal(page())).title, 'Discard changes?');
    await pressModalButton(page(), keep ? 'Keep editing' : 'Discard changes');
    await page().waitForFunction(() => document.getElementById('modalOverlay').classList.contains('hidden'));
    if (keep) {
      assert.equal((await viewer()).title, 'SOAP note');
      assert.match(await page().textContent('#reportViewBody'), /A stored note\.[\s\S]*Rest today/);
      assert.equal((await viewer()).back, '← Back to patients');
      assert.equal((await viewer()).unsaved, true);
    } else {
      await page().waitForFunction(() => document.getElementById('reportViewBody').textContent.includes('Reviewed discarded.'));
      assert.deepEqual((await viewer()).exportButtons, ['Text (.txt)', 'PDF (.pdf)', 'Word (.doc)']);
      assert.equal((await viewer()).back, '← Back to dashboard');
      assert.equal((await viewer()).unsaved, false);
    }
    await waitForSaveIdle(page());
    assert.equal((await getDoc(secured.host, PROJECT, 'reports/old1')).generatedText, STORED_TEXT);
  }
});
