// A patient's Recordings and Reports tabs, playback and the report viewer, in Chromium, signed in
// the secured mode (every read and edit under the store's rules). The bridge stub answers existing_paths; the shell's audio stream is played
// by a loopback route that serves real WAV files from disk with the shell's refusals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readModal, pressModalButton, isModalOpen, isShown, textOf } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { wav } from './support/wav-file.mjs';
import { getDoc, listDocs } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';

const PROJECT = 'demo-recordings-reports';
const PW = 'pw-rec-1';
const T0 = Date.UTC(2026, 2, 9, 10, 0, 0);
const dir = mkdtempSync(join(tmpdir(), 'orvane-rec-'));
let secured;
let ui;

const FILES = {
  played: join(dir, 'visit-1', 'mixed.wav'),
  folder: join(dir, 'visit-folder'),
  empty: join(dir, 'visit-empty', 'mixed.wav'),
  other: 'C:\\Users\\frontdesk\\AppData\\Roaming\\com.brindlewick.app\\recordings\\mixed.wav',
  nul: join(dir, 'visit-1', 'mixed.wav\u0000.txt'),
  slow: join(dir, 'visit-slow', 'mixed.wav'),
  sam: join(dir, 'visit-sam', 'mixed.wav'),
};

const rec = (patientId, createdAtMs, extra) => ({ clinicId: 'c1', patientId, createdAtMs, source: 'system+mic', ...extra });
const REPORT_TEXT = 'SUBJECTIVE\nPatient reports a dry cough for three days.\nBlood pressure: 120/80\n\nPLAN\n- Rest\n- Fluids';

async function seed() {
  mkdirSync(join(dir, 'visit-1'));
  mkdirSync(FILES.folder);
  mkdirSync(join(dir, 'visit-empty'));
  mkdirSync(join(dir, 'visit-sam'));
  writeFileSync(FILES.played, wav(3));
  writeFileSync(FILES.empty, '');
  writeFileSync(FILES.sam, wav(1));
  const hash = await fastHash(PW);
  const user = (id, clinicId, role) => [`users/${id}`, { email: `${id}@test.example`, passwordHash: hash, clinicId, role, name: `Dr ${id}` }];
  await secured.seed([
    user('doc', 'c1', 'Doctor'),
    user('listener', 'c1', 'Listener'),
    ['clinics/c1', { name: 'Clinic One' }],
    ['clinic_permissions/c1', {
      clinicId: 'c1', roles: ['Clinic Admin', 'Doctor', 'Listener'],
      permissions: [{ key: 'canManagePatients', label: 'Manage patients' }, { key: 'canPlayRecordings', label: 'Play recordings' }],
      matrix: { Doctor: { canManagePatients: true, canPlayRecordings: true }, Listener: { canManagePatients: true, canPlayRecordings: false } },
    }],
    ['patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: T0, updatedAtMs: T0 + 2 }],
    ['patients/p2', { clinicId: 'c1', name: 'Sam Slow', notes: '', enabled: true, createdAtMs: T0, updatedAtMs: T0 + 1 }],
    ['recordings/r1', rec('p1', T0 + 50, { durationSeconds: 3725, mixedPath: FILES.played, mixedFileName: 'mixed.wav' })],
    ['recordings/r2', rec('p1', T0 + 40, { durationSeconds: 12, mixedPath: FILES.other, mixedFileName: 'other-pc.wav' })],
    ['recordings/r3', rec('p1', T0 + 30, { durationSeconds: '75', mixedPath: FILES.folder })],
    ['recordings/r4', rec('p1', T0 + 20, { durationSeconds: -4, mixedPath: FILES.nul, mixedFileName: 'nul.wav' })],
    ['recordings/r5', rec('p1', T0 + 10, { durationSeconds: 1, mixedPath: FILES.empty, mixedFileName: 'empty.wav' })],
    ['recordings/r6', rec('p1', T0 + 5, { durationSeconds: 1, mixedFileName: 'no-path.wav' })],
    ['recordings/x1', { ...rec('p1', T0 + 60, { mixedPath: FILES.played }), clinicId: 'c2' }],
    ['recordings/s1', rec('p2', T0 + 70, { durationSeconds: 1, mixedPath: FILES.sam, mixedFileName: 'sam.wav' })],
    ['reports/rep1', {
      clinicId: 'c1', patientId: 'p1', patientName: 'Jane Doe', createdAtMs: T0 + 100, createdByUserId: 'doc', providerName: 'Dr doc',
      reportFormatKey: 'soap_note', reportFormatLabel: 'SOAP Note', model: 'gpt-4o-mini', generatedText: REPORT_TEXT, status: 'success',
    }],
    ['reports/rep0', {
      clinicId: 'c1', patientId: 'p1', patientName: 'Jane Doe', createdAtMs: T0 + 90, reportFormatKey: 'progress', generatedText: 'Old note.',
    }],
  ]);
}

// The stand-in for the shell's audio stream: the same refusals as its file check.
function serveAudio(route) {
  const path = new URL(route.request().url()).searchParams.get('path') || '';
  const text = (body) => route.fulfill({ status: 200, contentType: 'text/plain', body });
  if (!path || path.includes('\u0000')) return text('Invalid file path');
  if (!existsSync(path)) return text(`File not found: ${path}`);
  if (!statSync(path).isFile()) return text(`Not a file: ${path}`);
  const bytes = readFileSync(path);
  if (!bytes.length) return text('Empty audio data');
  return route.fulfill({ status: 200, contentType: 'audio/wav', body: bytes });
}

// existing_paths from the files on this disk, after an optional delay per path.
const EXISTING = `async (args) => {
  const delays = window.__pathDelays || {};
  for (const p of args.paths) if (delays[p]) await new Promise((r) => setTimeout(r, delays[p]));
  if (window.__pathsFail) throw new Error('existing_paths broke');
  return args.paths.filter((p) => (window.__onDisk || []).includes(p));
}`;

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await seed();
  ui = await secured.openPage({ bridge: { handlers: { existing_paths: EXISTING } } });
  await ui.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ui.baseUrl });
  await ui.page.route('**/local-audio?**', serveAudio);
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const page = () => ui.page;
const onDisk = [FILES.played, FILES.folder, FILES.empty, FILES.sam, FILES.slow];

async function loginAs(id, { activePatient = 'p1' } = {}) {
  await page().evaluate(([ap]) => {
    localStorage.clear();
    if (ap) localStorage.setItem('tarn_active_patient_clinic_v1_c1', ap);
  }, [activePatient]);
  await reboot(page(), ui.baseUrl);
  await page().evaluate((d) => { window.__onDisk = d; }, onDisk);
  const r = await submitLogin(page(), `${id}@test.example`, PW);
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  await page().click('#patientsBtn');
}

const rowsOf = (listId) => page().evaluate((id) => [...document.querySelectorAll(`#${id} .record-row`)].map((r) => ({
  id: r.dataset.id,
  title: r.querySelector('.record-row-title').textContent,
  meta: r.querySelector('.record-row-meta').textContent,
  buttons: [...r.querySelectorAll('button')].map((b) => `${b.textContent}${b.disabled ? ' (disabled)' : ''}`),
})), listId);

async function openTab(tab, count) {
  await page().click(tab === 'recordings' ? '#patientTabRecordings' : '#patientTabReports');
  const list = tab === 'recordings' ? 'recordingsList' : 'reportsList';
  await page().waitForFunction(([id, n]) => document.querySelectorAll(`#${id} .record-row`).length === n
    || (n === 0 && document.querySelector(`#${id} .records-empty`)), [list, count]);
  return rowsOf(list);
}

async function expectModal(title, message, press) {
  const m = await readModal(page());
  assert.equal(m.title, title);
  if (message instanceof RegExp) assert.match(m.message, message); else if (message !== undefined) assert.equal(m.message, message);
  await pressModalButton(page(), press);
  return m;
}

const localTime = (ms) => page().evaluate((t) => new Date(t).toLocaleString(), ms);

test('the Recordings tab lists the files on this computer with sane rows, one check for all paths', async () => {
  await loginAs('doc', { activePatient: '' });
  await page().click('#patientTabRecordings');
  assert.equal(await isShown(page(), 'recordingsNotice'), true);
  assert.equal(await page().innerHTML('#recordingsNotice .hint'), 'Use <b>Select</b> on a patient in the list, or pick one from the dropdown above.');
  assert.equal(await textOf(page(), 'recordingsHint'), 'Play past recordings saved on this PC.');
  assert.deepEqual(await rowsOf('recordingsList'), []);

  await page().selectOption('#activePatientSelect', 'p1');
  await page().waitForFunction(() => document.querySelectorAll('#recordingsList .record-row').length === 3);
  assert.equal(await isShown(page(), 'recordingsNotice'), false);
  assert.equal(await textOf(page(), 'recordingsHint'), 'Recordings for Jane Doe. Play files saved on this PC.');
  const calls = (await ui.stub.calls()).filter((c) => c.name === 'existing_paths');
  assert.equal(calls.length, 1);
  assert.deepEqual(calls[0].args.paths, [FILES.played, FILES.other, FILES.folder, FILES.nul, FILES.empty]);
  assert.deepEqual(await rowsOf('recordingsList'), [
    { id: 'r1', title: 'mixed.wav', meta: `${await localTime(T0 + 50)} · 62:05`, buttons: ['Play', 'Transcript'] },
    { id: 'r3', title: 'mixed.wav', meta: `${await localTime(T0 + 30)} · 01:15`, buttons: ['Play', 'Transcript'] },
    { id: 'r5', title: 'empty.wav', meta: `${await localTime(T0 + 10)} · 00:01`, buttons: ['Play', 'Transcript'] },
  ]);
});

test('Play streams the file into the one player under its row; refusals end in "Playback failed"', async () => {
  await loginAs('doc');
  await openTab('recordings', 3);
  await page().click('#recordingsList .record-row[data-id="r1"] button');
  await page().waitForFunction(() => document.getElementById('statusText').textContent === 'Ready');
  const state = await page().evaluate(async () => {
    const a = document.getElementById('recordingsPlayer');
    const t0 = a.currentTime;
    await new Promise((r) => setTimeout(r, 700));
    return {
      underRow: a.previousElementSibling?.dataset.id, hidden: a.classList.contains('hidden'), src: a.getAttribute('src'),
      advanced: a.currentTime > t0, error: a.error, duration: a.duration,
    };
  });
  assert.deepEqual({ ...state, advanced: true }, {
    underRow: 'r1', hidden: false, src: `/local-audio?path=${encodeURIComponent(FILES.played)}`, advanced: true, error: null, duration: 3,
  });
  assert.equal(state.advanced, true, 'the audio plays');

  for (const [id, message] of [['r3', `Not a file: ${FILES.folder}`], ['r5', 'Empty audio data']]) {
    await page().click(`#recordingsList .record-row[data-id="${id}"] button`);
    await expectModal('Playback failed', message);
    assert.equal(await textOf(page(), 'statusText'), 'Ready', 'the status line leaves "Loading audio…"');
  }
});

test('when the file check fails every recording is listed; one from another computer fails to play', async () => {
  await loginAs('doc');
  await page().evaluate(() => { window.__pathsFail = true; });
  await page().click('#patientTabRecordings');
  await expectModal('Command failed', /existing_paths/);
  await page().waitForFunction(() => document.querySelectorAll('#recordingsList .record-row').length === 6);
  const rows = await rowsOf('recordingsList');
  assert.deepEqual(rows.map((r) => r.id), ['r1', 'r2', 'r3', 'r4', 'r5', 'r6']);
  assert.equal(rows[3].meta.endsWith(' · 00:00'), true, 'negative duration');
  await page().click('#recordingsList .record-row[data-id="r2"] button');
  await expectModal('Playback failed', `File not found: ${FILES.other}`);
  await page().click('#recordingsList .record-row[data-id="r4"] button');
  await expectModal('Playback failed', 'Invalid file path');
  await page().click('#recordingsList .record-row[data-id="r6"] button');
  await expectModal('Missing file', 'This recording has no local file path.');
  await page().evaluate(() => { window.__pathsFail = false; });
  assert.deepEqual(ui.errors, []);
});

test('switching patients during a slow load shows only the new patient; Play follows the permission', async () => {
  await loginAs('doc');
  await page().evaluate((p) => { window.__pathDelays = { [p]: 1500 }; }, FILES.played);
  await page().click('#patientTabRecordings');
  await page().waitForTimeout(200);
  await page().selectOption('#activePatientSelect', 'p2');
  await page().waitForFunction(() => document.querySelectorAll('#recordingsList .record-row').length === 1);
  await page().waitForTimeout(1800);
  assert.deepEqual((await rowsOf('recordingsList')).map((r) => r.id), ['s1']);
  await page().evaluate(() => { window.__pathDelays = {}; });

  await loginAs('listener');
  const rows = await openTab('recordings', 3);
  assert.deepEqual(rows.map((r) => r.buttons), [['Play (disabled)', 'Transcript'], ['Play (disabled)', 'Transcript'], ['Play (disabled)', 'Transcript']]);
});

// Opens the report from the Reports tab.
async function openReport(id) {
  await page().click(`#reportsList .record-row[data-id="${id}"] button[data-action="view"]`);
  await page().waitForFunction(() => !document.getElementById('reportViewScreen').classList.contains('hidden'));
  // The engine's rendered text can lag a frame behind a screen change under load.
  await page().waitForFunction(() => document.getElementById('reportViewBody').innerText.trim() !== '');
  return page().evaluate(() => ({
    title: document.getElementById('reportViewTitle').textContent,
    patient: document.getElementById('reportViewPatient').textContent,
    meta: document.getElementById('reportViewMeta').textContent,
    text: document.getElementById('reportViewBody').innerText.trim(),
    editable: document.getElementById('reportViewBody').isContentEditable,
    spellcheck: document.getElementById('reportViewBody').spellcheck,
    hint: document.getElementById('reportViewHint').textContent,
  }));
}

// Types at the end of the document's last line (a real edit through the keyboard).
async function typeAtEnd(text) {
  await page().click('#reportViewBody li:last-of-type');
  await page().keyboard.press('End');
  await page().keyboard.type(text);
}

async function download(fromClick, choice) {
  const [dl] = await Promise.all([page().waitForEvent('download'), (async () => {
    await fromClick();
    await expectModal('Download report', 'Choose a file type.', choice);
  })()]);
  const file = join(dir, `${Date.now()}-${dl.suggestedFilename()}`);
  await dl.saveAs(file);
  await expectModal('Saved', `Report saved as ${dl.suggestedFilename()}`);
  return { name: dl.suggestedFilename(), text: readFileSync(file, 'utf8') };
}

test('the viewer edits, saves with "edited", keeps the AI original in History, downloads and copies', async () => {
  await loginAs('doc');
  const rows = await openTab('reports', 2);
  assert.deepEqual(rows, [
    { id: 'rep1', title: 'SOAP Note', meta: `${await localTime(T0 + 100)} · Dr doc`, buttons: ['View', 'Download'] },
    { id: 'rep0', title: 'progress', meta: await localTime(T0 + 90), buttons: ['View', 'Download'] },
  ]);
  let v = await openReport('rep1');
  assert.deepEqual(v, {
    title: 'SOAP Note', patient: 'Patient: Jane Doe', meta: `${await localTime(T0 + 100)} · by Dr doc`, editable: true, spellcheck: true,
    hint: 'Document preview — click inside to edit, then save.',
    text: 'SUBJECTIVE\n\nPatient reports a dry cough for three days.\n\nBlood pressure: 120/80\n\n\u00a0\n\nPLAN\nRest\nFluids',
  });

  // An unsaved edit is downloaded from the viewer; the list's Download gives the stored text.
  await typeAtEnd(' and sleep');
  const fromViewer = await download(() => page().click('#reportViewDownloadBtn'), 'Text (.txt)');
  assert.equal(fromViewer.name, 'report_2026-03-09_Jane_Doe_soap_note.txt');
  // The document gives back the text it was built from: lists, headings and empty lines kept.
  assert.equal(fromViewer.text, `${REPORT_TEXT} and sleep`);
  await page().click('#reportViewCopyBtn');
  await expectModal('Copied', 'Report copied to clipboard.');
  assert.equal(await page().evaluate(() => navigator.clipboard.readText()), `${REPORT_TEXT} and sleep`);
  await page().click('#reportViewBackBtn');
  await expectModal('Discard changes?', 'This report has edits that are not saved. Discard them?', 'Discard changes');
  await page().waitForFunction(() => document.querySelectorAll('#reportsList .record-row').length === 2);
  const fromList = await download(() => page().click('#reportsList .record-row[data-id="rep1"] button[data-action="download"]'), 'Text (.txt)');
  assert.equal(fromList.text, REPORT_TEXT);

  // Edit a heading and a line, save; reopen shows the edit and "edited".
  await openReport('rep1');
  await page().click('#reportViewBody h2:first-of-type');
  await page().keyboard.press('End');
  await page().keyboard.type(' NOTES');
  await typeAtEnd(' daily');
  await page().click('#reportViewSaveBtn');
  await expectModal('Saved', 'Report updated.');
  const stored = await getDoc(secured.host, PROJECT, 'reports/rep1');
  const edited = `${REPORT_TEXT.replace('SUBJECTIVE', 'SUBJECTIVE NOTES')} daily`;
  assert.equal(stored.generatedText, edited);
  assert.equal(stored.updatedByUserId, 'doc');
  assert.equal(stored.updatedByName, 'Dr doc');
  assert.equal(typeof stored.updatedAtMs, 'number');
  assert.equal(stored.providerName, 'Dr doc', 'other fields kept');
  const meta = await textOf(page(), 'reportViewMeta');
  assert.equal(meta, `${await localTime(T0 + 100)} · by Dr doc · edited ${await localTime(stored.updatedAtMs)}`);
  assert.match(await page().innerText('#reportViewBody'), /Fluids daily/, 'the area keeps what was typed');

  await page().click('#reportViewBackBtn');
  await page().waitForFunction(() => document.querySelectorAll('#reportsList .record-row').length === 2);
  v = await openReport('rep1');
  assert.match(v.text, /^SUBJECTIVE NOTES\n[\s\S]*Rest\nFluids daily$/);
  assert.match(v.meta, / · edited /);

  // A second save: two revisions, newest first, the oldest the AI's text.
  await typeAtEnd(' again');
  await page().click('#reportViewSaveBtn');
  await expectModal('Saved', 'Report updated.');
  await page().click('#reportViewHistoryBtn');
  await page().waitForFunction(() => document.querySelectorAll('#reportViewHistoryList .record-row').length === 2);
  const history = await rowsOf('reportViewHistoryList');
  assert.deepEqual(history.map((h) => h.title), ['Edited version', 'AI original']);
  assert.match(history[1].meta, /^generated .* by Dr doc · replaced .* by Dr doc$/);
  await page().click('#reportViewHistoryList .record-row:last-child button');
  const shown = await page().evaluate(() => ({
    text: document.getElementById('reportViewBody').textContent.trim(),
    editable: document.getElementById('reportViewBody').isContentEditable,
    save: document.getElementById('reportViewSaveBtn').disabled,
  }));
  assert.equal(shown.editable, false);
  assert.equal(shown.save, true);
  assert.match(shown.text, /^SUBJECTIVE\n[\s\S]*RestFluids$/);
  await page().click('#reportViewCurrentBtn');
  assert.match(await page().textContent('#reportViewBody'), /Fluids daily again/);
  const revs = (await listDocs(secured.host, PROJECT, 'report_revisions')).map((d) => d.data ?? d);
  assert.equal(revs.length, 2);
  const ai = revs.find((r) => r.aiOriginal === true);
  assert.equal(ai.replacedText, REPORT_TEXT);
  assert.equal(revs.find((r) => r.aiOriginal === false).replacedText, edited);
  assert.equal((await getDoc(secured.host, PROJECT, 'reports/rep1')).generatedText, `${edited} again`);
  assert.deepEqual([ai.reportId, ai.clinicId, ai.patientId, ai.replacedByUserId], ['rep1', 'c1', 'p1', 'doc']);

  // PDF from the viewer: the header carries the active patient.
  const [dl] = await Promise.all([page().waitForEvent('download'), (async () => {
    await page().click('#reportViewDownloadBtn');
    await expectModal('Download report', 'Choose a file type.', 'PDF (.pdf)');
  })()]);
  assert.equal(dl.suggestedFilename(), 'report_2026-03-09_Jane_Doe_soap_note.pdf');
  await expectModal('Saved');
});

test('empty text is refused; markup typed or pasted is stored and shown as text, never run', async () => {
  await loginAs('doc');
  await openTab('reports', 2);
  await openReport('rep0');
  await page().evaluate(() => { document.getElementById('reportViewBody').innerHTML = '<p> </p>'; });
  await page().click('#reportViewSaveBtn');
  await expectModal('Empty report', 'Report text cannot be empty.');
  assert.equal((await getDoc(secured.host, PROJECT, 'reports/rep0')).generatedText, 'Old note.');

  await page().evaluate(() => { document.getElementById('reportViewBody').innerHTML = '<p class="report-doc-paragraph">Old note.</p>'; });
  await page().click('#reportViewBody p');
  await page().keyboard.press('End');
  await page().keyboard.type(' <script>window.__pwned=1</script>');
  // A paste of markup from elsewhere arrives as its plain text.
  await page().evaluate(() => {
    const dt = new DataTransfer();
    dt.setData('text/html', '<img src=x onerror="window.__pwned=2">');
    dt.setData('text/plain', ' <img src=x onerror="window.__pwned=3">');
    document.getElementById('reportViewBody').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await page().click('#reportViewSaveBtn');
  await expectModal('Saved', 'Report updated.');
  const stored = (await getDoc(secured.host, PROJECT, 'reports/rep0')).generatedText;
  assert.equal(stored, 'Old note. <script>window.__pwned=1</script> <img src=x onerror="window.__pwned=3">');
  await page().click('#reportViewBackBtn');
  await page().waitForFunction(() => document.querySelectorAll('#reportsList .record-row').length === 2);
  const v = await openReport('rep0');
  assert.equal(v.text, stored);
  assert.equal(await page().evaluate(() => document.querySelectorAll('#reportViewBody img, #reportViewBody script').length), 0);
  assert.equal(await page().evaluate(() => window.__pwned), undefined);
});

test('Save without an edit stores nothing; an edited line is stored as typed, the others as they were', async () => {
  // Headings (shown in capitals), runs of spaces, and "*" and "•" items: none of it as the engine draws it.
  const text = [
    'Chief Complaint', 'Cough  for three days.', 'BP:  120/80', '', 'Assessment and Plan', '* Rest  at home', '•  Fluids', '- Review',
  ].join('\n');
  const fields = {
    clinicId: 'c1', patientId: 'p2', patientName: 'Sam Slow', createdAtMs: T0 + 200, providerName: 'Dr doc',
    reportFormatKey: 'soap_note', reportFormatLabel: 'SOAP Note', generatedText: text,
  };
  await secured.put('reports/rep-verbatim', fields);
  await loginAs('doc', { activePatient: 'p2' });
  await openTab('reports', 1);
  const revisionsOf = async () => (await listDocs(secured.host, PROJECT, 'report_revisions')).map((d) => d.data ?? d)
    .filter((r) => r.reportId === 'rep-verbatim');

  await openReport('rep-verbatim');
  assert.match(await page().innerText('#reportViewBody'), /CHIEF COMPLAINT/, 'the heading is drawn in capitals');
  await page().click('#reportViewSaveBtn');
  await expectModal('No changes', 'The report has not changed; nothing was saved.');
  let stored = await getDoc(secured.host, PROJECT, 'reports/rep-verbatim');
  assert.equal(stored.generatedText, text);
  assert.equal(stored.updatedAtMs, undefined, 'not marked edited');
  assert.deepEqual(await revisionsOf(), []);
  assert.equal(await textOf(page(), 'reportViewMeta'), `${await localTime(T0 + 200)} · by Dr doc`);
  // Copy gives the stored text too.
  await page().click('#reportViewCopyBtn');
  await expectModal('Copied');
  assert.equal(await page().evaluate(() => navigator.clipboard.readText()), text);

  // Typing and taking it back is no change either.
  await page().click('#reportViewBody h2:first-of-type');
  await page().keyboard.press('End');
  await page().keyboard.type('s');
  await page().keyboard.press('Backspace');
  await page().click('#reportViewSaveBtn');
  await expectModal('No changes');
  assert.deepEqual(await revisionsOf(), []);

  // An edit: the edited line as typed (its own case, its "*"), every other line as stored.
  await page().click('#reportViewBody li:first-child');
  await page().keyboard.press('End');
  await page().keyboard.type(' and  sleep');
  await page().click('#reportViewBody h2:first-of-type');
  await page().keyboard.press('End');
  await page().keyboard.type('s');
  await page().click('#reportViewSaveBtn');
  await expectModal('Saved', 'Report updated.');
  stored = await getDoc(secured.host, PROJECT, 'reports/rep-verbatim');
  const edited = text.replace('Chief Complaint', 'Chief Complaints').replace('* Rest  at home', '* Rest  at home and  sleep');
  assert.equal(stored.generatedText, edited);
  const revs = await revisionsOf();
  assert.equal(revs.length, 1);
  assert.equal(revs[0].replacedText, text);
  assert.match(await textOf(page(), 'reportViewMeta'), / · edited /);

  // Reopened and saved again untouched: still nothing more.
  await page().click('#reportViewBackBtn');
  await page().waitForFunction(() => document.querySelectorAll('#reportsList .record-row').length === 1);
  await openReport('rep-verbatim');
  await page().click('#reportViewSaveBtn');
  await expectModal('No changes');
  assert.equal((await revisionsOf()).length, 1);
  assert.equal((await getDoc(secured.host, PROJECT, 'reports/rep-verbatim')).updatedAtMs, stored.updatedAtMs);
});

test('the viewer names the report’s patient, as text', async () => {
  const name = 'Ann <img src=x onerror="window.__pwned=5"> & "Co"';
  await secured.put('patients/p3', { clinicId: 'c1', name, notes: '', enabled: true, createdAtMs: T0, updatedAtMs: T0 });
  await secured.put('reports/rep-named', {
    clinicId: 'c1', patientId: 'p3', patientName: name, createdAtMs: T0 + 300, providerName: 'Dr doc',
    reportFormatKey: 'soap_note', reportFormatLabel: 'SOAP Note', generatedText: 'Seen today.',
  });
  await loginAs('doc', { activePatient: 'p3' });
  await openTab('reports', 1);
  const v = await openReport('rep-named');
  assert.equal(v.patient, `Patient: ${name}`);
  assert.equal(await isShown(page(), 'reportViewPatient'), true);
  assert.equal(await page().evaluate(() => document.querySelectorAll('#reportViewPatient *').length), 0);
  assert.equal(await page().evaluate(() => window.__pwned), undefined);
});

test('logout empties both lists and the viewer', async () => {
  await loginAs('doc');
  await openTab('reports', 2);
  await openReport('rep1');
  await page().click('#logoutBtn');
  await pressModalButton(page(), 'Logout');
  await page().waitForFunction(() => !document.getElementById('authScreen').classList.contains('hidden'));
  const left = await page().evaluate(() => ({
    recordings: document.getElementById('recordingsList').innerHTML,
    reports: document.getElementById('reportsList').innerHTML,
    body: document.getElementById('reportViewBody').innerHTML,
    title: document.getElementById('reportViewTitle').textContent,
    patient: document.getElementById('reportViewPatient').textContent,
  }));
  assert.deepEqual(left, { recordings: '', reports: '', body: '', title: '', patient: '' });
  assert.equal(await isModalOpen(page()), false);
});
