// Edges of the patient's lists found in review: a Play overtaken by a list redraw, a WAV whose
// data header ends exactly where the first read ends, and a report whose stored time is beyond
// what a date can hold. Chromium, signed in the secured mode; the shell's audio stream is a route.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readModal, pressModalButton, isModalOpen, textOf } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';

const PROJECT = 'demo-record-list-edges';
const PW = 'pw-edges-1';
const T0 = Date.UTC(2026, 2, 9, 10, 0, 0);
const dir = mkdtempSync(join(tmpdir(), 'orvane-edges-'));
let secured;
let ui;

// A 16 kHz mono 16-bit WAV whose "data" header ends at byte `dataAt + 8`: a padding chunk before it.
function wav(seconds, dataAt = 36) {
  const samples = Math.round(16000 * seconds);
  const pad = dataAt - 36;
  const b = Buffer.alloc(dataAt + 8 + samples * 2);
  b.write('RIFF', 0); b.writeUInt32LE(b.length - 8, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  if (pad) { b.write('JUNK', 36); b.writeUInt32LE(pad - 8, 40); }
  b.write('data', dataAt); b.writeUInt32LE(samples * 2, dataAt + 4);
  for (let i = 0; i < samples; i++) b.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), dataAt + 8 + i * 2);
  return b;
}

const FILES = { edge: join(dir, 'edge.wav'), slow: join(dir, 'slow.wav') };
let releaseSlow = null;

// The shell's audio stream: a range answer of the first bytes, as the shell gives it.
async function serveAudio(route) {
  const path = new URL(route.request().url()).searchParams.get('path') || '';
  if (path === FILES.slow) await new Promise((r) => { releaseSlow = r; });
  const bytes = readFileSync(path);
  const range = /bytes=(\d+)-(\d+)?/.exec(route.request().headers().range || '');
  if (!range) return route.fulfill({ status: 200, contentType: 'audio/wav', body: bytes });
  const from = Number(range[1]);
  const to = Math.min(bytes.length - 1, range[2] === undefined ? bytes.length - 1 : Number(range[2]));
  return route.fulfill({
    status: 206, contentType: 'audio/wav', body: bytes.subarray(from, to + 1),
    headers: { 'content-range': `bytes ${from}-${to}/${bytes.length}`, 'accept-ranges': 'bytes' },
  });
}

before(async () => {
  writeFileSync(FILES.edge, wav(1, 4088));
  writeFileSync(FILES.slow, wav(1));
  secured = await startSecuredPage({ projectId: PROJECT });
  const rec = (id, path, createdAtMs) => [`recordings/${id}`, {
    clinicId: 'c1', patientId: 'p1', createdAtMs, durationSeconds: 1, mixedPath: path, mixedFileName: `${id}.wav`, source: 'system+mic',
  }];
  await secured.seed([
    [`users/doc`, { email: 'doc@test.example', passwordHash: await fastHash(PW), clinicId: 'c1', role: 'Clinic Admin', name: 'Dr doc' }],
    ['clinics/c1', { name: 'Clinic One' }],
    ['patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: T0, updatedAtMs: T0 }],
    rec('edge', FILES.edge, T0 + 2),
    rec('slow', FILES.slow, T0 + 1),
    ['reports/far', {
      clinicId: 'c1', patientId: 'p1', patientName: 'Jane Doe', createdAtMs: 8.64e15 + 1, reportFormatKey: 'soap',
      reportFormatLabel: 'SOAP', generatedText: 'SUBJECTIVE\nCough.', providerName: 'Dr doc',
    }],
  ]);
  const existing = `async (args) => args.paths.filter((p) => ${JSON.stringify(Object.values(FILES))}.includes(p))`;
  ui = await secured.openPage({ bridge: { handlers: { existing_paths: existing } } });
  await ui.page.route('**/local-audio?**', serveAudio);
  await ui.page.evaluate(() => { localStorage.clear(); localStorage.setItem('tarn_active_patient_clinic_v1_c1', 'p1'); });
  await reboot(ui.page, ui.baseUrl);
  const r = await submitLogin(ui.page, 'doc@test.example', PW);
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  await ui.page.click('#patientsBtn');
});
after(async () => {
  releaseSlow?.();
  await ui?.close();
  await secured?.stop();
});

const page = () => ui.page;

async function openRecordings() {
  await page().click('#patientTabRecordings');
  await page().waitForFunction(() => document.querySelectorAll('#recordingsList .record-row').length === 2);
}

test('a WAV whose data header ends exactly at the end of the first read plays', async () => {
  await openRecordings();
  await page().click('#recordingsList .record-row[data-id="edge"] button');
  await page().waitForFunction(() => document.getElementById('statusText').textContent === 'Ready'
    || !document.getElementById('modalOverlay').classList.contains('hidden'), null, { timeout: 30000 });
  if (await isModalOpen(page())) assert.fail(`Play failed: ${JSON.stringify(await readModal(page()))}`);
  assert.equal(await page().evaluate(() => document.getElementById('recordingsPlayer').classList.contains('hidden')), false);
});

test('a list redraw that overtakes a pending Play leaves the status line as it was', async () => {
  await openRecordings();
  const before = await textOf(page(), 'statusText');
  await page().click('#recordingsList .record-row[data-id="slow"] button');
  await page().waitForFunction(() => document.getElementById('statusText').textContent === 'Loading audio…');
  await openRecordings(); // the tab again: the list is loaded and drawn anew
  await page().waitForFunction(() => document.getElementById('statusText').textContent !== 'Loading audio…', null, { timeout: 10000 });
  releaseSlow();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await textOf(page(), 'statusText'), before);
  assert.equal(await page().evaluate(() => document.getElementById('recordingsPlayer').classList.contains('hidden')), true, 'the overtaken Play does not start');
});

test('Download of a report stored with a time beyond the date range names today and saves', async () => {
  await page().click('#patientTabReports');
  await page().waitForFunction(() => document.querySelectorAll('#reportsList .record-row').length === 1);
  const download = page().waitForEvent('download', { timeout: 20000 });
  await page().click('#reportsList .record-row[data-id="far"] button[data-action="download"]');
  await pressModalButton(page(), 'Text (.txt)');
  const today = await page().evaluate(() => new Date().toISOString().slice(0, 10));
  assert.equal((await download).suggestedFilename(), `report_${today}_Jane_Doe_soap.txt`);
  const m = await readModal(page());
  assert.equal(m.title, 'Saved');
  await pressModalButton(page(), 'OK');
});
