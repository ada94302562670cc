import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BackendWork, tagEnded } from '../../src/features/dashboard/backend-work.js';

// Messages as the reference backend sends them.
const started = { type: 'recording_started', source: 'system+mic' };
const stopped = { type: 'recording_stopped' };
const files = { type: 'recording_files', mixed_path: '/r/1/mixed.wav' };
const transcribing = { type: 'status', text: 'Transcribing…', fg: 'orange' };
const bar = { type: 'progress', mode: 'percent', value: 100, source: 'stderr_tqdm' };
const done = { type: 'transcription_done', original: 'a', medical: 'b' };
const ready = { type: 'status', text: 'Ready', fg: 'green' };
const nothing = { type: 'warning', title: 'Nothing recognised', message: '…' };
const failed = { type: 'progress', mode: 'error' };
const failedDialog = { type: 'error', title: 'Transcription failed', message: '…' };
const live = { type: 'status', text: 'Transcribing as you speak', fg: 'red' };
const segment = { type: 'transcription_segment', start_seconds: 0, end_seconds: 2.5, original: 'a', medical: 'b' };
const behind = { type: 'status', text: 'Transcription fell behind; the rest is done after Stop', fg: 'orange' };

// Each case: steps of [session signed in at that moment (null: nobody), message]; `want` is, per
// step, the session whose message it is (null: not about a recording, so whoever is signed in).
// The sessions are numbered as the page's session generation counts logouts.
const cases = [
  {
    name: 'one session: start to transcript, then its closing messages',
    steps: [[1, started], [1, stopped], [1, files], [1, transcribing], [1, bar], [1, done], [1, nothing], [1, ready], [1, ready]],
    want: [1, 1, 1, 1, 1, 1, 1, 1, null],
  },
  {
    name: 'a transcription still running at logout stays the first session\'s, up to its closing status',
    steps: [[1, started], [1, stopped], [1, files], [1, transcribing], [2, bar], [2, done], [2, nothing], [2, ready], [2, started]],
    want: [1, 1, 1, 1, 1, 1, 1, 1, 2],
  },
  {
    name: 'a failed transcription: its error dialog is its session\'s too',
    steps: [[1, started], [1, stopped], [1, files], [1, transcribing], [2, failed], [2, failedDialog], [2, ready], [2, failedDialog]],
    want: [1, 1, 1, 1, 1, 1, 1, null],
  },
  {
    name: 'transcriptions queued behind each other keep their own sessions',
    steps: [
      [1, started], [1, stopped], [1, files], [1, transcribing],
      [2, started], [2, stopped], [2, files], [2, done], [2, ready], [2, transcribing], [2, done],
    ],
    want: [1, 1, 1, 1, 2, 2, 2, 1, 1, 2, 2],
  },
  {
    name: 'the recording belongs to the session that started it, whoever is signed in at its stop',
    steps: [[1, started], [2, stopped], [2, files], [2, done]],
    want: [1, 1, 1, 1],
  },
  {
    name: 'a start while nobody is signed in belongs to no session',
    steps: [[null, started], [2, stopped], [2, files]],
    want: ['none', 'none', 'none'],
  },
  {
    name: 'files and texts of no known start are the signed-in session\'s',
    steps: [[3, files], [3, done], [3, done]],
    want: [3, 3, null],
  },
  {
    name: 'files without audio are not transcribed',
    steps: [[1, { type: 'recording_files' }], [1, { type: 'recording_files', mixed_path: '  ' }], [2, done]],
    want: [1, 1, null],
  },
  {
    name: 'transcribing as the recording goes is that recording\'s, not the one still transcribed before it',
    steps: [
      [1, started], [1, stopped], [1, files], [1, transcribing],
      [2, started], [2, live], [2, behind], [2, done], [2, ready], [2, stopped], [2, files], [2, transcribing], [2, done],
    ],
    want: [1, 1, 1, 1, 2, 2, 2, 1, 1, 2, 2, 2, 2],
  },
  {
    name: 'live segments are the recording under way\'s, then the stopped one\'s, not an earlier one still transcribed',
    steps: [
      [1, started], [1, stopped], [1, files], [1, transcribing],
      [2, started], [2, segment], [2, stopped], [2, segment], [2, files], [2, segment], [2, done], [2, segment], [2, done],
    ],
    want: [1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2],
  },
  {
    name: 'a segment of no known recording is the signed-in session\'s',
    steps: [[4, segment]],
    want: [null],
  },
  {
    name: 'a repeated start is the same recording',
    steps: [[1, started], [2, started], [2, stopped]],
    want: [1, 1, 1],
  },
  {
    name: 'messages about the backend itself are nobody\'s recording',
    steps: [[1, started], [1, { type: 'model_loaded' }], [1, { type: 'record_button', enabled: true }], [1, { type: 'status', text: 'Recording…' }]],
    want: [1, null, null, null],
  },
];

test('each message follows the session of the recording it reports on', () => {
  for (const { name, steps, want } of cases) {
    const work = new BackendWork();
    const got = steps.map(([session, msg]) => {
      const tag = work.route(msg, () => ({ session, patient: null }));
      if (!tag) return null;
      return tag.session === null ? 'none' : tag.session;
    });
    assert.deepEqual(got, want, name);
  }
});

test('the open recording: under way, then stopping until its files or a stop without audio', () => {
  const cases = [
    [[started], true, true],
    [[started, stopped], true, false],
    [[started, stopped, files], false, false],
    [[started, stopped, ready], false, false],
    [[started, stopped, transcribing], true, false],
    [[started, stopped, started], true, true],
  ];
  for (const [msgs, open, underWay] of cases) {
    const work = new BackendWork();
    for (const m of msgs) work.route(m, () => ({ session: 1, patient: null }));
    assert.equal(!!work.openRecording(), open, JSON.stringify(msgs));
    assert.equal(work.isUnderWay(work.openRecording()), underWay, JSON.stringify(msgs));
  }
  const work = new BackendWork();
  work.route(started, () => ({ session: 1, patient: null }));
  work.reset();
  assert.equal(work.openRecording(), null, 'a backend that ended has nothing open');
});

test('a tag has ended when its session is not the current one', () => {
  const cases = [[null, 1, false], [{ session: 1 }, 1, false], [{ session: 1 }, 2, true], [{ session: null }, 1, true]];
  for (const [tag, current, want] of cases) assert.equal(tagEnded(tag, current), want, JSON.stringify([tag, current]));
});
