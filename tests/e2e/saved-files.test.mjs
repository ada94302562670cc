// Files you can find, in the built shell: a report downloaded from the viewer is confirmed with
// its name as written and its folder, and "Open" / "Show in folder" hand the file or its folder to
// the desktop's handler (here a recording `xdg-open` first on the shell's PATH, on a private X
// display, since the offscreen platform has no desktop services). The shell opens only files it
// wrote in this run, by their download id. Print lays the report out as its PDF does: printed to
// a PDF file (the test build's setting), it reads back with the same lines on the same pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { putDoc } from '../support/firestore-emulator.mjs';
import { startApp, visible, SCREENSHOTS } from '../support/app-fixture.mjs';
import { scenarioTranscribing } from '../scripted_backend/install.mjs';
import { layoutDifferences, pdfPageCount, pdfText, waitForWrittenPdf } from '../support/pdf-check.mjs';
import { pollUntil } from '../support/process-output.mjs';
import { startXDisplay } from '../support/x-display.mjs';

const projectId = `demo-e2e-saved-files-${process.pid}`;
// Long enough for three PDF pages, with a wrapped line and blank lines.
const REPORT = [
  'SUBJECTIVE',
  'Chief Complaint: headache for three days, worse in the evening, without photophobia, nausea or any change of vision reported by the patient.',
  '',
  ...Array.from({ length: 130 }, (_, i) => `Line ${i + 1}: observation ${i + 1} noted during the visit.`),
  '',
  'PLAN',
  'Follow-Up: in two weeks',
].join('\n');

let app;
let shell;
let home;
let xdisplay;
let record;
let noHandler;
let slowHandler;
let printed;

const downloads = () => join(home, 'Downloads');
const modal = async () => {
  await shell.waitFor(visible('modalOverlay'), { timeoutMs: 30_000 });
  return shell.evaluate(`({ title: document.getElementById('modalTitle').textContent, message: document.getElementById('modalMsg').textContent,
    buttons: [...document.querySelectorAll('#modalBtns button')].map((b) => b.textContent) })`);
};
const press = (label) => shell.evaluate(`[...document.querySelectorAll('#modalBtns button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
const waitForModal = (title) => shell.waitFor(`!document.getElementById('modalOverlay').classList.contains('hidden') && document.getElementById('modalTitle').textContent === ${JSON.stringify(title)}`, { timeoutMs: 30_000 });
const dialogClosed = () => shell.waitFor(`document.getElementById('modalOverlay').classList.contains('hidden')`);
// What the recording xdg-open was given, one call a line, once `count` calls have arrived (or the time limit).
const handlerCalls = async (count) => {
  const read = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
  return pollUntil(read, { done: (lines) => lines.length >= count, timeoutMs: 15_000 });
};

async function downloadPdfFromViewer() {
  await shell.clickElement('reportViewDownloadBtn');
  await waitForModal('Download report');
  await press('PDF (.pdf)');
  await waitForModal('Saved');
  return modal();
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'orvane-home-'));
  const bin = join(home, 'bin');
  mkdirSync(bin);
  record = join(home, 'xdg-open-calls.txt');
  printed = join(home, 'printed.pdf');
  // The desktop's handler, recording what it was asked to open; with the marker file it finds no
  // program, as xdg-open says so (exit code 3); with the other it first takes the seconds it names.
  noHandler = join(home, 'no-handler');
  slowHandler = join(home, 'slow-handler');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n[ -e '${slowHandler}' ] && sleep "$(cat '${slowHandler}')"\n[ -e '${noHandler}' ] && exit 3\nexit 0\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  xdisplay = await startXDisplay();
  app = await startApp({
    projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone',
    scenario: await scenarioTranscribing('Hello.', 'Hello.'),
    env: {
      HOME: home, XDG_CONFIG_HOME: join(home, '.config'), PATH: `${bin}:${process.env.PATH}`,
      QT_QPA_PLATFORM: 'xcb', DISPLAY: xdisplay.display, ORVANE_PRINT_TO_PDF: printed,
    },
  });
  shell = app.shell;
  const h = app.emulator.host;
  const { clinicId, adminUserId } = app.admin;
  await putDoc(h, projectId, 'patients/pat-1', { clinicId, name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  await putDoc(h, projectId, 'reports/rep-1', {
    clinicId, patientId: 'pat-1', patientName: 'Jane Doe', createdAtMs: Date.now() - 60_000, createdByUserId: adminUserId,
    providerName: 'Dr Ada Stone', reportFormatKey: 'soap_note', reportFormatLabel: 'SOAP note', model: 'gpt-4o-mini',
    generatedText: REPORT, status: 'success',
  });
});

after(async () => {
  await app?.close();
  await xdisplay?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the Saved dialog names the file as written and its folder; Open and Show in folder reach the desktop; Print matches the PDF', async () => {
  await app.login();
  await app.keepEvents('download-finished', '__finished');
  await shell.clickElement('patientPickerBtn');
  await shell.waitFor(`!!document.querySelector('#patientPickerList .picker-item[data-id="pat-1"]')`);
  await shell.evaluate(`document.querySelector('#patientPickerList .picker-item[data-id="pat-1"]').click()`);
  await shell.waitFor(`document.getElementById('patientName').value === 'Jane Doe'`);
  await shell.clickElement('patientsBtn');
  await shell.waitFor(visible('patientsScreen'));
  await shell.evaluate(`document.getElementById('patientTabReports').click()`);
  await shell.waitFor(`!!document.querySelector('#reportsList .record-row button[data-action="view"]')`, { timeoutMs: 30_000 });
  await shell.evaluate(`document.querySelector('#reportsList .record-row button[data-action="view"]').click()`);
  await shell.waitFor(visible('reportViewScreen'));

  // The first file: its own name; "Show in folder" opens the Downloads folder.
  let m = await downloadPdfFromViewer();
  const [, base] = /^Report saved as (report_\d{4}-\d{2}-\d{2}_Jane_Doe_soap_note)\.pdf\n/.exec(m.message) || [];
  assert.ok(base, m.message);
  assert.deepEqual(m, { title: 'Saved', message: `Report saved as ${base}.pdf\nFolder: ${downloads()}`, buttons: ['Open', 'Show in folder', 'OK'] });
  await shell.screenshot(join(SCREENSHOTS, 'saved-dialog.png'));
  await press('Show in folder');
  await dialogClosed();
  let calls = await handlerCalls(1);
  assert.deepEqual(calls.map((u) => fileURLToPath(u)), [downloads()]);
  const first = join(downloads(), `${base}.pdf`);
  await waitForWrittenPdf(first);

  // The second: renamed beside the first, and "Open" hands that file to the desktop.
  m = await downloadPdfFromViewer();
  assert.deepEqual(m, { title: 'Saved', message: `Report saved as ${base} (1).pdf\nFolder: ${downloads()}`, buttons: ['Open', 'Show in folder', 'OK'] });
  await press('Open');
  await dialogClosed();
  calls = await handlerCalls(2);
  assert.deepEqual(calls.map((u) => fileURLToPath(u)), [downloads(), join(downloads(), `${base} (1).pdf`)]);

  // Only files this run wrote, by their id: a forged id, a path, or a file since deleted are refused.
  const finished = await shell.evaluate('window.__finished');
  assert.deepEqual(finished.map((f) => [f.fileName, f.state]), [[`${base}.pdf`, 'completed'], [`${base} (1).pdf`, 'completed']]);
  unlinkSync(first);
  const refusal = (command, id) => shell.evaluate(`orvaneBridge.invoke(${JSON.stringify(command)}, { id: ${JSON.stringify(id)} }).then(() => 'done', (e) => String(e))`);
  const unknown = 'Only a file this app saved since it started can be opened from here.';
  const cases = [
    ['open_download', '999', unknown],
    ['show_download_in_folder', '999', unknown],
    ['open_download', first, unknown],
    ['open_download', '-1', unknown],
    ['open_download', String(finished[0].id), `The file ${first} is no longer there; it was moved or deleted.`],
    ['show_download_in_folder', String(finished[0].id), `The file ${first} is no longer there; it was moved or deleted.`],
  ];
  for (const [command, id, want] of cases) assert.equal(await refusal(command, id), want, `${command} ${id}`);

  // A refusal reaches the user from the dialog too. (The deleted file's name is free again.)
  m = await downloadPdfFromViewer();
  assert.equal(m.message, `Report saved as ${base}.pdf\nFolder: ${downloads()}`);
  const third = first;
  await waitForWrittenPdf(third);
  writeFileSync(third, 'another file in its place');
  await press('Open');
  await waitForModal('Could not open the file');
  assert.equal((await modal()).message, `The file ${third} has been replaced or changed since it was saved; open it from its folder instead.`);
  await press('OK');
  await dialogClosed();
  // Nothing more reached the desktop's handler: the marker passes through the shell after any call.
  await shell.stderrUpToNow();
  assert.equal((await handlerCalls(3)).length, 2);

  // Print: the same pages and lines as the PDF of the second download, at the same places.
  await shell.clickElement('reportViewPrintBtn');
  await waitForWrittenPdf(printed);
  await shell.waitFor(`!document.getElementById('reportPrintView') && !document.getElementById('reportViewPrintBtn').disabled`, { timeoutMs: 15_000 });
  const exported = readFileSync(join(downloads(), `${base} (1).pdf`));
  const print = readFileSync(printed);
  // The engine's own PDF: its lines are text (below), and the file is no bigger than pages of text.
  assert.ok(print.length < 200_000, `${print.length} bytes`);
  assert.equal(pdfPageCount(exported), 3);
  assert.equal(pdfPageCount(print), pdfPageCount(exported));
  // The time of day in the header is the moment of each (seconds apart).
  const generated = (t) => t.replace(/^Generated: .*/, 'Generated: …');
  assert.deepEqual(layoutDifferences(print, exported, { normalize: generated }), []);
  assert.equal(await shell.evaluate(`document.getElementById('modalOverlay').classList.contains('hidden')`), true, 'no error after printing');
  assert.match(pdfText(print), /Line 130: observation 130 noted during the visit\./);

  // A desktop without a program for the file or folder: the reason, not silence.
  writeFileSync(noHandler, '');
  m = await downloadPdfFromViewer();
  await press('Open');
  await waitForModal('Could not open the file');
  assert.equal((await modal()).message, 'No program on this computer opens this kind of file.');
  await press('OK');
  await dialogClosed();
  const last = (await shell.evaluate('window.__finished')).at(-1);
  assert.equal(await refusal('show_download_in_folder', String(last.id)), 'No program on this computer opens folders.');

  // A handler that takes its time holds nothing: another command answers while it runs, and the
  // reason still arrives when it ends without a program.
  const meanwhile = (command) => shell.evaluate(`(async () => {
    const order = [];
    const opening = orvaneBridge.invoke(${JSON.stringify(command)}, { id: ${JSON.stringify(String(last.id))} })
      .then(() => order.push('${command}: done'), (e) => order.push('${command}: ' + e));
    await orvaneBridge.invoke('existing_paths', { paths: [] });
    order.push('existing_paths');
    await opening;
    return order;
  })()`);
  const slowCases = [
    { seconds: '1', handler: false, command: 'show_download_in_folder', want: 'show_download_in_folder: No program on this computer opens folders.' },
    { seconds: '3', handler: true, command: 'open_download', want: 'open_download: done' },
  ];
  for (const c of slowCases) {
    writeFileSync(slowHandler, c.seconds);
    if (c.handler) rmSync(noHandler, { force: true });
    assert.deepEqual(await meanwhile(c.command), ['existing_paths', c.want], `a handler taking ${c.seconds} s`);
  }
});
