// The viewer's downloads and Print in Chromium, signed in the secured mode, with the bridge stub
// standing in for the shell: the "Saved" dialog offers "Open" and "Show in folder" (by the
// download's id) and shows the shell's refusal. Print builds a
// print-only view of the PDF's layout, hidden on screen, kept until the shell says the job is
// done; printed with the engine's own PDF printer it reads back as the exported PDF.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { readModal, pressModalButton } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { layoutDifferences, pdfPageCount } from '../support/pdf-check.mjs';

const PROJECT = 'demo-saved-files';
const PW = 'pw-saved-1';
const REPORT_TEXT = [
  'SUBJECTIVE',
  'Chief Complaint: headache for three days, worse in the evening, without photophobia, nausea or any change of vision reported by the patient.',
  '',
  ...Array.from({ length: 70 }, (_, i) => `Line ${i + 1}: observation ${i + 1} noted during the visit.`),
  '',
  'PLAN',
  '- Rest',
].join('\n');

let secured;
let ui;
const page = () => ui.page;

// The shell's answers: one file opens, the other's folder is refused as the shell would.
const HANDLERS = {
  open_download: '() => null',
  show_download_in_folder: `() => { throw new Error('The file /home/u/Downloads/x.pdf is no longer there; it was moved or deleted.'); }`,
};

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await secured.seed([
    ['users/doc', { email: 'doc@test.example', passwordHash: await fastHash(PW), clinicId: 'c1', role: 'Doctor', name: 'Dr doc' }],
    ['patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 2 }],
    ['reports/rep1', {
      clinicId: 'c1', patientId: 'p1', patientName: 'Jane Doe', createdAtMs: Date.now() - 60_000, createdByUserId: 'doc',
      providerName: 'Dr doc', reportFormatKey: 'soap_note', reportFormatLabel: 'SOAP Note', model: 'gpt-4o-mini',
      generatedText: REPORT_TEXT, status: 'success',
    }],
  ]);
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

async function openViewer(bridge) {
  await ui?.close();
  ui = await secured.openPage({ bridge });
  await page().evaluate(() => { localStorage.clear(); localStorage.setItem('tarn_active_patient_clinic_v1_c1', 'p1'); });
  await reboot(page(), ui.baseUrl);
  const r = await submitLogin(page(), 'doc@test.example', PW);
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  await page().click('#patientsBtn');
  await page().click('#patientTabReports');
  await page().click('#reportsList .record-row button[data-action="view"]');
  await page().waitForFunction(() => !document.getElementById('reportViewScreen').classList.contains('hidden'));
}

async function downloadPdf() {
  await page().click('#reportViewDownloadBtn');
  const [download] = await Promise.all([page().waitForEvent('download'), pressModalButton(page(), 'PDF (.pdf)')]);
  await page().waitForFunction(() => document.getElementById('modalTitle').textContent === 'Saved');
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()), dialog: await readModal(page()) };
}

const buttons = () => page().evaluate(() => [...document.querySelectorAll('#modalBtns button')].map((b) => b.textContent));

test('in the shell the Saved dialog opens the file or its folder by the download id, and shows a refusal', async () => {
  await openViewer({ handlers: HANDLERS });
  const first = await downloadPdf();
  assert.match(first.name, /^report_\d{4}-\d{2}-\d{2}_Jane_Doe_soap_note\.pdf$/);
  assert.equal(first.dialog.message, `Report saved as ${first.name}`);
  assert.deepEqual(await buttons(), ['Open', 'Show in folder', 'OK']);
  await pressModalButton(page(), 'Open');
  await page().waitForFunction(() => document.getElementById('modalOverlay').classList.contains('hidden'));

  await downloadPdf();
  await pressModalButton(page(), 'Show in folder');
  await page().waitForFunction(() => document.getElementById('modalTitle').textContent === 'Could not show the folder');
  assert.equal((await readModal(page())).message, 'The file /home/u/Downloads/x.pdf is no longer there; it was moved or deleted.');
  await pressModalButton(page(), 'OK');

  const calls = (await ui.stub.calls()).filter((c) => c.name.includes('download'));
  assert.deepEqual(calls, [{ name: 'open_download', args: { id: '1' } }, { name: 'show_download_in_folder', args: { id: '2' } }]);
});

test('Print: a print-only view of the PDF layout, printed as the PDF reads, removed when the shell is done', async () => {
  await openViewer({ handlers: HANDLERS });
  const exported = await downloadPdf();
  await pressModalButton(page(), 'OK');

  // The shell's print request stands in for the engine's own (headless Chromium would hold it).
  await page().evaluate(() => { window.__prints = 0; window.print = () => { window.__prints += 1; }; });
  await page().click('#reportViewPrintBtn');
  await page().waitForFunction(() => window.__prints === 1);
  assert.equal(await page().evaluate(() => !!document.getElementById('reportPrintView')), true, 'kept while the shell prints');
  assert.equal(await page().evaluate(() => getComputedStyle(document.getElementById('reportPrintView')).display), 'none', 'never on screen');
  assert.equal(await page().evaluate(() => document.getElementById('reportViewPrintBtn').disabled), true, 'one print at a time');

  // The engine's PDF printer stands in for the shell's printer.
  const printed = await page().pdf({ preferCSSPageSize: true });
  assert.equal(pdfPageCount(printed), pdfPageCount(exported.bytes));
  assert.ok(pdfPageCount(printed) >= 2);
  // The time of day in the header is the moment of each (seconds apart).
  const generated = (t) => t.replace(/^Generated: .*/, 'Generated: …');
  assert.deepEqual(layoutDifferences(printed, exported.bytes, { normalize: generated }), []);

  await page().evaluate(() => window.__bridgeStub.emit('print-finished', { state: 'printed', error: '' }));
  await page().waitForFunction(() => !document.getElementById('reportPrintView') && !document.getElementById('reportViewPrintBtn').disabled);
  assert.equal(await page().evaluate(() => document.body.classList.contains('printing-report')), false);

  // A failed job is said.
  await page().click('#reportViewPrintBtn');
  await page().waitForFunction(() => window.__prints === 2);
  await page().evaluate(() => window.__bridgeStub.emit('print-finished', { state: 'failed', error: 'The printer is offline.' }));
  await page().waitForFunction(() => document.getElementById('modalTitle').textContent === 'Print failed');
  assert.equal((await readModal(page())).message, 'The printer is offline.');
  await pressModalButton(page(), 'OK');
  assert.equal(await page().evaluate(() => !!document.getElementById('reportPrintView')), false);
});
