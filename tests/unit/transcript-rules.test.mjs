// A recording's transcript as the store keeps it: checked turns, parts under the document limit,
// joined back in order, and the lines the Transcript view shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  toSegment, transcriptSegments, transcriptDocuments, joinTranscriptParts, transcriptLine, lineMatches, segmentBytes,
  relabelTranscriptPart, transcriptPartFields, roomTranscript, PART_BYTE_BUDGET, MAX_PARTS, MAX_SEGMENTS_PER_PART, MAX_TEXT_CHARS,
} from '../../src/features/records/transcript-rules.js';

const seg = (i, text = `Turn ${i} about the cough and the fever.`) => ({
  start_seconds: i * 5.4, end_seconds: i * 5.4 + 5, speaker: i % 2 ? 'patient' : 'clinician', original: text, medical: 'm',
});
const where = { clinicId: 'c1', patientId: 'p1', recordingId: '1_1', nowMs: 7 };

test('a turn: the backend\'s fields in stored form; anything unusable left out or bounded', () => {
  const cases = [
    [seg(1), { start: 5.4, end: 10.4, speaker: 'patient', original: 'Turn 1 about the cough and the fever.' }],
    [{ start_seconds: 3, end_seconds: 1, speaker: '  Speaker 2 ', original: 'x' }, { start: 3, end: 3, speaker: 'Speaker 2', original: 'x' }],
    [{ start_seconds: -2, speaker: 7, original: null }, { start: 0, end: 0, speaker: '', original: '' }],
    [{ start_seconds: 1e12, end_seconds: Infinity }, { start: 86400, end: 86400, speaker: '', original: '' }],
    [{ start_seconds: 0, speaker: 'S'.repeat(500), original: 'w'.repeat(MAX_TEXT_CHARS + 9) }, { start: 0, end: 0, speaker: 'S'.repeat(40), original: 'w'.repeat(MAX_TEXT_CHARS) }],
    [{ start_seconds: '3' }, null], [{ start_seconds: NaN }, null], [null, null], [[1, 2], null], ['text', null],
  ];
  for (const [raw, want] of cases) assert.deepEqual(toSegment(raw), want, JSON.stringify(raw).slice(0, 60));
  assert.deepEqual(transcriptSegments('nope'), []);
  assert.equal(transcriptSegments([seg(0), 'x', seg(1)]).length, 2);
});

test('three hours (2,000 turns) fit one document; no segments, no recording: none', () => {
  const segments = Array.from({ length: 2000 }, (_, i) => seg(i));
  const docs = transcriptDocuments({ ...where, segments });
  assert.equal(docs.length, 1);
  assert.deepEqual(Object.keys(docs[0].data), ['clinicId', 'patientId', 'recordingId', 'part', 'partCount', 'createdAtMs', 'segments']);
  assert.equal(docs[0].id, '1_1');
  assert.equal(docs[0].data.segments.length, 2000);
  assert.ok(Buffer.byteLength(JSON.stringify(docs[0].data)) < 400000);
  for (const bad of [{ ...where, segments: [] }, { ...where, segments: undefined }, { ...where, recordingId: ' ', segments }, { ...where, clinicId: null, segments }]) {
    assert.deepEqual(transcriptDocuments(bad), []);
  }
});

test('beyond the budget: numbered parts, each under it, at most MAX_PARTS; joined back in order', () => {
  // 3,000 turns of 1,000 multi-byte characters: about 3 MB of UTF-8.
  const segments = Array.from({ length: 3000 }, (_, i) => seg(i, `${i} ${'é'.repeat(998)}`));
  const docs = transcriptDocuments({ ...where, segments });
  assert.ok(docs.length >= 4, String(docs.length));
  assert.deepEqual(docs.map((d) => d.id).slice(0, 3), ['1_1', '1_1_1', '1_1_2']);
  for (const d of docs) {
    const bytes = d.data.segments.reduce((n, s) => n + segmentBytes(s), 0);
    assert.ok(bytes <= PART_BYTE_BUDGET && Buffer.byteLength(JSON.stringify(d.data)) < 1048576, `${d.id}: ${bytes}`);
    assert.equal(d.data.partCount, docs.length);
  }
  // Shuffled, with a stranger's part among them.
  const stored = [...docs].reverse().concat([{ id: 'x', data: { ...docs[0].data, recordingId: '9_9' } }]);
  const joined = joinTranscriptParts(stored, { clinicId: 'c1', recordingId: '1_1' });
  assert.equal(joined.complete, true);
  assert.deepEqual(joined.segments.map((s) => s.original.slice(0, 5)), segments.map((s) => s.original.slice(0, 5)));
  assert.equal(joinTranscriptParts(stored.slice(1), { clinicId: 'c1', recordingId: '1_1' }).complete, false);
  assert.equal(joinTranscriptParts([], { clinicId: 'c1', recordingId: '1_1' }), null);
  assert.equal(joinTranscriptParts(docs, { clinicId: 'c2', recordingId: '1_1' }), null);

  // Many empty turns: parts also end at MAX_SEGMENTS_PER_PART, and hostile floods are capped.
  const flood = transcriptDocuments({ ...where, segments: Array(200000).fill({ start_seconds: 1 }) });
  assert.ok(flood.every((d) => d.data.segments.length <= MAX_SEGMENTS_PER_PART));
  assert.ok(flood.length <= MAX_PARTS);
  const huge = transcriptDocuments({ ...where, segments: Array(20000).fill({ start_seconds: 1, original: 'w'.repeat(MAX_TEXT_CHARS) }) });
  assert.equal(huge.length, MAX_PARTS);
});

test('a line: mm:ss of its start, the speaker\'s name, the text; search ignores case', () => {
  const lines = [
    [{ start: 65.9, end: 70, speaker: 'clinician', original: 'Any pain?' }, { at: 65.9, time: '01:05', speaker: 'Clinician', text: 'Any pain?' }],
    [{ start: 3 * 3600 + 1, end: 0, speaker: 'patient', original: 'No.' }, { at: 10801, time: '180:01', speaker: 'Patient', text: 'No.' }],
    [{ start: 0, end: 0, speaker: 'Speaker 2', original: '<b>x</b>' }, { at: 0, time: '00:00', speaker: 'Speaker 2', text: '<b>x</b>' }],
    [{ start: 0, end: 0, speaker: '', original: 'alone' }, { at: 0, time: '00:00', speaker: '', text: 'alone' }],
    [{ start: 1, end: 2, speaker: 'speaker_1', original: 'Hello.' }, { at: 1, time: '00:01', speaker: 'Speaker 1', text: 'Hello.' }],
    [{ start: 2, end: 3, speaker: 'speaker_2', original: 'Hi.' }, { at: 2, time: '00:02', speaker: 'Speaker 2', text: 'Hi.' }],
  ];
  for (const [s, want] of lines) assert.deepEqual(transcriptLine(s), want);
  const l = transcriptLine(lines[0][0]);
  assert.deepEqual(['pain', 'PAIN', ' any ', '', 'clinician', 'fever'].map((q) => lineMatches(l, q)), [true, true, true, true, true, false]);
});

test('who is the clinician in the room: stored turns relabelled and back, parts kept as they were', () => {
  const room = (i, speaker) => ({ start_seconds: i, end_seconds: i + 1, speaker, original: `t${i}`, medical: '' });
  const segments = [room(0, 'speaker_1'), room(1, 'speaker_2'), room(2, ''), room(3, 'speaker_1')];
  const [doc] = transcriptDocuments({ ...where, segments });
  const speakers = (d) => d.segments.map((s) => s.speaker);
  assert.deepEqual([speakers(doc.data), 'clinicianSpeaker' in doc.data], [['speaker_1', 'speaker_2', '', 'speaker_1'], false]);
  const cases = [
    // [from the stored part relabelled with, to, speakers, clinicianSpeaker]
    ['', 'speaker_1', ['clinician', 'patient', '', 'clinician'], 'speaker_1'],
    ['', 'speaker_2', ['patient', 'clinician', '', 'patient'], 'speaker_2'],
    ['speaker_1', 'speaker_2', ['patient', 'clinician', '', 'patient'], 'speaker_2'],
    ['speaker_2', '', ['speaker_1', 'speaker_2', '', 'speaker_1'], undefined],
    ['speaker_1', 'speaker_1', ['clinician', 'patient', '', 'clinician'], 'speaker_1'],
    ['', 'nonsense', ['speaker_1', 'speaker_2', '', 'speaker_1'], undefined],
  ];
  for (const [from, to, want, choice] of cases) {
    const stored = transcriptPartFields(relabelTranscriptPart(doc.data, from));
    const after = relabelTranscriptPart(stored, to);
    assert.deepEqual([speakers(after), after.clinicianSpeaker], [want, choice], `${from} → ${to}`);
    assert.deepEqual(after.segments.map((s) => s.original), ['t0', 't1', 't2', 't3']);
    assert.deepEqual([after.part, after.partCount, after.createdAtMs, after.recordingId], [0, 1, 7, '1_1']);
    // The outbox and the read-back keep the choice; a made-up one reads as none.
    assert.equal(transcriptPartFields(after).clinicianSpeaker, choice);
  }
  assert.equal('clinicianSpeaker' in transcriptPartFields({ ...doc.data, clinicianSpeaker: 'patient' }), false);
  // Written with the choice at once, the same documents.
  assert.deepEqual(transcriptDocuments({ ...where, segments, clinicianSpeaker: 'speaker_2' })[0].data, relabelTranscriptPart(doc.data, 'speaker_2'));

  // A call's turns are never relabelled; the choice is offered only for both voices of a room.
  const call = transcriptDocuments({ ...where, segments: [seg(0), seg(1)] })[0].data;
  assert.deepEqual(speakers(relabelTranscriptPart(call, 'speaker_1')), ['clinician', 'patient']);
  const join = (docs) => joinTranscriptParts(docs, { clinicId: 'c1', recordingId: '1_1' });
  const offered = [
    [[doc], true, ''],
    [[{ id: '1_1', data: relabelTranscriptPart(doc.data, 'speaker_2') }], true, 'speaker_2'],
    [transcriptDocuments({ ...where, segments: [seg(0), seg(1)] }), false, ''],
    [transcriptDocuments({ ...where, segments: [room(0, 'speaker_1'), room(1, '')] }), false, ''],
  ];
  for (const [docs, want, choice] of offered) {
    const joined = join(docs);
    assert.deepEqual([roomTranscript(joined), joined.clinicianSpeaker], [want, choice], JSON.stringify(speakers(joined)));
  }
  assert.equal(roomTranscript(null), false);
});
