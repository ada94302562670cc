// A streamed report in Chromium, signed in the secured mode with streaming on: the report shows in
// a read-only pane as the AI service writes it (relayed by the clinic access service from a
// loopback double speaking server-sent events), Cancel ends it mid-stream, a stream that breaks
// off stores nothing, and a complete one is stored as it was streamed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { readModal, pressModalButton, isModalOpen, isShown } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { getDoc, listDocs } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { startOpenAiDouble, streamed } from '../support/openai-double.mjs';
import { fillPanes, pressSave, saveView, waitForSaveIdle } from './support/save-flow-page.mjs';

const PROJECT = 'demo-report-stream';
const PW = 'pw-stream-1';
const BROKEN = 'The AI service stopped before the report was complete. Nothing was stored; try Save again.';
let ai;
let secured;
let ui;
const page = () => ui.page;

before(async () => {
  ai = await startOpenAiDouble();
  secured = await startSecuredPage({ projectId: PROJECT, openaiBaseUrl: ai.url });
  await secured.seed([
    ['users/doc', { email: 'doc@stream.test', passwordHash: await fastHash(PW), clinicId: 'c1', role: 'Doctor', name: 'Dr Stream' }],
    ['clinics/c1', { name: 'Clinic One' }],
    ['clinic_secrets/c1', { openaiApiKey: 'sk-proj-STREAMKEY0123456789abcdWXYZ' }],
    ['patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 }],
    ['report_prompts/c1_soap_note', {
      clinicId: 'c1', key: 'soap_note', label: 'SOAP note', formatTemplateText: 'SUBJECTIVE\nPLAN', extraInstructions: '', enabled: true, version: 1,
    }],
  ]);
  ui = await secured.openPage({ config: { page: { OPENAI_STREAM: 'on', REPORT_FLOW_DEBUG: 'off' } } });
  await page().evaluate(() => {
    localStorage.clear();
    localStorage.setItem('tarn_active_patient_clinic_v1_c1', 'p1');
  });
  await reboot(page(), ui.baseUrl);
  const r = await submitLogin(page(), 'doc@stream.test', PW);
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  assert.equal(r.modal, null, JSON.stringify(r.modal));
});
after(async () => {
  await ui?.close();
  await secured?.stop();
  await ai?.close();
});

const reports = async () => (await listDocs(secured.host, PROJECT, 'reports')).map((d) => ({ id: d.id, ...(d.data ?? d) }));
const usage = async () => (await getDoc(secured.host, PROJECT, 'clinic_api_usage/c1')) || {};
const pane = () => page().evaluate(() => ({
  shown: !document.getElementById('reportStreamCard').classList.contains('hidden'),
  text: document.getElementById('reportStreamText').value,
  readOnly: document.getElementById('reportStreamText').readOnly,
  words: document.getElementById('reportStreamWords').textContent,
}));

async function waitUntil(check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end && !(await check())) await sleep(25);
}

// Save → SOAP note with `answer` queued; resolves once the request has reached the double.
async function startGeneration(answer) {
  ai.next(answer);
  const sent = ai.requests.length;
  await fillPanes(page(), { original: 'My chest hurts.', medical: 'Thoracic pain.' });
  assert.equal((await pressSave(page())).title, 'Select report type');
  await pressModalButton(page(), 'SOAP note');
  await waitUntil(() => ai.requests.length > sent);
  assert.equal(ai.requests.length, sent + 1);
  return ai.requests.at(-1);
}

const held = () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  return { gate, release };
};

test('the report streams into a read-only pane with its word count, and is stored as streamed', async () => {
  const hold = held();
  const pieces = ['SUBJECTIVE\n', 'Chest pain since ', 'this morning.\n', 'PLAN\n', 'ECG today.'];
  const sent = await startGeneration(streamed({ pieces, usage: { prompt_tokens: 400, completion_tokens: 12, total_tokens: 412 }, holdAfter: { pieces: 3, gate: hold.gate } }));
  assert.equal(sent.body.stream, true, 'the page asked for a stream');

  await page().waitForFunction(() => document.getElementById('reportStreamText').value.endsWith('this morning.\n'));
  assert.deepEqual(await pane(), { shown: true, text: 'SUBJECTIVE\nChest pain since this morning.\n', readOnly: true, words: '6 words' });
  assert.equal((await saveView(page())).status, 'Generating report with AI…');
  assert.equal(await isShown(page(), 'cancelGenerationBtn'), true);

  const before = { reports: (await reports()).length, usage: await usage() };
  hold.release();
  const exp = await readModal(page(), { timeout: 20000 });
  assert.equal(exp.title, 'Export report');
  assert.equal((await pane()).shown, false, 'the pane goes with the generation');
  const all = await reports();
  assert.equal(all.length, before.reports + 1);
  const stored = all.find((r) => r.generatedText.startsWith('SUBJECTIVE\nChest pain'));
  assert.equal(stored.generatedText, pieces.join(''), 'the stored report is the streamed text');
  assert.deepEqual([stored.promptTokens, stored.completionTokens, stored.totalTokens], [400, 12, 412]);
  const after = await usage();
  assert.equal(after.totalTokens - (before.usage.totalTokens ?? 0), 412, 'the service counted the usage of the stream');
  await pressModalButton(page(), 'Cancel');
  await waitForSaveIdle(page());
});

test('Cancel mid-stream ends the request: the AI service sees the connection closed, nothing is stored', async () => {
  const hold = held();
  const before = { reports: (await reports()).length, view: await saveView(page()) };
  const sent = await startGeneration(streamed({ pieces: ['SUBJECTIVE\n', 'Cancelled words.'], holdAfter: { pieces: 1, gate: hold.gate } }));
  await page().waitForFunction(() => document.getElementById('reportStreamWords').textContent === '1 word');
  await page().click('#cancelGenerationBtn');
  await waitForSaveIdle(page());
  await waitUntil(() => sent.closedEarly);
  assert.equal(sent.closedEarly, true, 'the stream to the double was closed');
  hold.release();
  await sleep(300);
  const v = await saveView(page());
  assert.deepEqual([v.status, v.saveDisabled, v.barShown], [before.view.status || 'Ready', false, false]);
  assert.equal((await pane()).shown, false);
  assert.equal(await isModalOpen(page()), false);
  assert.equal((await reports()).length, before.reports);
});

test('a stream that breaks off is an error and stores nothing', async () => {
  const cases = [
    ['the connection drops', streamed({ pieces: ['SUBJECTIVE\n', 'Dropped'], dropAfter: 1 }), BROKEN],
    ['no finish and no [DONE]', streamed({ pieces: ['SUBJECTIVE\n', 'Unfinished'], finish: null, done: false }), BROKEN],
    ['a chunk that is not JSON', streamed({ pieces: ['SUBJECTIVE\n', 'Garbled'], malformedAfter: 1 }), 'The AI service sent a part of the report that could not be read.'],
  ];
  for (const [name, answer, message] of cases) {
    const before = (await reports()).length;
    await startGeneration(answer);
    const m = await readModal(page(), { timeout: 20000 });
    assert.deepEqual([m.title, m.message], ['Report generation failed', message], name);
    await pressModalButton(page());
    await waitForSaveIdle(page());
    assert.equal((await pane()).shown, false, name);
    assert.equal((await reports()).length, before, `${name}: nothing stored`);
  }
});
