// Display rules of a patient's recordings and reports, the list-load rules and report revisions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatDuration, formatRecordTime, isReportEdited, localAudioAddress, recordingRowText, reportRowMeta, reportTitle,
  reportViewerMeta, toRecordingRecord, wavDataBytes,
} from '../../src/features/records/record-display.js';
import { isListLoadCurrent, listLoadFailureWarning } from '../../src/features/records/list-load-rules.js';
import { reportEditFields, reportUpdateProblem, revisionFields, revisionRow } from '../../src/features/reports/report-revision-rules.js';

const T = Date.UTC(2026, 2, 9, 10, 0, 0);
const local = (ms) => new Date(ms).toLocaleString();

test('durations are mm:ss of whole seconds, minutes not capped, junk and negatives 00:00', () => {
  const cases = [[0, '00:00'], [59.9, '00:59'], [60, '01:00'], [3725, '62:05'], [360000, '6000:00'], [-4, '00:00'],
    ['75', '01:15'], ['abc', '00:00'], [null, '00:00'], [undefined, '00:00'], [NaN, '00:00'], [Infinity, '00:00'], [{}, '00:00']];
  for (const [v, want] of cases) assert.equal(formatDuration(v), want, String(v));
});

test('times are local date and time; absent is 1970, invalid is empty', () => {
  assert.equal(formatRecordTime(T), local(T));
  assert.equal(formatRecordTime(undefined), local(0));
  assert.equal(formatRecordTime(null), local(0));
  for (const bad of ['soon', '', NaN, 8.64e15 + 1, {}]) assert.equal(formatRecordTime(bad), '', String(bad));
});

test('rows of odd recording documents stay sane', () => {
  const rows = [
    [{ mixedFileName: 'a.wav', createdAtMs: T, durationSeconds: 5 }, { name: 'a.wav', meta: `${local(T)} · 00:05` }],
    [{ createdAtMs: T, durationSeconds: '75' }, { name: 'mixed.wav', meta: `${local(T)} · 01:15` }],
    [{ mixedFileName: 42, createdAtMs: 'x' }, { name: '42', meta: ' · 00:00' }],
  ];
  for (const [doc, want] of rows) assert.deepEqual(recordingRowText(toRecordingRecord('r', doc)), want);
  assert.equal(toRecordingRecord('r', { mixedPath: ['C:/a.wav'] }).mixedPath, '');
  assert.equal(localAudioAddress('C:\\x\\a b#?.wav'), '/local-audio?path=C%3A%5Cx%5Ca%20b%23%3F.wav');
});

test('report titles, row meta and the viewer meta with "by" and "edited"', () => {
  assert.equal(reportTitle({ reportFormatLabel: ' SOAP ', reportFormatKey: 'soap' }), 'SOAP');
  assert.equal(reportTitle({ reportFormatKey: 'soap' }), 'soap');
  assert.equal(reportTitle({}), 'Report');
  assert.equal(reportRowMeta({ createdAtMs: T, providerName: 'Dr A' }), `${local(T)} · Dr A`);
  assert.equal(reportRowMeta({ createdAtMs: T }), local(T));
  assert.equal(reportViewerMeta({ createdAtMs: T, providerName: 'Dr A' }), `${local(T)} · by Dr A`);
  assert.equal(reportViewerMeta({ createdAtMs: T, updatedAtMs: T }), local(T), 'same time is not an edit');
  assert.equal(reportViewerMeta({ createdAtMs: T, updatedAtMs: T + 60000 }), `${local(T)} · edited ${local(T + 60000)}`);
  assert.equal(isReportEdited({ createdAtMs: T }), false);
});

test('a list answer counts only for the patient still active and still loaded; only index failures are told', () => {
  assert.equal(isListLoadCurrent({ wantedPatientId: 'p1', activePatientId: 'p1', listPatientId: 'p1' }), true);
  assert.equal(isListLoadCurrent({ wantedPatientId: 'p1', activePatientId: 'p2', listPatientId: 'p1' }), false);
  assert.equal(isListLoadCurrent({ wantedPatientId: 'p1', activePatientId: 'p1', listPatientId: 'p2' }), false);
  assert.equal(listLoadFailureWarning('recordings', 'The query requires an INDEX').title, 'Recordings index needed');
  assert.equal(listLoadFailureWarning('reports', 'requires an index').title, 'Reports index needed');
  assert.equal(listLoadFailureWarning('reports', 'Missing or insufficient permissions.'), null);
});

test('WAV headers tell whether a file holds audio', () => {
  const head = (dataBytes, extra = 0) => {
    const b = Buffer.alloc(44 + extra);
    b.write('RIFF', 0); b.write('WAVEfmt ', 8); b.writeUInt32LE(16, 16); b.write('data', 36); b.writeUInt32LE(dataBytes, 40);
    return new Uint8Array(b);
  };
  assert.deepEqual(wavDataBytes(head(3200, 100)), { ok: true, dataBytes: 3200 });
  assert.deepEqual(wavDataBytes(head(0)), { ok: true, dataBytes: 0 });
  assert.deepEqual(wavDataBytes(head(3200)), { ok: true, dataBytes: 0 }, 'a header with nothing after it');
  assert.deepEqual(wavDataBytes(head(3200), { more: true }), { ok: true, dataBytes: 3200 }, 'a header at the very end of a first read of a longer file');
  assert.deepEqual(wavDataBytes(new Uint8Array(0)), { ok: false, error: 'Empty audio data' });
  assert.deepEqual(wavDataBytes(new TextEncoder().encode('<html>nope</html>')), { ok: false, error: 'Not a WAV audio file' });
});

test('a save keeps the replaced text as a revision: the AI original first, then each edit', () => {
  const stored = { clinicId: 'c1', patientId: 'p1', createdAtMs: T, providerName: 'Dr A', generatedText: 'AI text' };
  const ai = revisionFields({ reportId: 'r1', stored, newText: ' Edited ', nowMs: T + 5, userId: 'u2', userName: 'Dr B' });
  assert.deepEqual(ai, {
    reportId: 'r1', clinicId: 'c1', patientId: 'p1', replacedText: 'AI text', aiOriginal: true,
    textWrittenAtMs: T, textWrittenByName: 'Dr A', replacedAtMs: T + 5, replacedByUserId: 'u2', replacedByName: 'Dr B',
  });
  const edited = { ...stored, generatedText: 'Edited', updatedAtMs: T + 5, updatedByName: 'Dr B' };
  const second = revisionFields({ reportId: 'r1', stored: edited, newText: 'Again', nowMs: T + 9, userId: 'u1', userName: 'Dr A' });
  assert.equal(second.aiOriginal, false);
  assert.equal(second.textWrittenByName, 'Dr B');
  assert.equal(revisionFields({ reportId: 'r1', stored: edited, newText: ' Edited\n', nowMs: T + 9 }), null, 'nothing replaced');
  assert.equal(revisionRow(ai).title, 'AI original');
  assert.equal(revisionRow(second).meta, `saved ${local(T + 5)} by Dr B · replaced ${local(T + 9)} by Dr A`);
  assert.deepEqual(reportEditFields({ newText: ' x ', nowMs: 7, userId: 'u', userName: 'N' }),
    { generatedText: 'x', updatedAtMs: 7, updatedByUserId: 'u', updatedByName: 'N' });
  const problems = [[{ clinicId: '', reportId: 'r', text: 'x' }, 'No clinic selected.'], [{ clinicId: 'c', reportId: ' ', text: 'x' }, 'Missing report id.'],
    [{ clinicId: 'c', reportId: 'r', text: '  ' }, 'Report text cannot be empty.'], [{ clinicId: 'c', reportId: 'r', text: 'x' }, '']];
  for (const [args, want] of problems) assert.equal(reportUpdateProblem(args), want);
});
