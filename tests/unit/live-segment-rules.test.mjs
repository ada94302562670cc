import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_LIVE_SEGMENTS, labelledSegments, readSegment, segmentTime, withSegment } from '../../src/features/dashboard/live-segment-rules.js';

test('a transcription_segment message is read defensively', () => {
  const base = { type: 'transcription_segment', start_seconds: 1.5, end_seconds: 4, original: ' said ', medical: 'stated' };
  const cases = [
    [base, { start: 1.5, end: 4, speaker: '', original: 'said', medical: 'stated' }],
    [{ ...base, start_seconds: '2', end_seconds: '3.25' }, { start: 2, end: 3.25, speaker: '', original: 'said', medical: 'stated' }],
    [{ ...base, medical: undefined }, { start: 1.5, end: 4, speaker: '', original: 'said', medical: '' }],
    [{ ...base, original: { text: 'x' }, medical: 7 }, { start: 1.5, end: 4, speaker: '', original: '', medical: '7' }],
    // The speakers the page knows; anything else is nobody.
    [{ ...base, speaker: 'patient' }, { start: 1.5, end: 4, speaker: 'patient', original: 'said', medical: 'stated' }],
    [{ ...base, speaker: ' clinician ' }, { start: 1.5, end: 4, speaker: 'clinician', original: 'said', medical: 'stated' }],
    [{ ...base, speaker: 'speaker_2' }, { start: 1.5, end: 4, speaker: 'speaker_2', original: 'said', medical: 'stated' }],
    [{ ...base, speaker: '<b>doctor</b>' }, { start: 1.5, end: 4, speaker: '', original: 'said', medical: 'stated' }],
    [{ ...base, speaker: ['patient'] }, { start: 1.5, end: 4, speaker: '', original: 'said', medical: 'stated' }],
    [{ ...base, speaker: 'toString' }, { start: 1.5, end: 4, speaker: '', original: 'said', medical: 'stated' }],
    [{ ...base, start_seconds: 5 }, null], // ends before it starts
    [{ ...base, start_seconds: -1 }, null],
    [{ ...base, end_seconds: Number.NaN }, null],
    [{ ...base, start_seconds: undefined }, null],
    [{ ...base, original: '  ', medical: '' }, null],
    [null, null],
  ];
  for (const [msg, want] of cases) assert.deepEqual(readSegment(msg), want, JSON.stringify(msg));
});

test('segments are kept in time order; the same span again replaces its first reading', () => {
  const seg = (start, end, original) => ({ start, end, original, medical: original.toUpperCase() });
  const cases = [
    [[seg(0, 2, 'a'), seg(2, 4, 'b')], ['a', 'b']],
    [[seg(2, 4, 'b'), seg(0, 2, 'a'), seg(4, 5, 'c')], ['a', 'b', 'c']],
    [[seg(0, 2, 'a'), seg(2, 4, 'b'), seg(0, 2, 'a2')], ['a2', 'b']],
    [[seg(0, 3, 'long'), seg(0, 1, 'short')], ['short', 'long']],
    [[seg(1, 2, 'x'), seg(1, 2, 'y'), seg(1, 2, 'z')], ['z']],
  ];
  for (const [arrivals, want] of cases) {
    const list = arrivals.reduce(withSegment, []);
    assert.deepEqual(list.map((s) => s.original), want, JSON.stringify(arrivals));
  }
});

test("a segment's time is its start as minutes:seconds", () => {
  assert.deepEqual([0, 59.9, 61, 3600].map((start) => segmentTime({ start })), ['00:00', '00:59', '01:01', '60:00']);
});

test('past the limit the earliest segments go', () => {
  let list = [];
  for (let i = 0; i <= MAX_LIVE_SEGMENTS; i++) list = withSegment(list, { start: i, end: i + 1, original: `s${i}`, medical: '' });
  assert.equal(list.length, MAX_LIVE_SEGMENTS);
  assert.deepEqual([list[0].original, list.at(-1).original], ['s1', `s${MAX_LIVE_SEGMENTS}`]);
});

test('a live segment is labelled with its speaker once two speakers have spoken, as the final text prefixes its lines', () => {
  const seg = (speaker) => ({ start: 0, end: 1, speaker, original: 'x', medical: 'x' });
  const cases = [
    [['clinician'], ['']],
    [['clinician', 'clinician'], ['', '']],
    [['clinician', 'patient'], ['Clinician', 'Patient']],
    [['patient', '', 'clinician'], ['Patient', '', 'Clinician']],
    [['', ''], ['', '']],
    [['', 'patient'], ['', '']],
    [['speaker_1', 'speaker_2', 'speaker_1'], ['Speaker 1', 'Speaker 2', 'Speaker 1']],
    [[], []],
  ];
  for (const [speakers, labels] of cases) {
    assert.deepEqual(labelledSegments(speakers.map(seg)).map((s) => s.label), labels, speakers.join());
  }
});
