// Live segments in Chromium, signed in the secured mode: the backend's `transcription_segment`
// messages (emitted through the bridge stub) under both transcript panes in time order, marked as
// not final, until the recording's `transcription_done` replaces them; a new recording and a
// logout start clean, and nothing of an ended session reaches the next one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pressModalButton } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { dashboardView, emitMessage, liveView } from './support/dashboard-page.mjs';

const PROJECT = 'demo-dashboard-live';
const PW = 'pw-live-1';
let secured;
let ui;

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await secured.seed([
    ['clinics/c1', { name: 'Clinic One' }],
    ['users/doc1', { email: 'doc@c1.test', passwordHash: await fastHash(PW), clinicId: 'c1', role: 'Doctor', name: 'Dr One' }],
    ['users/doc2', { email: 'two@c1.test', passwordHash: await fastHash(PW), clinicId: 'c1', role: 'Doctor', name: 'Dr Two' }],
  ]);
  ui = await secured.openPage();
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const emit = (msg) => emitMessage(ui.page, msg);
const segment = (start, end, original, medical) => emit({ type: 'transcription_segment', start_seconds: start, end_seconds: end, original, medical });
const started = { type: 'recording_started', source: 'system+mic' };
const stopped = { type: 'recording_stopped' };
const files = { type: 'recording_files', mixed_path: '/r/1/mixed.wav' };
const texts = async () => Object.fromEntries(Object.entries(await liveView(ui.page)).map(([k, v]) => [k, v.items]));

async function freshLogin(email = 'doc@c1.test') {
  await ui.page.evaluate(() => localStorage.clear());
  await reboot(ui.page, ui.baseUrl);
  const r = await submitLogin(ui.page, email, PW);
  assert.equal(r.signedIn, true);
}

async function logout() {
  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Logout');
  await ui.page.waitForSelector('#authScreen:not(.hidden)');
}

test('segments show under both panes in time order, marked as not final, until the final text replaces them', async () => {
  await freshLogin();
  const errorsBefore = ui.errors.length;
  let live = await liveView(ui.page);
  assert.deepEqual([live.original.shown, live.medical.shown], [false, false], 'nothing live before a recording');

  await emit(started);
  await segment(4.2, 7, 'then it spread', 'subsequently radiating');
  await segment(0, 4.2, 'my head hurts', 'cephalalgia');
  await segment(7, 9.5, '<b id="injected">x</b>', '');
  live = await liveView(ui.page);
  assert.deepEqual(live.original.items, ['00:00 my head hurts', '00:04 then it spread', '00:07 <b id="injected">x</b>']);
  // A segment with one text shows under its own pane only.
  assert.deepEqual(live.medical.items, ['00:00 cephalalgia', '00:04 subsequently radiating']);
  for (const [pane, v] of Object.entries(live)) {
    assert.equal(v.shown, true, pane);
    assert.match(v.badge, /not final/i, `${pane}: a visible mark`);
    assert.match(v.label, /, not final$/, `${pane}: an accessible mark`);
    assert.deepEqual([v.role, v.live, v.italic], ['log', 'polite', 'italic'], pane);
    assert.equal(v.markup, 0, `${pane}: text, never markup`);
  }
  assert.deepEqual([live.original.label, live.medical.label], ['Live original transcription, not final', 'Live medical terminology, not final']);
  // The panes themselves hold only final text.
  let v = await dashboardView(ui.page);
  assert.deepEqual([v.original, v.medical], ['', '']);

  // A revised reading of a span replaces it; a late segment after the stop still shows;
  // nonsense is ignored.
  await segment(0, 4.2, 'my head hurts badly', 'severe cephalalgia');
  await emit(stopped);
  await segment(9.5, 12, 'since Monday', 'since Monday');
  for (const odd of [{ start_seconds: 'x', end_seconds: 1, original: 'odd' }, { start_seconds: 3, end_seconds: 2, original: 'odd' },
    { start_seconds: 1, end_seconds: 2 }, { start_seconds: 1, end_seconds: 2, original: ['odd'] }]) {
    await emit({ type: 'transcription_segment', ...odd });
  }
  assert.deepEqual(await texts(), {
    original: ['00:00 my head hurts badly', '00:04 then it spread', '00:07 <b id="injected">x</b>', '00:09 since Monday'],
    medical: ['00:00 severe cephalalgia', '00:04 subsequently radiating', '00:09 since Monday'],
  });

  await emit(files);
  await emit({ type: 'transcription_done', original: 'My head hurts badly, then it spread since Monday.', medical: 'Severe cephalalgia.' });
  live = await liveView(ui.page);
  assert.deepEqual([live.original.shown, live.medical.shown, live.original.items, live.medical.items], [false, false, [], []]);
  v = await dashboardView(ui.page);
  assert.match(v.original, /^\[[^\]\n]+\]\nMy head hurts badly, then it spread since Monday\.\n\n$/);
  assert.match(v.medical, /^\[[^\]\n]+\]\nSevere cephalalgia\.\n\n$/);
  assert.equal(await ui.page.evaluate(() => document.getElementById('injected')), null);
  assert.deepEqual(ui.errors.slice(errorsBefore), []);
});

test('each live segment shows its speaker as the final text will: once both sides have spoken, never for nobody', async () => {
  await freshLogin();
  const said = (start, speaker, original, medical = original) => emit({
    type: 'transcription_segment', start_seconds: start, end_seconds: start + 2, speaker, original, medical,
  });
  await emit(started);
  // One side only reads as a dictation.
  await said(0, 'clinician', 'how long', 'duration');
  await said(2, '', 'hmm', '');
  assert.deepEqual(await texts(), { original: ['00:00 how long', '00:02 hmm'], medical: ['00:00 duration'] });
  // The other side speaks: every line so far takes its label; a turn of nobody stays unlabelled.
  await said(4, 'patient', 'two weeks', 'two weeks');
  await said(6, '<img src=x onerror="window.__xss=1">', 'odd label', '');
  assert.deepEqual(await texts(), {
    original: ['00:00 Clinician: how long', '00:02 hmm', '00:04 Patient: two weeks', '00:06 odd label'],
    medical: ['00:00 Clinician: duration', '00:04 Patient: two weeks'],
  });
  const labels = await ui.page.evaluate(() => [...document.querySelectorAll('#originalLive .live-speaker')].map((e) => [e.textContent, getComputedStyle(e).fontWeight]));
  assert.deepEqual(labels, [['Clinician:', '600'], ['Patient:', '600']]);
  await emit(stopped);
  await emit(files);
  await emit({ type: 'transcription_done', original: 'Clinician: how long hmm\nPatient: two weeks odd label', medical: 'x' });

  // In a room the live segments carry no speaker: none is labelled.
  await emit(started);
  await said(0, '', 'good morning');
  await said(2, '', 'morning doctor');
  assert.deepEqual((await texts()).original, ['00:00 good morning', '00:02 morning doctor']);
  assert.equal(await ui.page.evaluate(() => window.__xss), undefined);
  await emit(stopped);
});

test("a new recording starts clean, and an earlier recording's final text leaves the new one's segments", async () => {
  await freshLogin();
  await emit(started);
  await segment(0, 2, 'first visit', 'first visit');
  await emit(stopped);
  await emit(files);
  // The first is still transcribed when the next starts: its segments go.
  await emit(started);
  assert.deepEqual(await texts(), { original: [], medical: [] });
  await segment(0, 3, 'second visit', 'second visit');
  await emit({ type: 'transcription_done', original: 'First visit.', medical: 'First visit.' });
  assert.deepEqual(await texts(), { original: ['00:00 second visit'], medical: ['00:00 second visit'] });
  await emit(stopped);
  await emit(files);
  await emit({ type: 'transcription_done', original: 'Second visit.', medical: 'Second visit.' });
  assert.deepEqual(await texts(), { original: [], medical: [] });
  const v = await dashboardView(ui.page);
  assert.match(v.original, /First visit\.\n\n\[[^\]\n]+\]\nSecond visit\.\n\n$/);
});

test('Clear and a logout take the segments too; those of an ended session never reach the next', async () => {
  await freshLogin();
  await emit(started);
  await segment(0, 2, 'before clear', 'before clear');
  await ui.page.click('#clearBtn');
  assert.deepEqual(await texts(), { original: [], medical: [] });
  await segment(2, 4, 'after clear', '');
  assert.deepEqual(await texts(), { original: ['00:02 after clear'], medical: [] });
  await emit(stopped);
  await emit(files);
  await logout();
  assert.deepEqual(await texts(), { original: [], medical: [] });
  // The stopped recording is still transcribed while the next user signs in.
  const r = await submitLogin(ui.page, 'two@c1.test', PW);
  assert.equal(r.signedIn, true);
  await segment(4, 6, 'not yours', 'not yours');
  await emit({ type: 'transcription_done', original: 'Not yours.', medical: 'Not yours.' });
  assert.deepEqual(await texts(), { original: [], medical: [] });
  const live = await liveView(ui.page);
  assert.deepEqual([live.original.shown, live.medical.shown], [false, false]);
  const v = await dashboardView(ui.page);
  assert.deepEqual([v.original, v.medical], ['', '']);
});
