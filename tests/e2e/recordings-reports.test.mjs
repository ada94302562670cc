// A patient's recordings and reports in the built shell: a visit recorded by the reference speech
// backend from a private PulseAudio server plays from the Recordings tab (streamed by the shell);
// a report saved through the loopback OpenAI double opens in the viewer, is edited, saved,
// reopened, downloaded as a PDF and read back, and its History shows the AI's text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { putDoc, getDoc, listDocs } from '../support/firestore-emulator.mjs';
import { SCREENSHOTS, visible } from '../support/app-fixture.mjs';
import { startReferenceApp, waitUntilReady, choosePatient } from '../support/reference-app.mjs';
import { startOpenAiDouble, success } from '../support/openai-double.mjs';
import { pdfText, waitForWrittenPdf } from '../support/pdf-check.mjs';
import { pollUntil } from '../support/process-output.mjs';
import { demoReportFormatDocs } from '../../scripts/lib/demo-report-formats.mjs';

const projectId = `demo-e2e-rec-reports-${process.pid}`;
const KEY = 'sk-proj-e2eKEY0123456789abcdQRST';
const REPORT = ['SUBJECTIVE', 'Headache for three days.', '', 'PLAN', '- Rest', '- Fluids'].join('\n');

let ctx;
let ai;
let home;
let shell;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const modal = async () => {
  await shell.waitFor(visible('modalOverlay'), { timeoutMs: 30_000 });
  return shell.evaluate(`({ title: document.getElementById('modalTitle').textContent, message: document.getElementById('modalMsg').textContent })`);
};
const press = async (label) => {
  await shell.waitFor(visible('modalOverlay'), { timeoutMs: 30_000 });
  await shell.evaluate(`[...document.querySelectorAll('#modalBtns button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
  await shell.waitFor(`document.getElementById('modalOverlay').classList.contains('hidden') || document.getElementById('modalTitle').textContent !== ''`);
};
async function expectModal(title, label = 'OK') {
  await shell.waitFor(`!document.getElementById('modalOverlay').classList.contains('hidden') && document.getElementById('modalTitle').textContent === ${JSON.stringify(title)}`, { timeoutMs: 30_000 })
    .catch(async (e) => { throw new Error(`${e.message}; shown: ${JSON.stringify(await modal())}`); });
  await press(label);
}
const rowCount = (list) => `document.querySelectorAll('#${list} .record-row').length`;
// Waits, and on a time-out says what the page shows.
const waitShowing = (expr, opts) => shell.waitFor(expr, opts).catch(async (e) => {
  const seen = await shell.evaluate(`JSON.stringify({ status: document.getElementById('statusText').textContent,
    modal: document.getElementById('modalOverlay').classList.contains('hidden') ? null : document.getElementById('modalTitle').textContent + ': ' + document.getElementById('modalMsg').textContent,
    reports: document.getElementById('reportsList').textContent.slice(0, 200),
    recordings: document.getElementById('recordingsList').textContent.slice(0, 200),
    tab: document.querySelector('#patientsScreen .tab.active')?.id, patient: document.getElementById('patientName').value })`);
  throw new Error(`${e.message}; the page shows ${seen}`);
});

// Clicks near the right end of the element the selector finds, putting the caret at its end.
async function clickEndOf(selector) {
  const box = await shell.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.right - 4, y: r.top + r.height / 2 }; })()`);
  await shell.click(box.x, box.y);
}

async function screenshotsInBothThemes(name) {
  for (const theme of ['dark', 'light']) {
    await shell.evaluate(`document.body.dataset.theme = ${JSON.stringify(theme)}`);
    await sleep(150);
    await shell.screenshot(join(SCREENSHOTS, `${name}-${theme}.png`));
  }
}

before(async () => {
  ai = await startOpenAiDouble();
  home = mkdtempSync(join(tmpdir(), 'orvane-home-'));
  ctx = await startReferenceApp({
    projectId,
    patients: [{ id: 'pat-7', name: 'Mara Quinn' }],
    engineScript: '#!/bin/sh\necho "She has had a headache for three days."\n',
    secured: { openaiBaseUrl: ai.url },
    env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') },
  });
  shell = ctx.app.shell;
  const h = ctx.app.emulator.host;
  for (const [id, fields] of demoReportFormatDocs(Date.now())) await putDoc(h, projectId, `report_prompts/${id}`, fields);
  await putDoc(h, projectId, `clinic_secrets/${ctx.app.admin.clinicId}`, { openaiApiKey: KEY });
});

after(async () => {
  await ctx?.close();
  await ai?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('a recorded visit is at the top of the Recordings tab and plays, streamed by the shell', async () => {
  await ctx.app.login();
  await waitUntilReady(shell);
  await choosePatient(shell, 'pat-7', 'Mara Quinn');
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('recordBtn').textContent.includes('Stop Recording')`);
  await shell.waitFor(`document.getElementById('recordingDuration').textContent === '00:03'`, { timeoutMs: 15_000 });
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('originalText').value.includes('headache')`, { timeoutMs: 30_000 });
  const docs = await pollUntil(() => listDocs(ctx.app.emulator.host, projectId, 'recordings'), { done: (d) => d.length > 0 });
  assert.equal(docs.length, 1);

  await shell.clickElement('patientsBtn');
  await shell.waitFor(visible('patientsScreen'));
  await shell.evaluate(`document.getElementById('patientTabRecordings').click()`);
  await waitShowing(`${rowCount('recordingsList')} === 1`);
  const row = await shell.evaluate(`(() => { const r = document.querySelector('#recordingsList .record-row');
    return { id: r.dataset.id, title: r.querySelector('.record-row-title').textContent, meta: r.querySelector('.record-row-meta').textContent }; })()`);
  assert.equal(row.id, docs[0].id);
  assert.equal(row.title, docs[0].data.mixedFileName);
  assert.match(row.meta, / · 00:0[2-4]$/);

  await shell.evaluate(`document.querySelector('#recordingsList .record-row button').click()`);
  await shell.waitFor(`document.getElementById('statusText').textContent === 'Ready'`, { timeoutMs: 15_000 });
  const played = await shell.evaluate(`(async () => {
    const a = document.getElementById('recordingsPlayer');
    await a.play().catch(() => {});
    const t0 = a.currentTime;
    await new Promise((r) => setTimeout(r, 800));
    const t1 = a.currentTime;
    // Seeking asks the shell for a byte range.
    a.currentTime = 2;
    await new Promise((r) => a.addEventListener('seeked', r, { once: true }));
    return { src: a.getAttribute('src'), underRow: a.previousElementSibling.dataset.id, t0, t1, afterSeek: a.currentTime,
      duration: a.duration, error: a.error && a.error.message, hidden: a.classList.contains('hidden') };
  })()`);
  assert.equal(played.error, null);
  assert.equal(played.hidden, false);
  assert.equal(played.underRow, row.id);
  assert.ok(played.t1 > played.t0, JSON.stringify(played));
  assert.ok(played.duration >= 2, JSON.stringify(played));
  assert.ok(played.afterSeek >= 2, JSON.stringify(played));
  assert.equal(played.src, `/local-audio?path=${encodeURIComponent(docs[0].data.mixedPath)}`);
  await shell.evaluate(`document.getElementById('recordingsPlayer').pause()`);

  // Its Transcript, beside Play: a click on a turn plays from there through the same stream.
  const turns = [
    { start: 0, end: 1.5, speaker: 'clinician', original: 'How long has it hurt?' },
    { start: 1.5, end: 3, speaker: 'patient', original: 'Three days.' },
  ];
  await putDoc(ctx.app.emulator.host, projectId, `recording_transcripts/${row.id}`, {
    clinicId: docs[0].data.clinicId, patientId: docs[0].data.patientId, recordingId: row.id, part: 0, partCount: 1, createdAtMs: 1, segments: turns,
  });
  await shell.evaluate(`document.querySelector('#recordingsList .record-row button[data-action="transcript"]').click()`);
  await waitShowing(`document.querySelectorAll('#transcriptLines .transcript-line').length === 2`, { timeoutMs: 15_000 });
  assert.deepEqual(await shell.evaluate(`[...document.querySelectorAll('#transcriptLines .transcript-line')].map((l) => l.textContent)`),
    ['00:00Clinician:How long has it hurt?', '00:01Patient:Three days.']);
  await shell.evaluate(`document.getElementById('recordingsPlayer').currentTime = 0`);
  await shell.evaluate(`document.querySelectorAll('#transcriptLines .transcript-line')[1].click()`);
  await shell.waitFor(`document.getElementById('recordingsPlayer').currentTime >= 1.5`, { timeoutMs: 15_000 });
  assert.equal(await shell.evaluate(`document.getElementById('recordingsPlayer').getAttribute('src')`), played.src);
  await shell.evaluate(`document.getElementById('recordingsPlayer').pause()`);

  // A folder is refused with its reason, and so is anything outside the recordings folders.
  const ask = (path) => shell.evaluate(`new Promise((ok) => {
    const x = new XMLHttpRequest();
    x.open('GET', '/local-audio?path=' + encodeURIComponent(${JSON.stringify(path)}));
    x.onload = () => ok({ type: x.getResponseHeader('content-type'), text: x.responseText });
    x.send();
  })`);
  const folder = dirname(docs[0].data.mixedPath);
  assert.deepEqual(await ask(folder), { type: 'text/plain', text: `Not a file: ${folder}` });
  assert.deepEqual(await ask(join(home, '.config')), { type: 'text/plain', text: `Not a recording of this app: ${join(home, '.config')}` });
  await screenshotsInBothThemes('patient-recordings');
});

test('a saved report opens in the viewer, is edited, saved, reopened, downloaded as PDF; History keeps the AI text', async () => {
  await shell.clickElement('backFromPatientsBtn');
  ai.next(success({ content: REPORT, usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 } }));
  await shell.clickElement('saveBtn');
  await press('SOAP note');
  await shell.waitFor(`document.getElementById('modalTitle').textContent === 'Export report'`, { timeoutMs: 30_000 });
  await press('Cancel');

  await shell.clickElement('patientsBtn');
  await shell.waitFor(visible('patientsScreen'));
  await shell.evaluate(`document.getElementById('patientTabReports').click()`);
  await waitShowing(`${rowCount('reportsList')} === 1`);
  await screenshotsInBothThemes('patient-reports');
  const [{ id }] = await listDocs(ctx.app.emulator.host, projectId, 'reports');
  const open = async () => {
    await shell.evaluate(`document.querySelector('#reportsList .record-row button[data-action="view"]').click()`);
    await shell.waitFor(visible('reportViewScreen'));
    // The document is drawn by the page's own task; a read right after the screen shows may precede it.
    await shell.waitFor(`document.getElementById('reportViewBody').innerText.trim() !== ''`, { timeoutMs: 10_000 });
    return shell.evaluate(`({ meta: document.getElementById('reportViewMeta').textContent, text: document.getElementById('reportViewBody').innerText })`);
  };
  let v = await open();
  assert.doesNotMatch(v.meta, /edited/);
  assert.match(v.meta, / · by Dr Ada Stone$/);

  // Edit a heading and a line through the keyboard.
  await clickEndOf('#reportViewBody h2');
  await shell.type(' NOTES');
  await clickEndOf('#reportViewBody li:last-of-type');
  await shell.type(' and sleep');
  await shell.clickElement('reportViewSaveBtn');
  await expectModal('Saved');
  const edited = REPORT.replace('SUBJECTIVE', 'SUBJECTIVE NOTES').replace('- Fluids', '- Fluids and sleep');
  assert.equal((await getDoc(ctx.app.emulator.host, projectId, `reports/${id}`)).generatedText, edited);

  await shell.clickElement('reportViewBackBtn');
  await shell.waitFor(`${rowCount('reportsList')} === 1`);
  v = await open();
  assert.match(v.meta, / · edited /);
  assert.match(v.text, /SUBJECTIVE NOTES/);
  assert.match(v.text, /Fluids and sleep/);
  await screenshotsInBothThemes('report-viewer');

  // PDF download, read back.
  await shell.clickElement('reportViewDownloadBtn');
  await press('PDF (.pdf)');
  await shell.waitFor(`document.getElementById('modalTitle').textContent === 'Saved'`, { timeoutMs: 30_000 });
  const [saved, folder] = (await modal()).message.split('\n');
  assert.equal(folder, `Folder: ${join(home, 'Downloads')}`);
  const name = saved.replace('Report saved as ', '');
  await press('OK');
  assert.match(name, /^report_\d{4}-\d{2}-\d{2}_Mara_Quinn_soap_note\.pdf$/);
  const file = join(home, 'Downloads', name);
  await waitForWrittenPdf(file);
  assert.ok(existsSync(file), `${file} in ${readdirSync(join(home, 'Downloads')).join(', ')}`);
  const text = pdfText(readFileSync(file));
  for (const line of ['SOAP note', 'Patient: Mara Quinn', 'SUBJECTIVE NOTES', '- Fluids and sleep']) assert.ok(text.includes(line), `${line} in ${text}`);

  // A second save: two revisions, the oldest the AI's text.
  await clickEndOf('#reportViewBody li:first-of-type');
  await shell.type(' at home');
  await shell.clickElement('reportViewSaveBtn');
  await expectModal('Saved');
  await shell.clickElement('reportViewHistoryBtn');
  await shell.waitFor(`${rowCount('reportViewHistoryList')} === 2`);
  const titles = await shell.evaluate(`[...document.querySelectorAll('#reportViewHistoryList .record-row-title')].map((t) => t.textContent)`);
  assert.deepEqual(titles, ['Edited version', 'AI original']);
  await shell.evaluate(`document.querySelector('#reportViewHistoryList .record-row:last-child button').click()`);
  await shell.waitFor(`!document.getElementById('reportViewBody').isContentEditable`);
  await screenshotsInBothThemes('report-viewer-history');
  const revs = (await listDocs(ctx.app.emulator.host, projectId, 'report_revisions')).map((d) => d.data);
  assert.equal(revs.find((r) => r.aiOriginal).replacedText, REPORT);
});
