// A recording's transcript, in Chromium, signed in the secured mode (every write and read under
// the store's rules): the turns of transcription_done stored with the recording, also after a
// logout mid-transcription (for the recording's own user), and the Recordings tab's Transcript
// panel: its lines, a click that plays from that moment, its search, older recordings without
// one, and a 3-hour transcript. The shell's audio stream is a loopback route answering ranges.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pressModalButton, isModalOpen } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { wav } from './support/wav-file.mjs';
import { listDocs } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { emitMessage } from './support/dashboard-page.mjs';

const PROJECT = 'demo-recording-transcripts';
const PW = 'pw-transcript-1';
const dir = mkdtempSync(join(tmpdir(), 'orvane-transcript-'));
const OLD = join(dir, 'old_mixed.wav');
let secured;
let ui;

// The stand-in for the shell's audio stream: whole files, or the byte range asked for.
function serveAudio(route) {
  const path = new URL(route.request().url()).searchParams.get('path') || '';
  let bytes;
  try {
    bytes = readFileSync(path);
  } catch {
    return route.fulfill({ status: 200, contentType: 'text/plain', body: `File not found: ${path}` });
  }
  const range = /^bytes=(\d+)-(\d*)$/.exec(route.request().headers().range || '');
  if (!range) return route.fulfill({ status: 200, contentType: 'audio/wav', headers: { 'accept-ranges': 'bytes' }, body: bytes });
  const from = Number(range[1]);
  const to = Math.min(range[2] ? Number(range[2]) : bytes.length - 1, bytes.length - 1);
  return route.fulfill({
    status: 206, contentType: 'audio/wav', body: bytes.subarray(from, to + 1),
    headers: { 'accept-ranges': 'bytes', 'content-range': `bytes ${from}-${to}/${bytes.length}` },
  });
}

const EXISTING = 'async (args) => args.paths';
const HOSTILE = '<img src=x onerror="window.__xss=1">';
const TURNS = [
  { start_seconds: 0, end_seconds: 4.2, speaker: 'clinician', original: 'Good morning, what brings you in?', medical: 'm' },
  { start_seconds: 4.2, end_seconds: 11, speaker: 'patient', original: 'A fever since Sunday and a dry cough.', medical: 'm' },
  { start_seconds: 12.5, end_seconds: 18, speaker: 'clinician', original: 'Any fever at night?', medical: 'm' },
  { start_seconds: 18, end_seconds: 20, speaker: HOSTILE, original: '<b>not bold</b>', medical: 'm' },
  { start_seconds: 21, end_seconds: 23, speaker: '', original: 'Nobody said this.', medical: 'm' },
];
// Turns of a long consultation: 2,000 of them over three hours.
const longTurns = (n, text = (i) => `Turn ${i + 1} of the long consultation.`) => Array.from({ length: n }, (_, i) => ({
  start_seconds: i * 5.4, end_seconds: i * 5.4 + 5, speaker: i % 2 ? 'patient' : 'clinician', original: text(i), medical: '',
}));

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  writeFileSync(OLD, wav(2));
  const hash = await fastHash(PW);
  const user = (id, role) => [`users/${id}`, { email: `${id}@c1.test`, passwordHash: hash, clinicId: 'c1', role, name: `Dr ${id}` }];
  const all = { canManagePatients: true, canRecord: true, canPlayRecordings: true, canUseReplacements: true };
  await secured.seed([
    user('doc', 'Doctor'), user('nurse', 'Doctor'),
    ['clinics/c1', { name: 'Clinic One' }],
    ['clinic_permissions/c1', {
      clinicId: 'c1', roles: ['Clinic Admin', 'Doctor'],
      permissions: Object.keys(all).map((key) => ({ key, label: key })), matrix: { Doctor: all },
    }],
    ['word_replacements/c1_doc', { clinicId: 'c1', userId: 'doc', updatedAtMs: 1, items: [{ id: 'r1', from: 'knee', to: 'genu', enabled: true, caseSensitive: false }] }],
    ['patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 2 }],
    ['recordings/1000_1', {
      clinicId: 'c1', patientId: 'p1', createdAtMs: 1000, durationSeconds: 2, mixedPath: OLD, mixedFileName: 'old_mixed.wav',
      systemPath: '', micPath: '', systemFileName: '', micFileName: '', source: 'system+mic',
    }],
  ]);
  ui = await secured.openPage({ bridge: { handlers: { existing_paths: EXISTING } } });
  await ui.page.route('**/local-audio?**', serveAudio);
});
after(async () => {
  await ui?.close();
  await secured?.stop();
  rmSync(dir, { recursive: true, force: true });
});

const page = () => ui.page;
const emit = (msg) => emitMessage(page(), msg);
const docs = (collection) => listDocs(secured.host, PROJECT, collection);

async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function signIn(id) {
  const r = await submitLogin(page(), `${id}@c1.test`, PW);
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  await emit({ type: 'model_loaded' });
}

async function freshSignIn(id) {
  await page().evaluate(() => {
    localStorage.clear();
    localStorage.setItem('tarn_active_patient_clinic_v1_c1', 'p1');
  });
  await reboot(page(), ui.baseUrl);
  await signIn(id);
}

async function logout() {
  await page().click('#logoutBtn');
  await pressModalButton(page(), 'Logout');
  await page().waitForSelector('#authScreen:not(.hidden)');
}

// One recording of the given seconds made and its files reported; → its stored recording's id.
async function record(name, seconds) {
  const path = join(dir, `${name}_mixed.wav`);
  writeFileSync(path, wav(seconds));
  await page().click('#recordBtn');
  await emit({ type: 'recording_started', source: 'system+mic' });
  await emit({ type: 'recording_stopped' });
  await emit({ type: 'recording_files', mixed_path: path, duration_seconds: seconds });
  const stored = await until(`the recording ${name}`, async () => (await docs('recordings')).find((d) => d.data.mixedPath === path));
  return stored.id;
}

const transcriptOf = async (recordingId) => (await docs('recording_transcripts'))
  .filter((d) => d.data.recordingId === recordingId).sort((a, b) => a.data.part - b.data.part);

const outbox = () => page().evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('tarn_recording_outbox_v1_'))
  .map((k) => [k, JSON.parse(localStorage.getItem(k)).map((e) => `${e.collection}/${e.id}`)]));

async function openTranscript(recordingId) {
  await page().click('#patientsBtn');
  await page().click('#patientTabRecordings');
  await page().waitForSelector(`#recordingsList .record-row[data-id="${recordingId}"]`);
  await page().click(`#recordingsList .record-row[data-id="${recordingId}"] button[data-action="transcript"]`);
  await page().waitForFunction(() => !/Loading/.test(document.getElementById('transcriptSummary').textContent));
  return transcriptView();
}

const transcriptView = () => page().evaluate(() => ({
  shown: !document.getElementById('transcriptPanel').classList.contains('hidden'),
  title: document.getElementById('transcriptTitle').textContent,
  summary: document.getElementById('transcriptSummary').textContent,
  lines: [...document.querySelectorAll('#transcriptLines .transcript-line')].map((l) => l.textContent),
  marked: [...document.querySelectorAll('#transcriptLines mark')].map((m) => m.textContent),
  elements: [...document.querySelectorAll('#transcriptLines .transcript-line *')].map((e) => e.tagName).filter((t) => !['SPAN', 'MARK'].includes(t)),
}));

test('the turns are stored with the recording; the Transcript panel shows them, plays from a line and finds words', async () => {
  await freshSignIn('doc');
  // A backend without segments: the recording is stored as before, and no transcript.
  const plain = await record('plain', 2);
  await emit({ type: 'transcription_done', original: 'Just text', medical: 'Just text' });
  const id = await record('visit', 30);
  await emit({ type: 'transcription_done', original: 'All of it', medical: 'All of it', segments: TURNS });

  const stored = await until('the transcript', () => transcriptOf(id).then((t) => t.length && t));
  assert.deepEqual(stored.map((d) => [d.id, d.data.clinicId, d.data.patientId, d.data.part, d.data.partCount]), [[id, 'c1', 'p1', 0, 1]]);
  assert.deepEqual(stored[0].data.segments, TURNS.map(({ start_seconds: start, end_seconds: end, speaker, original }) => ({ start, end, speaker, original })));
  assert.deepEqual(await transcriptOf(plain), []);
  assert.deepEqual(await outbox(), [], 'nothing left waiting');
  assert.match(await page().inputValue('#originalText'), /All of it/);

  let v = await openTranscript(id);
  assert.deepEqual(v, {
    shown: true, title: `Transcript — visit_mixed.wav`, summary: '5 lines.', marked: [], elements: [],
    lines: [
      '00:00Clinician:Good morning, what brings you in?',
      '00:04Patient:A fever since Sunday and a dry cough.',
      '00:12Clinician:Any fever at night?',
      `00:18${HOSTILE}:<b>not bold</b>`,
      '00:21Nobody said this.',
    ],
  });
  assert.equal(await page().evaluate(() => window.__xss), undefined, 'labels and text are data');

  // A click plays the recording from that turn, in the one player, by the same stream as Play.
  await page().click('#transcriptLines .transcript-line:nth-child(3)');
  const playing = await page().waitForFunction(() => {
    const a = document.getElementById('recordingsPlayer');
    return !a.classList.contains('hidden') && a.currentTime >= 12.5 && !a.paused && { t: a.currentTime, src: a.getAttribute('src') };
  }, null, { timeout: 20000 });
  const at = await playing.jsonValue();
  assert.ok(at.t < 16, String(at.t));
  assert.equal(at.src, `/local-audio?path=${encodeURIComponent(join(dir, 'visit_mixed.wav'))}`);
  // Another line moves the same player back.
  await page().click('#transcriptLines .transcript-line:nth-child(2)');
  await page().waitForFunction(() => { const t = document.getElementById('recordingsPlayer').currentTime; return t >= 4.2 && t < 8; });

  // The search keeps the lines holding the word, marked; case does not matter.
  const cases = [
    ['FEVER', ['00:04Patient:A fever since Sunday and a dry cough.', '00:12Clinician:Any fever at night?'], ['fever', 'fever'], '2 of 5 lines hold “FEVER”.'],
    ['patient', ['00:04Patient:A fever since Sunday and a dry cough.'], ['Patient'], '1 of 5 lines hold “patient”.'],
    ['<b>', [`00:18${HOSTILE}:<b>not bold</b>`], ['<b>'], '1 of 5 lines hold “<b>”.'],
    ['stethoscope', [], [], 'No line holds “stethoscope”.'],
    ['', v.lines, [], '5 lines.'],
  ];
  for (const [query, lines, marked, summary] of cases) {
    await page().fill('#transcriptSearch', query);
    v = await transcriptView();
    assert.deepEqual([v.lines, v.marked, v.summary, v.elements], [lines, marked, summary, []], query);
  }

  // Recordings without one: the backend sent no segments, or it was made before transcripts were kept.
  for (const older of [plain, '1000_1']) {
    v = await openTranscript(older);
    assert.deepEqual([v.shown, v.summary, v.lines], [true, 'No transcript was kept for this recording.', []], older);
  }
  await page().click('#transcriptCloseBtn');
  assert.equal((await transcriptView()).shown, false);
  assert.deepEqual(ui.errors, []);
  await logout();
});

test('a transcription that ends after a logout is kept for the recording\'s own user and stored at their next login', async () => {
  await freshSignIn('doc');
  const id = await record('late', 2);
  await page().click('#patientsBtn');
  await logout();
  await emit({ type: 'status', text: 'Transcribing…', fg: 'orange' });
  await emit({ type: 'transcription_done', original: 'Late', medical: 'Late', segments: TURNS.slice(0, 2) });
  const key = await until('the kept transcript', async () => (await outbox()).find(([, entries]) => entries.includes(`recording_transcripts/${id}`)));
  assert.match(key[0], /_c1_doc$/);
  assert.deepEqual(await transcriptOf(id), []);

  // Someone else signing in stores none of it.
  await signIn('nurse');
  await page().waitForTimeout(500);
  assert.deepEqual(await transcriptOf(id), []);
  await logout();

  await signIn('doc');
  const stored = await until('the stored transcript', () => transcriptOf(id).then((t) => t.length && t));
  assert.deepEqual(stored[0].data.segments.map((s) => s.original), [TURNS[0].original, TURNS[1].original]);
  await until('the outbox to empty', async () => !(await outbox()).some(([, e]) => e.length));
  // Only recordings are announced; their transcripts follow silently.
  assert.equal(await isModalOpen(page()), false);
  const v = await openTranscript(id);
  assert.deepEqual(v.lines, ['00:00Clinician:Good morning, what brings you in?', '00:04Patient:A fever since Sunday and a dry cough.']);
  await logout();
});

test('a 3-hour transcript is stored and read back whole; one too large for a document goes in numbered parts', async () => {
  await freshSignIn('doc');
  const threeHours = await record('three_hours', 2);
  await emit({ type: 'transcription_done', original: 'Long', medical: 'Long', segments: longTurns(2000) });
  const one = await until('the 3-hour transcript', () => transcriptOf(threeHours).then((t) => t.length && t));
  assert.deepEqual([one.length, one[0].data.segments.length], [1, 2000]);

  // 1,500 turns of 1,000 characters: about 1.5 MB, beyond one document.
  const wordy = await record('wordy', 2);
  await emit({ type: 'transcription_done', original: 'Wordy', medical: 'Wordy', segments: longTurns(1500, (i) => `${i + 1} ${'word '.repeat(199)}`) });
  const parts = await until('the parts', () => transcriptOf(wordy).then((t) => t.length >= 2 && t.every((p) => p.data.partCount === t.length) && t));
  assert.deepEqual(parts.map((p) => p.id), [wordy, `${wordy}_1`]);
  assert.equal(parts.reduce((n, p) => n + p.data.segments.length, 0), 1500);

  let v = await openTranscript(threeHours);
  assert.deepEqual([v.summary, v.lines.length, v.lines[0], v.lines[1999]],
    ['2000 lines.', 2000, '00:00Clinician:Turn 1 of the long consultation.', '179:54Patient:Turn 2000 of the long consultation.']);
  await page().fill('#transcriptSearch', 'turn 1999 ');
  v = await transcriptView();
  assert.deepEqual([v.lines, v.summary], [['179:49Clinician:Turn 1999 of the long consultation.'], '1 of 2000 lines hold “turn 1999”.']);

  v = await openTranscript(wordy);
  assert.deepEqual([v.summary, v.lines.length, v.lines[1499].slice(0, 24)], ['1500 lines.', 1500, '134:54Patient:1500 word ']);
  assert.deepEqual(ui.errors, []);
  await logout();
});

// ---- who is the clinician, in the room

const ROOM = [
  { start_seconds: 0, end_seconds: 3, speaker: 'speaker_1', original: 'Good morning, what brings you in?', medical: 'Good morning, chief complaint?' },
  { start_seconds: 3, end_seconds: 7, speaker: 'speaker_2', original: 'My knee hurts.', medical: 'Knee pain.' },
  { start_seconds: 7, end_seconds: 9, speaker: 'speaker_1', original: 'Since when?', medical: 'Onset?' },
];
const roomText = (field, label1, label2) => `${label1}: ${ROOM[0][field]}\n${label2}: ${ROOM[1][field]}\n${label1}: ${ROOM[2][field]}`;
const CHOICE_IDS = { dashboard: 'clinicianChoice', panel: 'transcriptClinicianChoice' };

const choiceView = (where) => page().evaluate((id) => {
  const box = document.getElementById(id);
  const radios = [...box.querySelectorAll('input[type="radio"]')];
  return {
    shown: !box.classList.contains('hidden') && box.getClientRects().length > 0,
    legend: box.querySelector('legend').textContent,
    options: radios.map((r) => r.labels[0].textContent),
    checked: radios.filter((r) => r.checked).map((r) => r.labels[0].textContent),
    active: [...box.querySelectorAll('label.active')].map((l) => l.textContent),
    note: box.querySelector('.speaker-choice-note').textContent,
  };
}, CHOICE_IDS[where]);

const chooseClinician = (where, label) => page().click(`#${CHOICE_IDS[where]} label:has-text("${label}")`);
const storedSpeakers = async (id) => {
  const [part] = await transcriptOf(id);
  return part && [part.data.segments.map((s) => s.speaker), part.data.clinicianSpeaker ?? ''];
};
const waitForStored = (id, speakers, choice) => until(`the stored speakers ${speakers}`, async () => {
  const now = await storedSpeakers(id);
  return now && JSON.stringify(now) === JSON.stringify([speakers, choice]);
});
// A pane's text from its entry's stamp line on.
const fromEntry = (text) => text.slice(text.lastIndexOf('\n[') + 1);

test('in the room: who is the clinician relabels both panes without losing edits, and the stored transcript follows', async () => {
  await freshSignIn('doc');
  const id = await record('room', 10);
  let v = await choiceView('dashboard');
  assert.equal(v.shown, false, 'not offered before a recording in the room');
  await emit({ type: 'transcription_done', original: roomText('original', 'Speaker 1', 'Speaker 2'), medical: roomText('medical', 'Speaker 1', 'Speaker 2'), segments: ROOM });
  v = await choiceView('dashboard');
  assert.deepEqual(v, {
    shown: true, legend: 'Who is the clinician?', options: ['Speaker 1', 'Speaker 2', 'Not sure'], checked: ['Not sure'], active: ['Not sure'], note: '',
  });
  await waitForStored(id, ['speaker_1', 'speaker_2', 'speaker_1'], '');

  // The user corrects a word and adds a line before choosing.
  const typed = (await page().inputValue('#originalText')).replace('My knee hurts.', 'My left knee hurts.\nNote: limping');
  await page().fill('#originalText', typed);
  await chooseClinician('dashboard', 'Speaker 1');
  const [original, medical] = [fromEntry(await page().inputValue('#originalText')), fromEntry(await page().inputValue('#medicalText'))];
  assert.match(original, /^\[[^\]\n]+\]\nClinician: Good morning, what brings you in\?\nPatient: My left knee hurts\.\nNote: limping\nClinician: Since when\?\n\n$/);
  assert.match(medical, /^\[[^\]\n]+\]\nClinician: Good morning, chief complaint\?\nPatient: Knee pain\.\nClinician: Onset\?\n\n$/);
  await waitForStored(id, ['clinician', 'patient', 'clinician'], 'speaker_1');

  // By keyboard to the other voice: every label swaps, the typed text stays.
  await page().focus('#clinicianChoice input:checked');
  await page().keyboard.press('ArrowRight');
  assert.deepEqual((await choiceView('dashboard')).checked, ['Speaker 2']);
  assert.match(await page().inputValue('#originalText'), /\nPatient: Good morning, what brings you in\?\nClinician: My left knee hurts\.\nNote: limping\nPatient: Since when\?\n\n$/);
  await waitForStored(id, ['patient', 'clinician', 'patient'], 'speaker_2');

  // The Transcript panel shows the stored choice and offers it again.
  let t = await openTranscript(id);
  assert.deepEqual(t.lines, ['00:00Patient:Good morning, what brings you in?', '00:03Clinician:My knee hurts.', '00:07Patient:Since when?']);
  assert.deepEqual([(await choiceView('panel')).shown, (await choiceView('panel')).checked], [true, ['Speaker 2']]);
  await chooseClinician('panel', 'Not sure');
  await page().waitForFunction(() => /Speaker 1/.test(document.getElementById('transcriptLines').textContent));
  t = await transcriptView();
  assert.deepEqual(t.lines, ['00:00Speaker 1:Good morning, what brings you in?', '00:03Speaker 2:My knee hurts.', '00:07Speaker 1:Since when?']);
  await waitForStored(id, ['speaker_1', 'speaker_2', 'speaker_1'], '');
  await chooseClinician('panel', 'Speaker 1');
  await page().waitForFunction(() => /Clinician/.test(document.getElementById('transcriptLines').textContent));
  assert.deepEqual((await transcriptView()).lines[0], '00:00Clinician:Good morning, what brings you in?');
  await waitForStored(id, ['clinician', 'patient', 'clinician'], 'speaker_1');
  // Read again from the store, it is the same.
  t = await openTranscript(id);
  assert.deepEqual([t.lines[1], (await choiceView('panel')).checked], ['00:03Patient:My knee hurts.', ['Speaker 1']]);

  // A call's transcript has its speakers already: nothing to choose, here or on the dashboard.
  await page().click('#backFromPatientsBtn');
  const call = await record('call', 2);
  await emit({ type: 'transcription_done', original: 'Clinician: Hi\nPatient: Hello', medical: 'x', segments: TURNS.slice(0, 2) });
  assert.equal((await choiceView('dashboard')).shown, false);
  await until('the call transcript', () => transcriptOf(call).then((p) => p.length));
  t = await openTranscript(call);
  assert.deepEqual([t.lines.length, (await choiceView('panel')).shown], [2, false]);
  assert.deepEqual(ui.errors, []);
  await logout();
});

test('a choice whose recording\'s lines are gone from the panes still relabels the stored transcript; Clear takes the choice away', async () => {
  await freshSignIn('doc');
  const id = await record('room_gone', 10);
  await emit({ type: 'transcription_done', original: roomText('original', 'Speaker 1', 'Speaker 2'), medical: '', segments: ROOM });
  await waitForStored(id, ['speaker_1', 'speaker_2', 'speaker_1'], '');
  // The user replaced the whole entry, its stamp line too, by their own text.
  await page().fill('#originalText', 'Speaker 1: my own summary');
  await chooseClinician('dashboard', 'Speaker 2');
  assert.equal(await page().inputValue('#originalText'), 'Speaker 1: my own summary');
  assert.equal((await choiceView('dashboard')).note, "This recording's lines are no longer in the panes; its stored transcript follows the choice.");
  await waitForStored(id, ['patient', 'clinician', 'patient'], 'speaker_2');
  await page().click('#clearBtn');
  assert.equal((await choiceView('dashboard')).shown, false);
  await logout();
});

test('word replacements applied before the choice: Undo returns to the text before them with the new labels', async () => {
  await freshSignIn('doc');
  await record('room_undo', 10);
  await emit({ type: 'transcription_done', original: roomText('original', 'Speaker 1', 'Speaker 2'), medical: roomText('medical', 'Speaker 1', 'Speaker 2'), segments: ROOM });
  await page().waitForSelector('#applyReplacementsBtn:not(.hidden)');
  await page().click('#applyReplacementsBtn');
  assert.match(await page().inputValue('#medicalText'), /\nSpeaker 2: genu pain\.\n/i);
  await chooseClinician('dashboard', 'Speaker 2');
  assert.match(await page().inputValue('#medicalText'), /\nClinician: genu pain\.\n/i);
  await page().click('#undoReplacementsBtn');
  assert.match(fromEntry(await page().inputValue('#medicalText')),
    /^\[[^\]\n]+\]\nPatient: Good morning, chief complaint\?\nClinician: Knee pain\.\nPatient: Onset\?\n\n$/);
  assert.deepEqual(ui.errors, []);
  await logout();
});

test('choices made while the transcript is still being stored: the last one is what stays', async () => {
  await freshSignIn('doc');
  const id = await record('room_quick', 10);
  await emit({ type: 'transcription_done', original: roomText('original', 'Speaker 1', 'Speaker 2'), medical: '', segments: ROOM });
  await chooseClinician('dashboard', 'Speaker 1');
  await chooseClinician('dashboard', 'Speaker 2');
  await waitForStored(id, ['patient', 'clinician', 'patient'], 'speaker_2');
  // Every write has settled: nothing later overwrites the choice.
  await until('the outbox to empty', async () => !(await outbox()).some(([, e]) => e.length));
  assert.deepEqual(await storedSpeakers(id), [['patient', 'clinician', 'patient'], 'speaker_2']);
  assert.match(await page().inputValue('#originalText'), /\nPatient: Good morning, what brings you in\?\nClinician: My knee hurts\.\nPatient: Since when\?\n\n$/);
  await logout();
});
