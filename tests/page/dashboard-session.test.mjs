// The speech backend across the session in Chromium, signed in the secured mode: the install
// step and its progress, a failed install or start, logout and login with a loaded model, the
// record permission, a backend that ends, and storing finished recordings under the rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readModal, pressModalButton, isModalOpen } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { listDocs } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { dashboardView, emitMessage, invokedNames, IDLE, STOP } from './support/dashboard-page.mjs';

const PROJECT = 'demo-dashboard-session';
const PW = 'pw-dash-2';
const ALL = ['canManageUsers', 'canManagePatients', 'canRecord', 'canPlayRecordings', 'canExport', 'canUseReplacements', 'canViewSettings'];
const row = (allowed) => Object.fromEntries(ALL.map((k) => [k, allowed.includes(k)]));
let secured;
let ui;

const user = async (id, email, role, extra = {}) => [`users/${id}`, {
  email, passwordHash: await fastHash(PW), clinicId: 'c1', role, name: id, ...extra,
}];

before(async () => {
  // Two pages may be open at once.
  secured = await startSecuredPage({ projectId: PROJECT, pages: 2 });
  await secured.seed([
    ['clinics/c1', { name: 'Clinic One' }],
    ['clinic_permissions/c1', {
      clinicId: 'c1',
      roles: ['Clinic Admin', 'Doctor', 'Listener'],
      permissions: ALL.map((key) => ({ key, label: key })),
      matrix: { Doctor: row(ALL.filter((k) => k !== 'canManageUsers')), Listener: row(['canManagePatients']) },
    }],
    await user('doc1', 'doc@c1.test', 'Doctor'),
    await user('listener1', 'listener@c1.test', 'Listener'),
    // Deactivated by a test while signed in, so that the store refuses a recording.
    await user('doc2', 'leaving@c1.test', 'Doctor'),
    ['patients/p1', { clinicId: 'c1', name: 'Ann Lee', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 2 }],
    ['patients/p2', { clinicId: 'c1', name: 'Bo Late', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 }],
  ]);
  ui = await secured.openPage();
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const emit = (msg, page = ui.page) => emitMessage(page, msg);
const calls = (page = ui.page) => invokedNames(page);
const clearCalls = (page = ui.page) => page.evaluate(() => { window.__bridgeStub.calls.length = 0; });

const view = (page = ui.page) => dashboardView(page);

async function signIn(email, { page = ui.page } = {}) {
  const r = await submitLogin(page, email, PW);
  assert.equal(r.signedIn, true);
  return r;
}

async function logout(page = ui.page) {
  await page.click('#logoutBtn');
  await pressModalButton(page, 'Logout');
  await page.waitForSelector('#authScreen:not(.hidden)');
}

// A fresh page state with the given stored active patient (none by default).
async function freshPage({ patient = '', page = ui.page, baseUrl = ui.baseUrl } = {}) {
  await page.evaluate((p) => {
    localStorage.clear();
    if (p) localStorage.setItem('tarn_active_patient_clinic_v1_c1', p);
  }, patient);
  await reboot(page, baseUrl);
}

test('the install step: progress on the bar and in the status, then the start', async () => {
  const p = await secured.openPage({
    config: {
      page: { BACKEND_BUNDLE_URL: 'https://bundles.example/backend.zip', BACKEND_BUNDLE_SHA256: 'ab12' },
    },
    bridge: {
      handlers: {
        ensure_backend_installed: '() => new Promise((ok) => { window.__finishInstall = ok; })',
        start_backend: '() => new Promise((ok) => { window.__finishStart = ok; })',
      },
    },
  });
  try {
    await p.page.fill('#loginEmail', 'doc@c1.test');
    await p.page.fill('#loginPassword', PW);
    await p.page.click('#loginSubmitBtn');
    await p.page.waitForFunction(() => typeof window.__finishInstall === 'function', null, { timeout: 30000 });
    assert.equal((await view(p.page)).status, 'Preparing backend…');
    assert.deepEqual(await p.page.evaluate(() => window.__bridgeStub.calls), [
      { name: 'ensure_backend_installed', args: { backendBundleUrl: 'https://bundles.example/backend.zip', backendBundleSha256: 'ab12' } },
    ]);

    const install = (payload) => p.page.evaluate((x) => window.__bridgeStub.emit('backend-install-progress', x), payload);
    const cases = [
      [{ phase: 'downloading', indeterminate: true, downloaded: 0, total: null, percent: 0 }, 'Downloading backend… 0 B', true, ''],
      [{ phase: 'downloading', indeterminate: true, downloaded: 5 * 1048576, total: null, percent: 0 }, 'Downloading backend… 5.0 MB', true, ''],
      [{ phase: 'downloading', indeterminate: false, downloaded: 1536, total: 1048576, percent: 0.1 }, 'Downloading backend… 1.5 KB / 1.0 MB (0%)', false, '0%'],
      [{ phase: 'downloading', indeterminate: false, downloaded: 524288, total: 1048576, percent: 42.5 }, 'Downloading backend… 512.0 KB / 1.0 MB (43%)', false, '43%'],
      [{ phase: 'downloading', indeterminate: false, downloaded: 524288, total: null, percent: 'n/a' }, 'Downloading backend… 0%', false, '0%'],
      [{ phase: 'extracting', percent: 85, current: 0, total: 12 }, 'Extracting backend… 0 / 12 files', false, '85%'],
      [{ phase: 'extracting', percent: 99.6 }, 'Extracting backend…', false, '100%'],
      [{ phase: 'complete', percent: 100 }, 'Backend installed', false, '100%'],
    ];
    for (const [payload, status, indeterminate, width] of cases) {
      await install(payload);
      const v = await view(p.page);
      assert.deepEqual([v.status, v.barShown, v.barIndeterminate], [status, true, indeterminate], JSON.stringify(payload));
      if (width) assert.equal(v.barWidth, width, JSON.stringify(payload));
    }
    // Reports without a known phase change nothing.
    for (const bad of [null, 'complete', {}, { phase: 'verifying', percent: 5 }, { phase: '<b>x</b>' }]) await install(bad);
    assert.equal((await view(p.page)).status, 'Backend installed');

    await p.page.evaluate(() => window.__finishInstall(null));
    await p.page.waitForFunction(() => typeof window.__finishStart === 'function');
    let v = await view(p.page);
    assert.deepEqual([v.status, v.barShown, v.barIndeterminate], ['Connecting to backend…', true, true]);
    await p.page.evaluate(() => window.__finishStart(null));
    await p.page.waitForFunction(() => document.getElementById('statusText').textContent === 'Resuming backend…');
    assert.deepEqual(await calls(p.page), ['ensure_backend_installed', 'start_backend', 'set_audio_source']);
    v = await view(p.page);
    assert.deepEqual([v.barShown, v.barIndeterminate, v.recordDisabled], [true, true, true], 'sliding until the backend speaks');
    await emit({ type: 'model_loaded' }, p.page);
    assert.equal((await view(p.page)).barShown, false);

    // A failed install is reported, and the start goes ahead regardless.
    await p.page.evaluate(() => localStorage.clear());
    await reboot(p.page, p.baseUrl);
    await p.page.evaluate(() => {
      window.__bridgeStub.handlers.ensure_backend_installed = () => { throw new Error('Backend bundle digest mismatch'); };
    });
    await p.page.fill('#loginEmail', 'doc@c1.test');
    await p.page.fill('#loginPassword', PW);
    await p.page.click('#loginSubmitBtn');
    const m = await readModal(p.page, { timeout: 30000 });
    assert.deepEqual([m.title, m.message], ['Command failed', 'ensure_backend_installed\n\nBackend bundle digest mismatch']);
    assert.deepEqual(await calls(p.page), ['ensure_backend_installed'], 'nothing more while the dialog is open');
    await pressModalButton(p.page);
    await p.page.waitForFunction(() => typeof window.__finishStart === 'function' && window.__bridgeStub.calls.length === 2);
    v = await view(p.page);
    assert.deepEqual([v.status, v.barShown, v.barIndeterminate], ['Connecting to backend…', true, true]);
    await p.page.evaluate(() => window.__finishStart(null));
    await p.page.waitForFunction(() => document.getElementById('statusText').textContent === 'Resuming backend…');
    assert.ok(p.logs.some((l) => l.startsWith('error: Backend install failed:')), p.logs.join('\n'));
  } finally {
    await p.close();
  }
});

test('a failed start: Login failed, still signed in, and the next login tries again', async () => {
  await freshPage();
  await ui.page.evaluate(() => { window.__bridgeStub.handlers.start_backend = () => { throw new Error('no backend program'); }; });
  await ui.page.fill('#loginEmail', 'doc@c1.test');
  await ui.page.fill('#loginPassword', PW);
  await ui.page.click('#loginSubmitBtn');
  let m = await readModal(ui.page, { timeout: 30000 });
  assert.deepEqual([m.title, m.message], ['Command failed', 'start_backend\n\nno backend program']);
  await pressModalButton(ui.page);
  m = await readModal(ui.page);
  assert.deepEqual([m.title, m.message], ['Login failed', 'Login failed: no backend program']);
  await pressModalButton(ui.page);
  let v = await view();
  assert.equal(v.status, 'Connecting to backend…');
  assert.equal(v.recordDisabled, true);
  assert.equal(v.barShown, false);
  assert.deepEqual(await calls(), ['start_backend'], 'no audio source without a backend');

  await logout();
  await ui.page.evaluate(() => { delete window.__bridgeStub.handlers.start_backend; window.__bridgeStub.calls.length = 0; });
  await signIn('doc@c1.test');
  assert.deepEqual(await calls(), ['start_backend', 'set_audio_source']);
  v = await view();
  assert.equal(v.status, 'Resuming backend…');
});

test('a refused audio source is shown and then ignored', async () => {
  await freshPage();
  await ui.page.evaluate(() => { window.__bridgeStub.handlers.set_audio_source = () => { throw new Error('pipe closed'); }; });
  await ui.page.fill('#loginEmail', 'doc@c1.test');
  await ui.page.fill('#loginPassword', PW);
  await ui.page.click('#loginSubmitBtn');
  const m = await readModal(ui.page, { timeout: 30000 });
  assert.deepEqual([m.title, m.message], ['Command failed', 'set_audio_source\n\npipe closed']);
  await pressModalButton(ui.page);
  await ui.page.waitForFunction(() => document.getElementById('statusText').textContent === 'Resuming backend…');
  assert.equal(await isModalOpen(ui.page), false, 'no Login failed');
});

test('logout and login with a loaded model: Ready at once, the button by permission', async () => {
  await freshPage({ patient: 'p1' });
  await signIn('doc@c1.test');
  await emit({ type: 'model_loaded' });
  // (A recording under way, or stopped with its files still to come, is kept first: see the
  // tests below; this one stopped without audio.)
  await emit({ type: 'recording_started', source: 'system+mic' });
  await emit({ type: 'recording_stopped' });
  await emit({ type: 'status', text: 'Ready', fg: 'green' });
  await clearCalls();
  await logout();
  assert.deepEqual(await calls(), [], 'logout sends nothing to the backend');
  let v = await view();
  assert.deepEqual([v.recordLabel, v.indicator, v.recordDisabled], [IDLE, '', true]);

  await signIn('doc@c1.test');
  v = await view();
  assert.deepEqual([v.status, v.dot, v.recordDisabled], ['Ready', 'green', false]);
  assert.deepEqual(await calls(), [], 'the backend is not started twice');

  // Without the record permission the button stays off, until the backend turns it on; then
  // pressing it is refused and sends nothing.
  await logout();
  await signIn('listener@c1.test');
  v = await view();
  assert.deepEqual([v.status, v.recordDisabled], ['Ready', true]);
  await emit({ type: 'model_loaded' });
  assert.equal((await view()).recordDisabled, false);
  await ui.page.click('#recordBtn');
  const m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['⚠', 'Not allowed', 'You do not have permission to record.']);
  await pressModalButton(ui.page);
  assert.deepEqual(await calls(), []);
});

test('the backend ends: Backend Crashed, and the next login starts a new one', async () => {
  await freshPage({ patient: 'p1' });
  await signIn('doc@c1.test');
  await emit({ type: 'model_loaded' });
  await emit({ type: 'recording_started', source: 'system+mic' });
  await ui.page.evaluate(() => window.__bridgeStub.emit('python-terminated', { code: 3, stderr: '  Traceback (most recent call last):\n  <b>boom</b>\n' }));
  let v = await view();
  assert.deepEqual([v.recordDisabled, v.dot, v.recordLabel, v.indicator], [true, 'red', IDLE, '']);
  const m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title], ['✖', 'Backend Crashed']);
  assert.equal(m.message, 'The Python backend process terminated unexpectedly.\n\nExit code: 3\n\nTraceback (most recent call last):\n  <b>boom</b>');
  await pressModalButton(ui.page);
  await ui.page.evaluate(() => window.__bridgeStub.emit('python-terminated', { code: null, stderr: '' }));
  assert.equal((await readModal(ui.page)).message, 'The Python backend process terminated unexpectedly.\n\nExit code: null');
  await pressModalButton(ui.page);

  await clearCalls();
  await logout();
  await signIn('doc@c1.test');
  assert.deepEqual(await calls(), ['start_backend', 'set_audio_source']);
  v = await view();
  assert.deepEqual([v.status, v.recordDisabled], ['Resuming backend…', true]);
});

test('storing a finished recording under the active patient', async () => {
  await freshPage({ patient: 'p1' });
  await signIn('doc@c1.test');
  const before = Date.now();
  await emit({
    type: 'recording_files', mixed_path: 'C:\\Users\\ann\\Orvane\\rec_01\\mixed.wav',
    system_path: '/home/ann/rec_01/system.wav', mic_path: '/home/ann/rec_01/mic.wav', duration_seconds: 61.5,
  });
  await emit({ type: 'recording_files', mixed_path: '/home/ann/rec_02/', duration_seconds: 'odd' });
  const mine = async () => (await listDocs(secured.host, PROJECT, 'recordings')).filter((d) => d.data.patientId === 'p1');
  let docs;
  for (let i = 0; i < 100 && (docs = await mine()).length < 2; i++) await new Promise((r) => setTimeout(r, 100));
  const withTracks = docs.find((d) => d.data.mixedPath.startsWith('C:')).data;
  const bare = docs.find((d) => d.data.mixedPath.startsWith('/')).data;
  assert.ok(withTracks.createdAtMs >= before && withTracks.createdAtMs <= Date.now());
  assert.deepEqual({ ...withTracks, createdAtMs: 0 }, {
    clinicId: 'c1', patientId: 'p1', createdAtMs: 0, durationSeconds: 61.5,
    mixedPath: 'C:\\Users\\ann\\Orvane\\rec_01\\mixed.wav', systemPath: '/home/ann/rec_01/system.wav', micPath: '/home/ann/rec_01/mic.wav',
    mixedFileName: 'mixed.wav', systemFileName: 'system.wav', micFileName: 'mic.wav', source: 'system+mic',
  });
  assert.deepEqual({ ...bare, createdAtMs: 0 }, {
    clinicId: 'c1', patientId: 'p1', createdAtMs: 0, durationSeconds: 0,
    mixedPath: '/home/ann/rec_02/', systemPath: '', micPath: '',
    mixedFileName: 'mixed.wav', systemFileName: '', micFileName: '', source: 'system+mic',
  });
  for (const d of docs) assert.match(d.id, new RegExp(`^${d.data.createdAtMs}_\\d{1,6}$`));
  assert.equal(await isModalOpen(ui.page), false);
});

test('nothing is stored without a mixed file or an active patient; a refused write warns', async () => {
  const count = async () => (await listDocs(secured.host, PROJECT, 'recordings')).length;
  await freshPage({ patient: 'p1' });
  await signIn('doc@c1.test');
  const start = await count();
  for (const msg of [{}, { mixed_path: '' }, { mixed_path: '   ' }, { mixed_path: 12 }, { system_path: '/a/system.wav' }]) {
    await emit({ type: 'recording_files', ...msg });
  }
  await logout();
  await freshPage();
  await signIn('doc@c1.test');
  await emit({ type: 'recording_files', mixed_path: '/home/ann/rec_03/mixed.wav' });
  // Its transcription ends in its own session: a later one's transcript is not taken for it.
  await emit({ type: 'transcription_done', original: '', medical: '' });
  await logout();
  await freshPage({ patient: 'p2' });
  await signIn('leaving@c1.test');
  // Deactivated elsewhere while signed in: the rules refuse the recording.
  await secured.seed([await user('doc2', 'leaving@c1.test', 'Doctor', { status: 'inactive' })]);
  await emit({ type: 'recording_files', mixed_path: '/home/bo/rec_04/mixed.wav' });
  // The transcript still arrives while the warning is up.
  await emit({ type: 'transcription_done', original: 'Said', medical: 'Stated' });
  const m = await readModal(ui.page, { timeout: 20000 });
  assert.equal(m.icon, '⚠');
  assert.equal(m.title, 'Recording not saved');
  assert.match(m.message, /^Failed to save recording metadata to Firestore: .*permission/i);
  await pressModalButton(ui.page);
  assert.match(await ui.page.evaluate(() => document.getElementById('originalText').value), /\nSaid\n\n$/);
  assert.equal(await count(), start);
});

const recordingsAt = async (mixedPath) => (await listDocs(secured.host, PROJECT, 'recordings')).filter((d) => d.data.mixedPath === mixedPath);
const shown = (id) => ui.page.evaluate((x) => !document.getElementById(x).closest('.hidden'), id);
const toggles = async () => (await calls()).filter((n) => n === 'toggle_recording').length;

// Signed in as doc1 with Ann Lee active, a model loaded and a recording started by the button.
async function recordingUnderWay() {
  await freshPage({ patient: 'p1' });
  await signIn('doc@c1.test');
  await emit({ type: 'model_loaded' });
  await clearCalls();
  await ui.page.click('#recordBtn');
  assert.deepEqual(await calls(), ['toggle_recording']);
  await emit({ type: 'recording_started', source: 'system+mic' });
}

const holdNote = () => ui.page.evaluate(() => ({
  shown: !document.getElementById('patientHoldNote').closest('.hidden'),
  text: document.getElementById('patientHoldNote').textContent,
  pickerDisabled: document.getElementById('patientPickerBtn').disabled,
}));

// Picks another patient in the dashboard's picker, as far as the page lets it (a refusal is dismissed).
async function tryToPick(id) {
  await ui.page.evaluate(() => document.getElementById('patientPickerBtn').click());
  await ui.page.evaluate((x) => document.querySelector(`#patientPickerList .picker-item[data-id="${x}"]`)?.click(), id);
  if (await isModalOpen(ui.page)) await pressModalButton(ui.page);
}

test('a logout while recording asks first; stopping keeps it under its own patient before the session ends, and nothing of it reaches the next', async () => {
  await recordingUnderWay();
  // The recording holds the patient of its start, and is stored under it.
  assert.deepEqual(await holdNote(), { shown: true, text: 'Recording for Ann Lee is under way.', pickerDisabled: true });
  await tryToPick('p2');

  await ui.page.click('#logoutBtn');
  let m = await readModal(ui.page);
  assert.deepEqual([m.title, m.message, m.buttons.map((b) => b.label)],
    ['Confirm logout', 'A recording is under way. Stop it and keep it for Ann Lee?', ['Cancel', 'Stop, keep and log out']]);
  await pressModalButton(ui.page, 'Cancel');
  assert.equal(await toggles(), 1, 'Cancel sends nothing');
  assert.deepEqual([await shown('dashboardScreen'), (await view()).recordLabel], [true, STOP]);

  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Stop, keep and log out');
  await ui.page.waitForFunction(() => window.__bridgeStub.calls.filter((c) => c.name === 'toggle_recording').length === 2);
  await emit({ type: 'recording_stopped' });
  // Signed in until the files are stored, and no new recording can start meanwhile.
  assert.deepEqual([await shown('dashboardScreen'), (await view()).recordDisabled], [true, true]);
  await emit({ type: 'recording_files', mixed_path: '/home/ann/rec_10/mixed.wav', duration_seconds: 4 });
  await ui.page.waitForSelector('#authScreen:not(.hidden)', { timeout: 20000 });
  assert.equal((await holdNote()).shown, false);
  const kept = await recordingsAt('/home/ann/rec_10/mixed.wav');
  assert.deepEqual(kept.map((d) => [d.data.clinicId, d.data.patientId, d.data.durationSeconds]), [['c1', 'p1', 4]]);

  // Its transcription ends after the logout, in the next session: none of it is shown there.
  await emit({ type: 'status', text: 'Transcribing…', fg: 'orange' });
  await signIn('doc@c1.test');
  for (const msg of [
    { type: 'progress', mode: 'percent', value: 60, source: 'stderr_tqdm' },
    { type: 'progress', mode: 'percent', value: 80, text: 'Transcribing… 80%' },
    { type: 'transcription_done', original: 'Late words', medical: 'Late terms' },
    { type: 'warning', title: 'Nothing recognised', message: 'No speech was recognised in the recording.' },
    { type: 'status', text: 'Ready', fg: 'green' },
  ]) await emit(msg);
  let v = await view();
  assert.deepEqual([v.original, v.medical, v.barShown, v.status, v.recordLabel, v.recordDisabled], ['', '', false, 'Ready', IDLE, false]);
  assert.equal(await isModalOpen(ui.page), false);

  // The first press starts this session's own recording, whose text is shown.
  await clearCalls();
  await ui.page.click('#recordBtn');
  for (const msg of [
    { type: 'recording_started', source: 'system+mic' }, { type: 'recording_stopped' },
    { type: 'recording_files', mixed_path: '/home/ann/rec_11/mixed.wav' },
    { type: 'transcription_done', original: 'Own words', medical: 'Own terms' },
  ]) await emit(msg);
  v = await view();
  assert.equal((await holdNote()).shown, false, 'released at the stop');
  assert.match(v.original, /^\[[^\]]+\]\nOwn words\n\n$/);
  assert.match(v.medical, /^\[[^\]]+\]\nOwn terms\n\n$/);
  assert.deepEqual(await calls(), ['toggle_recording']);
  for (let i = 0; i < 100 && !(await recordingsAt('/home/ann/rec_11/mixed.wav')).length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal((await recordingsAt('/home/ann/rec_11/mixed.wav')).length, 1);
  await logout();
});

// The question once the wait for a stopped recording's files has run out (15 s).
async function notHandedOver() {
  await ui.page.waitForFunction(() => !document.getElementById('modalOverlay').classList.contains('hidden')
    && document.getElementById('modalTitle').textContent === 'Recording not handed over', null, { timeout: 30000 });
  return readModal(ui.page);
}

test('a stopped recording whose files never come: stay signed in and they are stored when they come, or log out and they are not', async () => {
  await recordingUnderWay();
  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Stop, keep and log out');
  let m = await notHandedOver();
  assert.deepEqual([m.title, m.message, m.buttons.map((b) => b.label)], ['Recording not handed over',
    'The speech backend has not handed over the recording within 15 s. Stay signed in and it is stored under Ann Lee as soon as it comes; log out now and it is kept on this computer when it comes, and stored under Ann Lee at your next login.',
    ['Stay signed in', 'Log out now']]);
  await pressModalButton(ui.page, 'Stay signed in');
  let v = await view();
  assert.deepEqual([await shown('dashboardScreen'), v.recordLabel, v.recordDisabled], [true, STOP, false]);
  for (const msg of [
    { type: 'recording_stopped' }, { type: 'recording_files', mixed_path: '/home/ann/rec_20/mixed.wav' },
    { type: 'transcription_done', original: 'Stayed', medical: 'Stayed' },
  ]) await emit(msg);
  for (let i = 0; i < 100 && !(await recordingsAt('/home/ann/rec_20/mixed.wav')).length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual((await recordingsAt('/home/ann/rec_20/mixed.wav')).map((d) => d.data.patientId), ['p1']);

  // Log out now: the next session's button waits until the backend reports that recording stopped.
  await clearCalls();
  await ui.page.click('#recordBtn');
  await emit({ type: 'recording_started', source: 'system+mic' });
  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Stop, keep and log out');
  await notHandedOver();
  await pressModalButton(ui.page, 'Log out now');
  await ui.page.waitForSelector('#authScreen:not(.hidden)');
  v = await view();
  assert.deepEqual([v.recordLabel, v.indicator, v.recordDisabled], [IDLE, '', true]);
  await signIn('doc@c1.test');
  v = await view();
  assert.deepEqual([v.status, v.recordLabel, v.recordDisabled], ["The previous session's recording is still being stopped…", IDLE, true]);
  await emit({ type: 'record_button', enabled: true });
  assert.equal((await view()).recordDisabled, true);
  await emit({ type: 'recording_stopped' });
  v = await view();
  assert.deepEqual([v.status, v.recordLabel, v.recordDisabled], ['Ready', IDLE, false]);
  await emit({ type: 'recording_files', mixed_path: '/home/ann/rec_21/mixed.wav' });
  await emit({ type: 'transcription_done', original: 'Left behind', medical: 'Left behind' });
  // Kept for the user who started it, under its patient; that user is back, so it is stored now.
  for (let i = 0; i < 100 && !(await recordingsAt('/home/ann/rec_21/mixed.wav')).length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual((await recordingsAt('/home/ann/rec_21/mixed.wav')).map((d) => d.data.patientId), ['p1']);
  assert.equal((await readModal(ui.page)).title, 'Recording stored');
  await pressModalButton(ui.page, 'OK');
  assert.equal((await view()).original, '', 'its text belongs to the ended session');
  assert.deepEqual(await calls(), ['toggle_recording', 'toggle_recording'], 'the start, and the one stop');
});

test('a start pressed just before a logout is stopped when it begins, and is not the next session\'s', async () => {
  await freshPage({ patient: 'p1' });
  await signIn('doc@c1.test');
  await emit({ type: 'model_loaded' });
  await clearCalls();
  await ui.page.click('#recordBtn');
  await logout();
  await signIn('doc@c1.test');
  await emit({ type: 'recording_started', source: 'system+mic' });
  assert.deepEqual(await calls(), ['toggle_recording', 'toggle_recording'], 'the press, and the stop of what it started');
  let v = await view();
  assert.deepEqual([v.status, v.recordLabel, v.indicator, v.recordDisabled],
    ["The previous session's recording is still being stopped…", IDLE, '', true]);
  for (const msg of [
    { type: 'recording_stopped' }, { type: 'recording_files', mixed_path: '/home/ann/rec_30/mixed.wav' },
    { type: 'transcription_done', original: 'Pressed before', medical: 'Pressed before' },
  ]) await emit(msg);
  v = await view();
  assert.deepEqual([v.status, v.recordLabel, v.recordDisabled, v.original], ['Ready', IDLE, false, '']);
  // The recording is the pressing user's, kept under the patient of the press.
  for (let i = 0; i < 100 && !(await recordingsAt('/home/ann/rec_30/mixed.wav')).length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual((await recordingsAt('/home/ann/rec_30/mixed.wav')).map((d) => d.data.patientId), ['p1']);
  assert.equal((await readModal(ui.page)).title, 'Recording stored');
  await pressModalButton(ui.page, 'OK');

  // This session's own press starts its own recording.
  await ui.page.click('#recordBtn');
  await emit({ type: 'recording_started', source: 'system+mic' });
  assert.equal((await view()).recordLabel, STOP);
  await emit({ type: 'recording_stopped' });
  await emit({ type: 'recording_files', mixed_path: '/home/ann/rec_31/mixed.wav' });
  for (let i = 0; i < 100 && !(await recordingsAt('/home/ann/rec_31/mixed.wav')).length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual((await recordingsAt('/home/ann/rec_31/mixed.wav')).map((d) => d.data.patientId), ['p1']);
  await logout();
});

test('files of an ended session that come while another user is signed in wait in their own user\'s outbox', async () => {
  await freshPage({ patient: 'p1' });
  await signIn('doc@c1.test');
  await emit({ type: 'model_loaded' });
  await ui.page.click('#recordBtn');
  await logout();
  await signIn('listener@c1.test');
  for (const msg of [
    { type: 'recording_started', source: 'system+mic' }, { type: 'recording_stopped' },
    { type: 'recording_files', mixed_path: '/home/ann/rec_40/mixed.wav' },
  ]) await emit(msg);
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(await recordingsAt('/home/ann/rec_40/mixed.wav'), [], 'not stored for the user signed in now');
  const outboxes = await ui.page.evaluate(() => Object.fromEntries(Object.keys(localStorage)
    .filter((k) => k.startsWith('tarn_recording_outbox_v1_')).map((k) => [k, JSON.parse(localStorage.getItem(k))])));
  assert.deepEqual(Object.keys(outboxes), ['tarn_recording_outbox_v1_c1_doc1']);
  assert.deepEqual(outboxes.tarn_recording_outbox_v1_c1_doc1.map((e) => [e.data.mixedPath, e.data.patientId]), [['/home/ann/rec_40/mixed.wav', 'p1']]);

  // Its user's next login stores it.
  await logout();
  await signIn('doc@c1.test');
  for (let i = 0; i < 100 && !(await recordingsAt('/home/ann/rec_40/mixed.wav')).length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual((await recordingsAt('/home/ann/rec_40/mixed.wav')).map((d) => d.data.patientId), ['p1']);
  assert.equal((await readModal(ui.page)).title, 'Recording stored');
  await pressModalButton(ui.page, 'OK');
  await logout();
});
