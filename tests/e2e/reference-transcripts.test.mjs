// Transcripts belong to the panes the user sees and edits, never to the backend process: with
// the reference backend in the built shell, a second recording leaves the user's edit in place
// and adds only its own text, and after a logout another clinic's user records and sees nothing
// of the first user's patient. The engine is a small program answering "Note N ..." with N
// counting the transcriptions it has made.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { putDoc } from '../support/firestore-emulator.mjs';
import { visible } from '../support/app-fixture.mjs';
import {
  startReferenceApp, signInReady, choosePatient, noteEngineScript, noteText,
} from '../support/reference-app.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const projectId = `demo-e2e-reference-tx-${process.pid}`;

let ctx;
let app;
let shell;

const value = (id) => shell.evaluate(`document.getElementById(${JSON.stringify(id)}).value`);
const note = noteText;

before(async () => {
  ctx = await startReferenceApp({
    projectId,
    patients: [{ id: 'pat-a', name: 'Mara Quinn' }],
    engineScript: noteEngineScript(),
  });
  ({ app } = ctx);
  ({ shell } = app);
});

after(async () => {
  await ctx?.close();
});

const signIn = (email, password) => signInReady(shell, email, password);

// One recording of about a second; resolves when its transcript has reached the original pane.
async function recordOnce(expected) {
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('recordBtn').textContent === '⬛\\u00a0\\u00a0Stop Recording'`);
  await shell.waitFor(`document.getElementById('recordingDuration').textContent === '00:01'`, { timeoutMs: 10_000 });
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('originalText').value.includes(${JSON.stringify(expected)})`, { timeoutMs: 30_000 });
  await shell.waitFor(`document.getElementById('statusText').textContent === 'Ready'`);
}

test('a second recording keeps the edited panes and adds only its own text', async () => {
  await signIn(app.admin.adminEmail, app.admin.password);
  await choosePatient(shell, 'pat-a', 'Mara Quinn');
  await recordOnce(note(1));
  assert.match(await value('medicalText'), /Note 1 about the patient with hypertension\./);

  // The clinician corrects the first note in the pane, as typed at its end.
  await shell.evaluate(`(() => { const p = document.getElementById('originalText'); p.focus();
    p.setSelectionRange(p.value.length, p.value.length); return true; })()`);
  await shell.type('Edited by the doctor.');
  const edited = await value('originalText');
  assert.ok(edited.endsWith('Edited by the doctor.'), edited);

  await recordOnce(note(2));
  const original = await value('originalText');
  assert.ok(original.startsWith(edited), `the edit stays:\n${original}`);
  assert.equal(original.split(note(1)).length - 1, 1, `the first note once:\n${original}`);
  assert.match(original.slice(edited.length), /^\[[^\]\n]+\]\nNote 2 about the patient with high blood pressure\.\n\n$/);
  const medical = await value('medicalText');
  assert.equal(medical.split('Note 1').length - 1, 1, medical);
  assert.equal(medical.split('Note 2').length - 1, 1, medical);
});

test("after a logout, another clinic's user records and sees nothing of the first user's", async () => {
  const { stdout } = await promisify(execFile)(process.execPath, [
    join(root, 'scripts', 'provision-clinic.mjs'), '--project', projectId, '--clinic-name', 'Dune Clinic',
    '--admin-email', 'admin@dune.example', '--admin-name', 'Dr Ben Reyes', '--json',
  ], { env: { ...process.env, FIRESTORE_EMULATOR_HOST: app.emulator.host } });
  const other = JSON.parse(stdout);
  assert.notEqual(other.clinicId, app.admin.clinicId);
  await putDoc(app.emulator.host, projectId, 'patients/pat-b', {
    clinicId: other.clinicId, name: 'Ivo Lind', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1,
  });

  await shell.clickElement('logoutBtn');
  await shell.waitFor(visible('modalOverlay'));
  await shell.evaluate(`[...document.querySelectorAll('#modalBtns button')].find((b) => b.textContent === 'Logout').click()`);
  await signIn(other.adminEmail, other.password);
  assert.equal(await value('originalText'), '');
  assert.equal(await value('medicalText'), '');

  await choosePatient(shell, 'pat-b', 'Ivo Lind');
  await recordOnce(note(3));
  for (const id of ['originalText', 'medicalText']) {
    const text = await value(id);
    for (const earlier of ['Note 1', 'Note 2', 'Edited by the doctor']) assert.ok(!text.includes(earlier), `${id}: ${text}`);
    assert.match(text, /^\[[^\]\n]+\]\nNote 3 about the patient with (high blood pressure|hypertension)\.\n\n$/);
  }
});
