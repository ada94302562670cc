// A logout hands nothing of one user's recording or transcript to the next: in the built shell
// with the reference backend recording from a private PulseAudio server, (a) a logout while
// recording asks first, and stopping keeps the recording under the first user's clinic and
// patient before the session ends; the next user, of another clinic, sees "Start Recording" and
// starts a recording of their own. (b) A transcription still running when its user logs out
// never reaches the next user's panes, status or progress bar; its recording stays stored.
// The engine answers "Note N …" with N counting its transcriptions, and waits while the file
// "hold" beside it exists.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { listDocs, putDoc } from '../support/firestore-emulator.mjs';
import { visible, SCREENSHOTS } from '../support/app-fixture.mjs';
import { pollUntil } from '../support/process-output.mjs';
import {
  startReferenceApp, signInReady, choosePatient, noteEngineScript, noteText,
} from '../support/reference-app.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const projectId = `demo-e2e-reference-logout-${process.pid}`;
const IDLE = '⬤\u00a0\u00a0Start Recording';
const STOP = '⬛\u00a0\u00a0Stop Recording';

let ctx;
let app;
let shell;
let other;

const value = (id) => shell.evaluate(`document.getElementById(${JSON.stringify(id)}).value`);
const label = () => shell.evaluate(`document.getElementById('recordBtn').textContent`);
const note = noteText;
const recordings = () => listDocs(app.emulator.host, projectId, 'recordings');
const hold = () => join(ctx.work, 'hold');

before(async () => {
  ctx = await startReferenceApp({
    projectId,
    patients: [{ id: 'pat-a', name: 'Mara Quinn' }],
    engineScript: noteEngineScript({ holdable: true }),
  });
  ({ app } = ctx);
  ({ shell } = app);
  const { stdout } = await promisify(execFile)(process.execPath, [
    join(root, 'scripts', 'provision-clinic.mjs'), '--project', projectId, '--clinic-name', 'Dune Clinic',
    '--admin-email', 'admin@dune.example', '--admin-name', 'Dr Ben Reyes', '--json', '--secured',
  ], { env: { ...process.env, FIRESTORE_EMULATOR_HOST: app.emulator.host } });
  other = JSON.parse(stdout);
  await putDoc(app.emulator.host, projectId, 'patients/pat-b', {
    clinicId: other.clinicId, name: 'Ivo Lind', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1,
  });
});

after(async () => {
  await ctx?.close();
});

const signIn = (email, password) => signInReady(shell, email, password);

const readModal = () => shell.evaluate(`(() => ({
  title: document.getElementById('modalTitle').textContent,
  message: document.getElementById('modalMsg').textContent,
  buttons: [...document.querySelectorAll('#modalBtns button')].map((b) => b.textContent),
}))()`);
const press = (text) => shell.evaluate(`(() => {
  const b = [...document.querySelectorAll('#modalBtns button')].find((x) => x.textContent === ${JSON.stringify(text)});
  if (!b) return false;
  b.click();
  return true;
})()`);

async function askLogout() {
  await shell.clickElement('logoutBtn');
  await shell.waitFor(visible('modalOverlay'));
  return readModal();
}

async function startRecording() {
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('recordBtn').textContent === ${JSON.stringify(STOP)}`);
  await shell.waitFor(`document.getElementById('recordingDuration').textContent === '00:01'`, { timeoutMs: 10_000 });
}

test("a transcription still running at logout never reaches the next user; its recording stays stored", async () => {
  await signIn(app.admin.adminEmail, app.admin.password);
  await choosePatient(shell, 'pat-a', 'Mara Quinn');
  const before = (await recordings()).length;

  writeFileSync(hold(), '');
  try {
    await startRecording();
    await shell.clickElement('recordBtn');
    await shell.waitFor(`document.getElementById('recordBtn').textContent === ${JSON.stringify(IDLE)}`);
    const docs = await pollUntil(recordings, { done: (d) => d.length === before + 1 });
    const first = docs.filter((d) => d.data.clinicId === app.admin.clinicId).sort((x, y) => y.data.createdAtMs - x.data.createdAtMs)[0];
    assert.equal(first.data.patientId, 'pat-a');

    assert.equal((await askLogout()).message, 'Are you sure you want to log out?');
    assert.ok(await press('Logout'));
    await signIn(other.adminEmail, other.password);
    // Everything the next user is shown from here on: the status, the bar, the panes.
    await shell.evaluate(`(() => {
      const seen = window.__seenByNext = [];
      const $ = (id) => document.getElementById(id);
      const look = () => seen.push({ status: $('statusText').textContent, bar: !$('progressWrap').classList.contains('hidden'),
        original: $('originalText').value, medical: $('medicalText').value });
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      setInterval(look, 20);
      return true;
    })()`);
    await app.keepEvents('python-message', '__messages');
  } finally {
    rmSync(hold(), { force: true });
  }
  await shell.waitFor(`window.__messages.some((m) => m.type === 'transcription_done')`, { timeoutMs: 30_000 });
  await shell.waitFor(`window.__messages.some((m) => m.type === 'status' && m.text === 'Ready')`);
  const done = await shell.evaluate(`window.__messages.find((m) => m.type === 'transcription_done')`);
  assert.equal(done.original, note(1), 'the first user\'s transcription arrived after the logout');
  const seen = await shell.evaluate('window.__seenByNext');
  assert.ok(seen.length > 0);
  for (const s of seen) {
    assert.equal(s.original, '', JSON.stringify(s));
    assert.equal(s.medical, '', JSON.stringify(s));
    assert.equal(s.bar, false, JSON.stringify(s));
    assert.doesNotMatch(s.status, /Transcrib/, JSON.stringify(s));
  }
  assert.equal(await value('originalText'), '');

  const mine = (await recordings()).filter((d) => d.data.clinicId === app.admin.clinicId);
  assert.deepEqual(mine.map((d) => d.data.patientId), ['pat-a']);

  // The next user's own recording still gets its text.
  await choosePatient(shell, 'pat-b', 'Ivo Lind');
  await startRecording();
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('originalText').value.includes(${JSON.stringify(note(2))})`, { timeoutMs: 30_000 });
  assert.ok(!(await value('originalText')).includes('Note 1'));
});

test('a logout while recording asks, stops and keeps the recording for its patient; the next user starts their own', async () => {
  assert.equal((await askLogout()).message, 'Are you sure you want to log out?');
  assert.ok(await press('Logout'));
  await signIn(app.admin.adminEmail, app.admin.password);
  await choosePatient(shell, 'pat-a', 'Mara Quinn');
  const before = await recordings();
  await startRecording();

  // Cancel: still signed in, still recording.
  let m = await askLogout();
  assert.equal(m.message, 'A recording is under way. Stop it and keep it for Mara Quinn?');
  assert.deepEqual(m.buttons, ['Cancel', 'Stop, keep and log out']);
  await shell.screenshot(join(SCREENSHOTS, 'logout-while-recording.png'));
  assert.ok(await press('Cancel'));
  await shell.waitFor(`document.getElementById('recordingDuration').textContent === '00:02'`, { timeoutMs: 10_000 });
  assert.equal(await label(), STOP);
  assert.ok(await shell.evaluate(visible('dashboardScreen')));
  assert.equal((await recordings()).length, before.length);

  m = await askLogout();
  assert.ok(await press('Stop, keep and log out'));
  await shell.waitFor(visible('authScreen'), { timeoutMs: 60_000 });
  // Stored before the session ended, under the first user's clinic and patient.
  const stored = (await recordings()).filter((d) => !before.some((b) => b.id === d.id));
  assert.equal(stored.length, 1);
  assert.equal(stored[0].data.clinicId, app.admin.clinicId);
  assert.equal(stored[0].data.patientId, 'pat-a');
  // The page's clock counts from the press; capture opens a moment later, so the stored
  // samples may fall a few milliseconds short of what the display showed.
  assert.ok(stored[0].data.durationSeconds >= 1.8, `duration ${stored[0].data.durationSeconds}`);

  await signIn(other.adminEmail, other.password);
  assert.equal(await label(), IDLE);
  assert.equal(await value('originalText'), '');
  assert.equal(await value('medicalText'), '');
  await choosePatient(shell, 'pat-b', 'Ivo Lind');
  // The first press starts a recording.
  await startRecording();
  assert.equal((await recordings()).length, before.length + 1, 'nothing stopped by that press');
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('originalText').value.includes(${JSON.stringify(note(4))})`, { timeoutMs: 30_000 });
  for (const id of ['originalText', 'medicalText']) {
    const text = await value(id);
    assert.ok(!text.includes('Note 3'), `${id}: ${text}`);
    assert.match(text, /^\[[^\]\n]+\]\nNote 4 about the patient with (high blood pressure|hypertension)\.\n\n$/);
  }
  const docs = await pollUntil(recordings, { done: (d) => d.length === before.length + 2 });
  const mine = docs.filter((d) => d.data.clinicId === other.clinicId && !before.some((b) => b.id === d.id));
  assert.deepEqual(mine.map((d) => d.data.patientId), ['pat-b']);
  const ofFirst = (list) => list.filter((d) => d.data.clinicId === app.admin.clinicId).length;
  assert.equal(ofFirst(docs), ofFirst(before) + 1);
});
