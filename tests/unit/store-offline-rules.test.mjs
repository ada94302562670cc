// Pure rules for the store without a connection: time limits, messages, and the recording outbox.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isConnectionFailure, isRefusal, secondsText, timeoutMessage, cleanStoreMessage, withTimeout, pendingAtLogoutText, unstoredAtLogoutText,
} from '../../src/core/store/store-rules.js';
import {
  makeOutboxEntry, readOutboxEntries, addOutboxEntry, removeOutboxEntries, waitsForRecording, keptForLaterText, notSavedText, storedLaterText,
  addSetAsideEntries, setAsideText,
} from '../../src/features/records/recording-outbox-rules.js';
import { DEFAULT_PAGE_SETTINGS, mergePageSettings, parseTimeoutMs } from '../../src/core/settings.js';
import { recordingOutboxKey, recordingSetAsideKey } from '../../src/core/store/local.js';

const fields = (over = {}) => ({
  clinicId: 'c1', patientId: 'p1', createdAtMs: 1_700_000_000_000, durationSeconds: 12,
  mixedPath: '/home/a/rec/mixed.wav', systemPath: '', micPath: '', mixedFileName: 'mixed.wav',
  systemFileName: '', micFileName: '', source: 'system+mic', ...over,
});

test('the store time limit setting: text or a JSON number, default 20 s, nonsense falls back', () => {
  assert.equal(parseTimeoutMs(DEFAULT_PAGE_SETTINGS.STORE_WRITE_TIMEOUT_MS, 1), 20000);
  const cases = [
    ['1500', 1500], [' 2500 ', 2500], ['1500.4', 1500], ['', 20000], ['0', 20000], ['-5', 20000],
    ['abc', 20000], ['1e3', 20000], ['99999999', 600000], [undefined, 20000],
  ];
  for (const [text, want] of cases) assert.equal(parseTimeoutMs(text, 20000), want, String(text));
  assert.equal(mergePageSettings(DEFAULT_PAGE_SETTINGS, { STORE_WRITE_TIMEOUT_MS: 1500 }).STORE_WRITE_TIMEOUT_MS, '1500');
  assert.equal(mergePageSettings(DEFAULT_PAGE_SETTINGS, { STORE_WRITE_TIMEOUT_MS: null }).STORE_WRITE_TIMEOUT_MS, '20000');
});

test('messages: seconds, time-outs of reads and writes, and the store text without its cache hint', () => {
  assert.equal(secondsText(20000), '20 s');
  assert.equal(secondsText(1500), '1.5 s');
  assert.equal(timeoutMessage(20000), 'The cloud store did not answer within 20 s. Check the connection and try again.');
  assert.match(timeoutMessage(1500, { write: true }), /within 1\.5 s\..* The change may still be stored once the connection returns\.$/);
  const cases = [
    ['Failed to get documents from server. (However, these documents may exist in the local cache. Run again without setting source to "server" to retrieve the cached documents.)', 'Failed to get documents from server.'],
    ['Failed to get document because the client is offline.', 'Failed to get document because the client is offline.'],
    ['Missing or insufficient permissions.', 'Missing or insufficient permissions.'],
    ['(However, only a hint)', '(However, only a hint)'],
    ['', ''],
  ];
  for (const [given, want] of cases) assert.equal(cleanStoreMessage(given), want);
});

test('only failures to reach the store count as connection failures', () => {
  const cases = [['unavailable', true], ['deadline-exceeded', true], ['permission-denied', false], ['not-found', false], [undefined, false]];
  for (const [code, want] of cases) assert.equal(isConnectionFailure({ code }), want, String(code));
  assert.equal(isConnectionFailure(null), false);
});

test('refusals: the store judged the request itself, so sending it again gets the same answer', () => {
  const cases = [
    ['permission-denied', true], ['unauthenticated', true], ['invalid-argument', true], ['failed-precondition', true], ['out-of-range', true],
    ['unavailable', false], ['deadline-exceeded', false], ['aborted', false], ['resource-exhausted', false], ['internal', false],
    ['unknown', false], [undefined, false],
  ];
  for (const [code, want] of cases) assert.equal(isRefusal({ code }), want, String(code));
  assert.equal(isRefusal(null), false);
});

test('what logout says about writes still on their way', () => {
  assert.equal(pendingAtLogoutText(1), 'Storing 1 change before logout…');
  assert.equal(pendingAtLogoutText(3), 'Storing 3 changes before logout…');
  assert.equal(unstoredAtLogoutText(1, 20000), '1 change has not reached the cloud store within 20 s. '
    + 'Logging out now drops them (kept recordings excepted). Stay signed in and they are stored once the connection returns.');
  assert.match(unstoredAtLogoutText(2, 1500), /^2 changes have not reached the cloud store within 1\.5 s\. /);
});

test('withTimeout: the promise wins when in time, the time-out error otherwise', async () => {
  assert.equal(await withTimeout(Promise.resolve(7), 50, () => new Error('late')), 7);
  await assert.rejects(withTimeout(Promise.reject(new Error('own')), 50, () => new Error('late')), /own/);
  await assert.rejects(withTimeout(new Promise(() => {}), 20, () => new Error('late')), /late/);
});

test('outbox entries: only a recording document under a plain time id', () => {
  const e = makeOutboxEntry('1700000000000_42', fields(), 5);
  assert.deepEqual(e, { id: '1700000000000_42', collection: 'recordings', data: fields(), queuedAtMs: 5 });
  const bad = [
    ['1_1_2', fields()],
    ['../users/x', fields()], ['1700_1/evil', fields()], ['', fields()], ['abc', fields()],
    ['1_1', fields({ mixedPath: ' ' })], ['1_1', fields({ clinicId: '' })], ['1_1', fields({ patientId: 3 })],
    ['1_1', fields({ durationSeconds: Infinity })], ['1_1', null], ['1_1', []],
  ];
  for (const [id, data] of bad) assert.equal(makeOutboxEntry(id, data, 0), null, `${id} ${JSON.stringify(data)}`);
  // Fields outside the recording document are not carried along.
  assert.equal('passwordHash' in makeOutboxEntry('1_1', { ...fields(), passwordHash: 'x' }, 0).data, false);
});

test('a stored outbox reads back only this clinic\'s well-formed entries, once each', () => {
  const a = makeOutboxEntry('1_1', fields(), 1);
  const b = makeOutboxEntry('2_2', fields({ mixedPath: '/b/mixed.wav' }), 2);
  const other = makeOutboxEntry('3_3', fields({ clinicId: 'c2' }), 3);
  assert.deepEqual(readOutboxEntries([a, { id: '4_4' }, 'x', null, a, other, b], 'c1'), [a, b]);
  for (const junk of [null, 'text', {}, 7, undefined]) assert.deepEqual(readOutboxEntries(junk, 'c1'), []);
});

test('adding replaces the same id, removing takes ids out', () => {
  const a = makeOutboxEntry('1_1', fields(), 1);
  const a2 = makeOutboxEntry('1_1', fields({ durationSeconds: 99 }), 2);
  const b = makeOutboxEntry('2_2', fields(), 3);
  assert.deepEqual(addOutboxEntry([a, b], a2), [b, a2]);
  assert.deepEqual(removeOutboxEntries([a, b], [a, { ...b, collection: 'recording_transcripts' }]), [b]);
  assert.deepEqual(removeOutboxEntries([a, b], []), [a, b]);
});

const part = (over = {}) => ({
  clinicId: 'c1', patientId: 'p1', recordingId: '1_1', part: 0, partCount: 1, createdAtMs: 9,
  segments: [{ start: 0, end: 2, speaker: 'patient', original: 'Hi' }], ...over,
});

test('outbox entries of a transcript: its parts under the recording\'s id, checked field by field', () => {
  const t = makeOutboxEntry('1_1', part(), 5, 'recording_transcripts');
  assert.deepEqual(t, { id: '1_1', collection: 'recording_transcripts', data: part(), queuedAtMs: 5 });
  assert.equal(makeOutboxEntry('1_1_3', part({ part: 3, partCount: 4 }), 5, 'recording_transcripts').id, '1_1_3');
  const bad = [
    ['1_1/x', part()], ['1_1_123', part()], ['1_1', part({ recordingId: '' })], ['1_1', part({ part: 1.5 })],
    ['1_1', part({ partCount: 99 })], ['1_1', part({ segments: 'text' })], ['1_1', part({ segments: Array(5001).fill({ start: 0 }) })],
  ];
  for (const [id, data] of bad) assert.equal(makeOutboxEntry(id, data, 0, 'recording_transcripts'), null, `${id} ${JSON.stringify(data).slice(0, 80)}`);
  assert.equal(makeOutboxEntry('1_1', part(), 0, 'users'), null, 'no other collection');
  assert.equal(makeOutboxEntry('1_1', part(), 0, '__proto__'), null);
  // A recording and its transcript's first part share an id and are both kept, read back in order.
  const r = makeOutboxEntry('1_1', fields(), 1);
  const kept = addOutboxEntry([r], t);
  assert.deepEqual(readOutboxEntries(JSON.parse(JSON.stringify(kept)), 'c1'), [r, t]);
  // A part waits while its recording does (the store checks that the recording exists).
  assert.deepEqual([waitsForRecording(t, new Set(['1_1'])), waitsForRecording(t, new Set(['2_2'])), waitsForRecording(r, new Set(['1_1']))],
    [true, false, false]);
  // Entries kept before transcripts were have no collection: they are recordings.
  assert.deepEqual(readOutboxEntries([{ id: '1_1', data: fields(), queuedAtMs: 1 }], 'c1'), [r]);
});

test('the outbox key is per clinic and user, "na" for a missing part', () => {
  assert.equal(recordingOutboxKey('c1', 'u1'), 'tarn_recording_outbox_v1_c1_u1');
  assert.equal(recordingOutboxKey('', ' '), 'tarn_recording_outbox_v1_na_na');
});

test('what the user is told when a recording is kept and when it is stored', () => {
  assert.equal(keptForLaterText(timeoutMessage(1500, { write: true }), true),
    'Failed to save recording metadata to Firestore: The cloud store did not answer within 1.5 s.\n\n'
    + 'The recording\'s details are kept on this computer and will be stored when the connection to the cloud store returns.');
  assert.match(keptForLaterText('Failed to get document because the client is offline.', false),
    /^Failed to save recording metadata to Firestore: Failed to get document because the client is offline\.\n\n.*could not be kept on this computer either/);
  assert.equal(keptForLaterText('No full stop', true).split('\n')[0], 'Failed to save recording metadata to Firestore: No full stop');
  assert.equal(notSavedText('Missing or insufficient permissions.'), 'Failed to save recording metadata to Firestore: Missing or insufficient permissions.');
  assert.match(storedLaterText(1), /^A recording kept .* has now been stored\.$/);
  assert.match(storedLaterText(3), /^3 recordings kept .* have now been stored\.$/);
});

test('refused entries are set aside with their reason, once each, under a key of their own', () => {
  const a = makeOutboxEntry('1_1', fields(), 1);
  const b = makeOutboxEntry('2_2', fields({ mixedPath: '/b/mixed.wav' }), 2);
  const first = addSetAsideEntries(null, [{ entry: a, reason: 'Missing or insufficient permissions.' }], 100);
  assert.deepEqual(first, [{ ...a, refusedAtMs: 100, reason: 'Missing or insufficient permissions.' }]);
  // Earlier ones stay (junk dropped); the same id refused again replaces its entry.
  const second = addSetAsideEntries([...first, 'junk', { id: '../x' }], [{ entry: b, reason: 'r2' }, { entry: a, reason: 'r3' }], 200);
  assert.deepEqual(second.map((e) => [e.id, e.refusedAtMs, e.reason]), [['2_2', 200, 'r2'], ['1_1', 200, 'r3']]);
  assert.equal(recordingSetAsideKey('c1', 'u1'), 'tarn_recording_set_aside_v1_c1_u1');
  assert.equal(recordingSetAsideKey('', ''), 'tarn_recording_set_aside_v1_na_na');
});

test('what the user is told when kept recordings are set aside', () => {
  const a = makeOutboxEntry('1_1', fields(), 1);
  const b = makeOutboxEntry('2_2', fields({ mixedPath: '/b/mixed.wav' }), 2);
  const cases = [
    [[{ entry: a, reason: 'No.' }],
      'The cloud store refused the details of a recording kept on this computer: No.\n\n'
      + 'They are set aside on this computer and will not be sent again. The audio file is still on disk: /home/a/rec/mixed.wav'],
    [[{ entry: a, reason: 'No.' }, { entry: b, reason: 'Other.' }],
      'The cloud store refused the details of 2 recordings kept on this computer: No.\n\n'
      + 'Their details are set aside on this computer and will not be sent again. The audio files are still on disk:\n'
      + '/home/a/rec/mixed.wav\n/b/mixed.wav'],
  ];
  for (const [refused, want] of cases) assert.equal(setAsideText(refused), want);
});
