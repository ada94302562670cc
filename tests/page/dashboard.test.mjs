// The recorder dashboard in Chromium, signed in the secured mode: every reaction to the speech
// backend's messages (emitted through the bridge stub as the shell relays them), the model and
// language lists, the record button's checks, the transcript panes, and odd or hostile input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readModal, pressModalButton, isModalOpen } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { dashboardView, emitMessage, invokedNames, IDLE, STOP } from './support/dashboard-page.mjs';

const PROJECT = 'demo-dashboard-messages';
const PW = 'pw-dash-1';
let secured;
let ui;

before(async () => {
  // The secured mode: sign-in through the clinic access service, every store call under the rules.
  // Two pages may be open at once.
  secured = await startSecuredPage({ projectId: PROJECT, pages: 2 });
  await secured.seed([
    ['clinics/c1', { name: 'Clinic One' }],
    ['users/doc1', { email: 'doc@c1.test', passwordHash: await fastHash(PW), clinicId: 'c1', role: 'Doctor', name: 'Dr One' }],
    ['patients/p1', { clinicId: 'c1', name: 'Ann <b>Lee</b>', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 }],
  ]);
  ui = await secured.openPage();
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

// A fresh page (fresh dashboard state) with the doctor signed in, with or without an active patient.
async function freshLogin({ patient = true, page = ui.page, baseUrl = ui.baseUrl } = {}) {
  await page.evaluate((p) => {
    localStorage.clear();
    if (p) localStorage.setItem('tarn_active_patient_clinic_v1_c1', 'p1');
  }, patient);
  await reboot(page, baseUrl);
  const r = await submitLogin(page, 'doc@c1.test', PW);
  assert.equal(r.signedIn, true);
  assert.equal(r.modal, null, JSON.stringify(r.modal));
  const startCalls = await page.evaluate(() => window.__bridgeStub.calls.splice(0));
  return startCalls;
}

const emit = (msg, page = ui.page) => emitMessage(page, msg);
const calls = (page = ui.page) => invokedNames(page);

const view = (page = ui.page) => dashboardView(page);

async function dismissAll(page = ui.page) {
  while (await isModalOpen(page)) await pressModalButton(page);
}

test('after login the backend is started with the fixed source and resumes until a model loads', async () => {
  const startCalls = await freshLogin();
  // Without a bundle address there is no install step.
  assert.deepEqual(startCalls, [
    { name: 'start_backend', args: {} },
    { name: 'set_audio_source', args: { source: 'system+mic' } },
  ]);
  let v = await view();
  assert.equal(v.status, 'Resuming backend…');
  assert.equal(v.dot, 'amber');
  assert.equal(v.recordDisabled, true);
  assert.equal(v.recordLabel, IDLE);
  assert.equal(v.audioInfo, 'Fixed to System + Mic (records both sides of the call)');

  await emit({ type: 'backend_ready' });
  assert.equal((await view()).status, 'Backend ready — loading model…');
  await emit({ type: 'progress', mode: 'indeterminate', active: true });
  v = await view();
  assert.deepEqual([v.barShown, v.barIndeterminate], [true, true]);
  await emit({ type: 'progress', mode: 'indeterminate', active: false });
  assert.equal((await view()).barIndeterminate, false);
  await emit({ type: 'progress', mode: 'indeterminate', active: true });
  await emit({ type: 'model_loaded' });
  v = await view();
  assert.equal(v.status, 'Model loaded — ready to record');
  assert.equal(v.dot, 'green');
  assert.equal(v.recordDisabled, false);
  assert.equal(v.barShown, false);

  await emit({ type: 'record_button', enabled: false });
  assert.equal((await view()).recordDisabled, true);
  await emit({ type: 'record_button', enabled: 'yes' });
  assert.equal((await view()).recordDisabled, true, 'only true enables');
  await emit({ type: 'record_button', enabled: true });
  assert.equal((await view()).recordDisabled, false);

  await emit({ type: 'audio_source_info', text: 'System audio + <b>mic</b>' });
  assert.equal((await view()).audioInfo, 'System audio + <b>mic</b>');
  await emit({ type: 'audio_source_info' });
  assert.equal((await view()).audioInfo, '');
});

test('status messages: text as sent, dot by colour, and the model-load flag against shell percentages', async () => {
  await freshLogin();
  for (const [fg, dot] of [['green', 'green'], ['red', 'red'], ['orange', 'amber'], [undefined, 'amber'], ['GREEN', 'amber']]) {
    await emit({ type: 'status', text: `fg ${fg}`, fg });
    const v = await view();
    assert.deepEqual([v.status, v.dot], [`fg ${fg}`, dot]);
  }

  const shellPercent = { type: 'progress', mode: 'percent', value: 45, text: 'Transcribing… 45%', source: 'stderr_tqdm' };
  // Each of these ends the model load, after which shell percentages show again.
  const clearers = [
    ['status "Model loaded"', { type: 'status', text: 'Model loaded', fg: 'green' }],
    ['status "READY"', { type: 'status', text: 'READY', fg: 'green' }],
    ['status "ready"', { type: 'status', text: 'ready' }],
    ['model_loaded', { type: 'model_loaded' }],
    ['transcription_done', { type: 'transcription_done', original: '', medical: '' }],
    ['final progress', { type: 'progress', mode: 'final' }],
    ['error progress', { type: 'progress', mode: 'error' }],
  ];
  for (const [name, clearer] of clearers) {
    await emit({ type: 'status', text: 'Downloading Whisper model base…', fg: 'orange' });
    await emit({ type: 'progress', mode: 'indeterminate', active: false });
    await ui.page.evaluate(() => document.getElementById('progressWrap').classList.add('hidden'));
    await emit(shellPercent);
    let v = await view();
    assert.equal(v.status, 'Downloading Whisper model base…', `${name}: ignored while loading`);
    assert.equal(v.barShown, false, `${name}: bar untouched while loading`);
    // Neither a status that only looks alike nor a backend-made percentage ends the load.
    await emit({ type: 'status', text: 'Already ready', fg: 'green' });
    await emit({ type: 'progress', mode: 'percent', value: 10, text: 'Fetching' });
    await emit(shellPercent);
    assert.equal((await view()).status, 'Fetching', `${name}: still loading`);

    await emit(clearer);
    await emit({ type: 'recording_stopped' });
    await emit(shellPercent);
    v = await view();
    assert.equal(v.status, 'Transcribing… 45%', `${name} ends the load`);
    assert.deepEqual([v.barWidth, v.dot], ['45%', 'amber'], name);
  }
  await dismissAll();
});

test('a shell percentage that arrives after the transcription is done leaves the finished state alone', async () => {
  await freshLogin();
  const shellPercent = (value) => ({ type: 'progress', mode: 'percent', value, text: `Transcribing… ${value}%`, source: 'stderr_tqdm' });
  await emit({ type: 'recording_stopped' });
  await emit(shellPercent(50));
  assert.equal((await view()).status, 'Transcribing… 50%');
  await emit({ type: 'transcription_done', original: 'a', medical: 'b' });
  // The error stream is read apart from the output stream, so its last bar can come late.
  await emit(shellPercent(100));
  const v = await view();
  assert.deepEqual([v.status, v.dot, v.barShown], ['Ready', 'green', false]);
  await dismissAll();
});

test('percent, final and error progress', async () => {
  await freshLogin();
  await emit({ type: 'status', text: 'Recording…', fg: 'red' });
  await emit({ type: 'progress', mode: 'indeterminate', active: true });
  await emit({ type: 'progress', mode: 'percent', value: 250 });
  let v = await view();
  assert.deepEqual([v.barShown, v.barIndeterminate, v.barWidth], [true, false, '100%']);
  assert.equal(v.status, 'Transcribing… 100%');
  assert.equal(v.dot, 'amber');

  await emit({ type: 'status', text: 'Kept', fg: 'green' });
  for (const msg of [{}, { value: 0 }, { value: -20 }, { value: 'abc' }, { value: null, text: '' }]) {
    await emit({ type: 'progress', mode: 'percent', ...msg });
    v = await view();
    assert.equal(v.status, 'Kept', JSON.stringify(msg));
    assert.equal(v.barWidth, '0%', JSON.stringify(msg));
  }
  await emit({ type: 'progress', mode: 'percent', value: '33.4' });
  assert.deepEqual([(await view()).barWidth, (await view()).status], ['33.4%', 'Transcribing… 33%']);
  await emit({ type: 'progress', mode: 'percent', value: 20, text: 'Converting to medical terms' });
  assert.equal((await view()).status, 'Converting to medical terms');

  // Final progress: its value (100 without one) and its text; hiding is timed, see the clock test.
  await emit({ type: 'progress', mode: 'final' });
  v = await view();
  assert.deepEqual([v.barWidth, v.status], ['100%', 'Converting to medical terms']);
  await emit({ type: 'progress', mode: 'final', value: 70, text: 'Transcription complete' });
  v = await view();
  assert.deepEqual([v.barWidth, v.status], ['70%', 'Transcription complete']);
  await ui.page.waitForSelector('#progressWrap.hidden', { state: 'attached' });

  await emit({ type: 'status', text: 'Working', fg: 'green' });
  await emit({ type: 'progress', mode: 'indeterminate', active: true });
  await emit({ type: 'progress', mode: 'error' });
  v = await view();
  assert.deepEqual([v.barShown, v.barIndeterminate, v.barWidth, v.dot, v.status], [false, false, '0%', 'red', 'Working']);
});

test('warnings, information and errors from the backend', async () => {
  await freshLogin();
  const long = 'E'.repeat(100) + 'F'.repeat(20) + 'G'.repeat(180);
  await emit({ type: 'error', title: 'Backend I/O Error', message: long });
  let v = await view();
  assert.equal(v.status, 'E'.repeat(100) + 'F'.repeat(20));
  assert.equal(v.dot, 'red');
  let m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['✖', 'Backend I/O Error', long]);
  await pressModalButton(ui.page);

  const cases = [
    [{ type: 'error' }, '✖', 'Error', ''],
    [{ type: 'warning' }, '⚠', 'Warning', ''],
    [{ type: 'warning', title: 'Low disk', message: 'Only 1 GB left' }, '⚠', 'Low disk', 'Only 1 GB left'],
    [{ type: 'info' }, 'ℹ', 'Info', ''],
    [{ type: 'info', title: 'Saved', message: 'Files in C:\\rec' }, 'ℹ', 'Saved', 'Files in C:\\rec'],
  ];
  for (const [msg, icon, title, message] of cases) {
    await emit({ type: 'status', text: 'Before', fg: 'green' });
    await emit(msg);
    m = await readModal(ui.page);
    assert.deepEqual([m.icon, m.title, m.message], [icon, title, message], JSON.stringify(msg));
    await pressModalButton(ui.page);
    if (msg.type !== 'error') assert.equal((await view()).status, 'Before', 'warnings and infos leave the status alone');
  }
  assert.equal((await view()).status, 'Before');
  // Messages keep coming while a dialog is open.
  await emit({ type: 'warning', title: 'First' });
  await emit({ type: 'status', text: 'Under the dialog', fg: 'green' });
  assert.equal((await view()).status, 'Under the dialog');
  await dismissAll();
});

test('the model list: no question before a model is loaded, a question after, and model_selection', async () => {
  await freshLogin();
  await ui.page.selectOption('#modelSelect', 'small');
  assert.deepEqual(await ui.page.evaluate(() => window.__bridgeStub.calls), [{ name: 'set_model', args: { model: 'small' } }]);
  assert.equal(await isModalOpen(ui.page), false);

  await emit({ type: 'model_selection', model: '  medium ' });
  assert.equal((await view()).model, 'medium');
  await emit({ type: 'model_selection', model: '' });
  await emit({ type: 'model_selection', model: 'gigantic' });
  await emit({ type: 'model_selection', model: 7 });
  assert.equal((await view()).model, 'medium', 'unknown or empty names change nothing');
  assert.deepEqual(await calls(), ['set_model'], 'model_selection sends nothing back');

  await emit({ type: 'model_loaded' });
  await ui.page.evaluate(() => { window.__bridgeStub.calls.length = 0; });
  await ui.page.selectOption('#modelSelect', 'large');
  let m = await readModal(ui.page);
  assert.equal(m.icon, '🔄');
  assert.equal(m.title, 'Reload Model');
  assert.equal(m.message, 'Switch from "medium" to "large"?\nThis will re-download / reload the model.');
  assert.deepEqual(m.buttons, [{ label: 'Yes, reload', primary: true }, { label: 'Cancel', primary: false }]);
  assert.equal((await view()).model, 'medium', 'the list waits for the answer');
  await pressModalButton(ui.page, 'Cancel');
  assert.equal((await view()).model, 'medium');
  assert.deepEqual(await calls(), []);

  await ui.page.selectOption('#modelSelect', 'tiny');
  m = await readModal(ui.page);
  assert.equal(m.message, 'Switch from "medium" to "tiny"?\nThis will re-download / reload the model.');
  await pressModalButton(ui.page, 'Yes, reload');
  assert.equal((await view()).model, 'tiny');
  assert.deepEqual(await ui.page.evaluate(() => window.__bridgeStub.calls), [{ name: 'set_model', args: { model: 'tiny' } }]);

  // The backend's own choice becomes the one to return to.
  await emit({ type: 'model_selection', model: 'small' });
  await ui.page.selectOption('#modelSelect', 'base');
  m = await readModal(ui.page);
  assert.equal(m.message, 'Switch from "small" to "base"?\nThis will re-download / reload the model.');
  await pressModalButton(ui.page, 'Cancel');
  assert.equal((await view()).model, 'small');
});

test('language, Refresh, and a command the shell refuses', async () => {
  await freshLogin();
  // The language list ships disabled; enabled here to see what a change sends.
  await ui.page.evaluate(() => { document.getElementById('languageSelect').disabled = false; });
  await ui.page.selectOption('#languageSelect', 'de');
  await ui.page.click('#refreshBtn');
  assert.deepEqual(await ui.page.evaluate(() => window.__bridgeStub.calls), [
    { name: 'set_language', args: { code: 'de', name: 'German' } },
    { name: 'refresh_devices', args: {} },
  ]);
  const languages = await ui.page.evaluate(() => [...document.getElementById('languageSelect').options].map((o) => `${o.value}:${o.textContent}`));
  assert.deepEqual(languages, ['en:English', 'es:Spanish', 'fr:French', 'de:German', 'it:Italian', 'pt:Portuguese', 'ru:Russian',
    'ja:Japanese', 'zh:Chinese', 'ar:Arabic', 'hi:Hindi', 'ko:Korean', 'tr:Turkish', 'pl:Polish', 'nl:Dutch', 'sv:Swedish']);

  await ui.page.evaluate(() => { window.__bridgeStub.handlers.refresh_devices = () => { throw new Error('bridge closed'); }; });
  await ui.page.click('#refreshBtn');
  const m = await readModal(ui.page);
  assert.deepEqual([m.title, m.message], ['Command failed', 'refresh_devices\n\nbridge closed']);
  await pressModalButton(ui.page);
  await ui.page.waitForFunction(() => document.getElementById('statusText').textContent === 'Promise error: bridge closed');
});

test('the record button: permission and patient checks, and the backend decides the label', async () => {
  await freshLogin({ patient: false });
  await emit({ type: 'model_loaded' });
  await ui.page.click('#recordBtn');
  let m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['⚠', 'Patient required', 'Please select a patient before starting recording.']);
  await pressModalButton(ui.page);
  assert.deepEqual(await calls(), []);

  await freshLogin({ patient: true });
  await emit({ type: 'model_loaded' });
  await ui.page.click('#recordBtn');
  assert.deepEqual(await calls(), ['toggle_recording']);
  let v = await view();
  assert.deepEqual([v.recordLabel, v.recording], [IDLE, false], 'no change before the backend confirms');

  await emit({ type: 'recording_started', source: 'system+mic', native_capture: true, capture_engine: 'WASAPI' });
  v = await view();
  assert.deepEqual([v.recordLabel, v.recording, v.dot], [STOP, true, 'red']);
  assert.match(v.indicator, /^[○●] {2}REC {2}· {2}system\+mic · WASAPI$/);

  // Stopping is the same command; again the label waits for the backend.
  await ui.page.evaluate(() => { window.__bridgeStub.calls.length = 0; });
  await ui.page.click('#recordBtn');
  assert.deepEqual(await calls(), ['toggle_recording']);
  assert.equal((await view()).recordLabel, STOP);
  await emit({ type: 'recording_stopped' });
  v = await view();
  assert.deepEqual([v.recordLabel, v.recording, v.indicator, v.duration, v.dot], [IDLE, false, '', '00:00', 'green']);
});

test('Patient required also while a recording is under way', async () => {
  await freshLogin({ patient: false });
  await emit({ type: 'model_loaded' });
  await emit({ type: 'recording_started', source: 'system+mic' });
  await ui.page.click('#recordBtn');
  const m = await readModal(ui.page);
  assert.equal(m.title, 'Patient required');
  await pressModalButton(ui.page);
  assert.deepEqual(await calls(), []);
  const v = await view();
  assert.deepEqual([v.recordLabel, v.recording], [STOP, true]);
  assert.match(v.indicator, /^[○●] {2}REC {2}· {2}system\+mic$/);
  await emit({ type: 'recording_stopped' });
});

test('transcripts: time-stamped entries, one empty side, whole texts, Clear and Copy', async () => {
  await freshLogin();
  await ui.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ui.baseUrl });
  await emit({ type: 'status', text: 'Transcribing…', fg: 'orange' });
  await emit({ type: 'progress', mode: 'percent', value: 50 });
  await emit({ type: 'transcription_done', original: '', medical: 'Cephalalgia.' });
  let v = await view();
  assert.equal(v.original, '', 'an empty text leaves its pane unchanged');
  assert.match(v.medical, /^\[[^\]\n]+\]\nCephalalgia\.\n\n$/);
  assert.deepEqual([v.status, v.dot, v.barShown], ['Ready', 'green', false]);
  const stamp = v.medical.slice(1, v.medical.indexOf(']'));
  const expected = await ui.page.evaluate(() => new Date().toLocaleString());
  assert.equal(stamp.length, expected.length, `locale date and time: ${stamp} vs ${expected}`);

  await emit({ type: 'transcription_done', original: 'Head hurts.', medical: 'Headache.' });
  v = await view();
  assert.match(v.original, /^\[[^\]\n]+\]\nHead hurts\.\n\n$/);
  assert.match(v.medical, /^\[[^\]\n]+\]\nCephalalgia\.\n\n\[[^\]\n]+\]\nHeadache\.\n\n$/);
  // Both panes share one stamp per transcript.
  assert.equal(v.original.split('\n')[0], v.medical.split('\n')[3]);

  // The panes scroll to their end as text arrives.
  const longText = Array.from({ length: 80 }, (_, i) => `line ${i}`).join('\n');
  await emit({ type: 'transcription_done', original: longText, medical: '' });
  const scroll = await ui.page.evaluate(() => {
    const el = document.getElementById('originalText');
    return el.scrollHeight - el.clientHeight - el.scrollTop;
  });
  assert.ok(scroll <= 1, `scrolled to the end (${scroll} px left)`);

  await ui.page.click('#copyOriginalBtn');
  let m = await readModal(ui.page);
  assert.deepEqual([m.title, m.message], ['Copied', 'Original transcription copied to clipboard.']);
  await pressModalButton(ui.page);
  assert.ok((await ui.page.evaluate(() => navigator.clipboard.readText())).endsWith('line 79'));

  await emit({ type: 'transcripts', original: 'All of it', medical: undefined });
  v = await view();
  assert.deepEqual([v.original, v.medical], ['All of it', '']);
  await ui.page.click('#copyMedicalBtn');
  m = await readModal(ui.page);
  assert.deepEqual([m.title, m.message], ['Nothing to copy', 'There is no medical terminology text yet.']);
  await pressModalButton(ui.page);

  // The panes are the user's to edit; Clear empties both and sends nothing.
  await ui.page.fill('#medicalText', 'typed by hand');
  await ui.page.evaluate(() => { window.__bridgeStub.calls.length = 0; });
  await ui.page.click('#clearBtn');
  v = await view();
  assert.deepEqual([v.original, v.medical], ['', '']);
  assert.deepEqual(await calls(), []);
  assert.equal(await ui.page.evaluate(() => document.getElementById('originalText').spellcheck), false);
});

test('odd and hostile backend input: nothing throws, nothing becomes markup', async () => {
  await freshLogin();
  const errorsBefore = ui.errors.length;
  const tag = '<img src=x onerror="window.__pwned=1"><b id="injected">x</b>';
  const messages = [
    null, 42, 'status', [], true, {}, { type: 5 }, { type: 'no_such_type', text: tag }, { type: 'STATUS', text: 'upper' },
    { type: 'status' }, { type: 'status', text: 42, fg: 3 }, { type: 'status', text: { toString: 1 } },
    { type: 'progress' }, { type: 'progress', mode: 7 }, { type: 'progress', mode: 'percent', value: 'abc', text: 12 },
    { type: 'progress', mode: 'percent', value: { a: 1 } }, { type: 'progress', mode: 'final', value: 'x', text: ['a'] },
    { type: 'model_selection' }, { type: 'model_selection', model: { a: 1 } },
    { type: 'record_button' }, { type: 'transcription_done' }, { type: 'transcription_done', original: 42, medical: { a: 1 } },
    { type: 'transcripts', original: ['x'], medical: 5 },
    { type: 'recording_started' }, { type: 'recording_stopped', extra: tag },
    { type: 'recording_started', source: tag, native_capture: true, capture_engine: tag },
    { type: 'audio_source_info', text: tag }, { type: 'audio_source_info', text: 99 },
    { type: 'status', text: tag, fg: tag },
    { type: 'progress', mode: 'percent', value: 10, text: tag },
    { type: 'progress', mode: 'final', text: tag },
    { type: 'transcription_done', original: tag, medical: tag },
    { type: 'warning', title: tag, message: tag },
    { type: 'info', title: tag, message: tag },
    { type: 'error', title: tag, message: tag },
    { type: 'recording_files', mixed_path: tag, system_path: 5, duration_seconds: 'x' },
  ];
  for (const msg of messages) await emit(msg);
  // Every dialog on the way shows the markup as text.
  let dialogs = 0;
  while (await isModalOpen(ui.page)) {
    const m = await readModal(ui.page);
    assert.equal(m.title, tag);
    assert.equal(m.message, tag);
    await pressModalButton(ui.page);
    dialogs++;
  }
  assert.equal(dialogs, 3);
  assert.equal(await ui.page.evaluate(() => document.getElementById('injected')), null);
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll('#appShell img, #statusText *, #recordingIndicator *, #audioInfo *').length), 0);
  assert.equal(await ui.page.evaluate(() => window.__pwned), undefined);
  const v = await view();
  assert.equal(v.status, tag);
  assert.equal(v.audioInfo, '99');
  assert.ok(v.indicator.endsWith(`${tag} · <img`), v.indicator);
  assert.ok(v.original.endsWith(`\n${tag}\n\n`));
  assert.deepEqual(ui.errors.slice(errorsBefore), []);
  await emit({ type: 'recording_stopped' });
});

test('the indicator blinks every 600 ms and the timer counts minutes past 59; a second start keeps one blink', async () => {
  const p = await secured.openPage();
  try {
    await freshLogin({ page: p.page, baseUrl: p.baseUrl });
    // From here the page's clock only moves when the test moves it.
    await p.page.clock.install();
    await p.page.clock.pauseAt(Date.now() + 60_000);
    const ind = () => p.page.evaluate(() => {
      const el = document.getElementById('recordingIndicator');
      return { text: el.textContent, colour: getComputedStyle(el).color };
    });
    const duration = () => p.page.evaluate(() => document.getElementById('recordingDuration').textContent);
    const AMBER = 'rgb(245, 158, 11)';
    const RED = 'rgb(244, 63, 94)';

    await emit({ type: 'recording_started', source: 'system+mic' }, p.page);
    assert.deepEqual(await ind(), { text: '○  REC  ·  system+mic', colour: AMBER });
    assert.equal(await duration(), '00:00');
    await p.page.clock.runFor(600);
    assert.deepEqual(await ind(), { text: '●  REC  ·  system+mic', colour: RED });
    await p.page.clock.runFor(600);
    assert.deepEqual(await ind(), { text: '○  REC  ·  system+mic', colour: AMBER });
    assert.equal(await duration(), '00:01');
    await p.page.clock.runFor(65 * 60_000 + 3000 - 1200);
    assert.equal(await duration(), '65:03');

    // A second start restarts both without a second blink.
    await emit({ type: 'recording_started', source: 'mic', native_capture: true }, p.page);
    assert.deepEqual(await ind(), { text: '○  REC  ·  mic · native', colour: AMBER });
    assert.equal(await duration(), '00:00');
    // Two blinks running side by side would cancel each other out here.
    await p.page.clock.runFor(600);
    assert.equal((await ind()).text, '●  REC  ·  mic · native');
    await p.page.clock.runFor(600);
    assert.equal((await ind()).text, '○  REC  ·  mic · native');

    await emit({ type: 'recording_stopped' }, p.page);
    await p.page.clock.runFor(5000);
    assert.deepEqual([(await ind()).text, await duration()], ['', '00:00'], 'nothing redraws after the stop');

    // A final progress leaves the bar up for 600 ms.
    const barShown = () => p.page.evaluate(() => !document.getElementById('progressWrap').classList.contains('hidden'));
    await emit({ type: 'progress', mode: 'final' }, p.page);
    assert.equal(await barShown(), true);
    await p.page.clock.runFor(599);
    assert.equal(await barShown(), true);
    await p.page.clock.runFor(1);
    assert.equal(await barShown(), false);
  } finally {
    await p.close();
  }
});
