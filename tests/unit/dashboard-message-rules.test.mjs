import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatBytes, formatElapsed, loadFlagAfterStatus, percentProgressView, finalProgressView, dotForFg,
  errorStatusText, dialogTexts, recordingLabel, indicatorView, installProgressView, crashMessage,
  modelChangeQuestion, transcriptEntry, recordingLogoutQuestion, recordingHoldReason, keepingRecordingStatus,
} from '../../src/features/dashboard/message-rules.js';
import { recordingDocumentFields, fileNameOfPath } from '../../src/features/records/recording-document.js';
import { asText } from '../../src/core/frame/text.js';

test('byte counts for people', () => {
  const cases = [
    [undefined, ''], [null, ''], [NaN, ''], ['1024', ''], [{}, ''],
    [0, '0 B'], [1, '1 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [157286400, '150.0 MB'],
    [1073741824, '1.0 GB'], [3 * 1073741824 + 536870912, '3.5 GB'], [1024 ** 4, '1024.0 GB'],
  ];
  for (const [count, want] of cases) assert.equal(formatBytes(count), want, String(count));
});

test('elapsed time as minutes and seconds, minutes past 59', () => {
  const cases = [
    [0, '00:00'], [999, '00:00'], [1000, '00:01'], [59_999, '00:59'], [60_000, '01:00'],
    [65 * 60_000 + 3000, '65:03'], [100 * 60_000 + 59_500, '100:59'], [-5000, '00:00'], [NaN, '00:00'],
  ];
  for (const [ms, want] of cases) assert.equal(formatElapsed(ms), want, String(ms));
});

test('the model-load flag follows the status texts', () => {
  const cases = [
    // [text, flag before, flag after]
    ['Downloading Whisper model base…', false, true],
    ['downloading whisper MODEL', false, true],
    ['Downloading update', false, false],
    ['Still loading the model, please wait', false, true],
    ['Loading model small', false, true],
    ['Model download error: disk full', false, true],
    ['Model loaded', true, false],
    ['Transcribing…', true, false],
    ['Processing audio', true, false],
    ['Ready', true, false],
    ['READY', true, false],
    ['ready', true, false],
    ['Already ready', true, true],
    [' ready', true, true],
    ['Recording…', true, true],
    ['Recording…', false, false],
    ['', true, true],
    [42, true, true],
    [null, false, false],
  ];
  for (const [text, before, after] of cases) assert.equal(loadFlagAfterStatus(text, before), after, `${text} (${before})`);
});

test('percent progress: shell-made percentages are dropped while a model loads', () => {
  const shell = { mode: 'percent', value: 45, text: 'Transcribing… 45%', source: 'stderr_tqdm' };
  assert.deepEqual(percentProgressView(shell, true), { loadFlag: true, ignore: true });
  assert.deepEqual(percentProgressView(shell, false), { loadFlag: false, ignore: false, percent: 45, statusText: 'Transcribing… 45%' });
  // Outside a transcription a shell-made percentage is a late redraw of a finished bar.
  assert.deepEqual(percentProgressView(shell, false, false), { loadFlag: false, ignore: true });
  // The backend's own percentages show even while loading, and may set the flag themselves.
  assert.deepEqual(percentProgressView({ value: 10, text: 'Downloading Whisper model small' }, false),
    { loadFlag: true, ignore: false, percent: 10, statusText: 'Downloading Whisper model small' });
  assert.deepEqual(percentProgressView({ value: 10, text: 'Loading model', source: 'stderr_tqdm' }, false),
    { loadFlag: true, ignore: true });
});

test('percent progress: values are clamped and the text falls back to the percentage', () => {
  const cases = [
    [{ value: 250 }, 100, 'Transcribing… 100%'],
    [{ value: -3 }, 0, null],
    [{}, 0, null],
    [{ value: 'abc' }, 0, null],
    [{ value: '42.6' }, 42.6, 'Transcribing… 43%'],
    [{ value: true }, 0, null],
    [{ value: 12.4, text: '' }, 12.4, 'Transcribing… 12%'],
    [{ value: 12, text: 'Converting…' }, 12, 'Converting…'],
    [{ value: 30, text: 7 }, 30, '7'],
    [{ value: 30, text: { a: 1 } }, 30, 'Transcribing… 30%'],
  ];
  for (const [msg, percent, statusText] of cases) {
    const v = percentProgressView({ mode: 'percent', ...msg }, false);
    assert.equal(v.percent, percent, JSON.stringify(msg));
    assert.equal(v.statusText, statusText, JSON.stringify(msg));
  }
});

test('final progress fills the bar without a value', () => {
  assert.deepEqual(finalProgressView({}), { percent: 100, statusText: null });
  assert.deepEqual(finalProgressView({ value: null, text: 'Done' }), { percent: 100, statusText: 'Done' });
  assert.deepEqual(finalProgressView({ value: 80 }), { percent: 80, statusText: null });
  assert.deepEqual(finalProgressView({ value: 'x' }), { percent: 0, statusText: null });
});

test('status dot colours', () => {
  const cases = [['green', 'green'], ['red', 'red'], ['orange', 'amber'], [undefined, 'amber'], ['Green', 'amber'], [1, 'amber']];
  for (const [fg, want] of cases) assert.equal(dotForFg(fg), want, String(fg));
});

test('backend errors in the status pill keep their first 120 characters', () => {
  const long = 'x'.repeat(119) + 'yz' + 'w'.repeat(179);
  assert.equal(errorStatusText(long), 'x'.repeat(119) + 'y');
  assert.equal(errorStatusText('short'), 'short');
  assert.equal(errorStatusText(undefined), '');
  // Characters outside the basic plane are never cut in half.
  assert.equal(errorStatusText('😀'.repeat(130)), '😀'.repeat(120));
});

test('dialog texts of warnings, infos and errors', () => {
  assert.deepEqual(dialogTexts({}, 'Warning'), { title: 'Warning', message: '' });
  assert.deepEqual(dialogTexts({ title: '', message: 'm' }, 'Info'), { title: 'Info', message: 'm' });
  assert.deepEqual(dialogTexts({ title: 'T', message: 5 }, 'Error'), { title: 'T', message: '5' });
  assert.deepEqual(dialogTexts({ title: ['x'], message: null }, 'Error'), { title: 'Error', message: '' });
});

test('the recording label names the source and the native capture engine', () => {
  const cases = [
    [{ source: 'system+mic' }, 'system+mic'],
    [{ source: 'system+mic', native_capture: false, capture_engine: 'WASAPI' }, 'system+mic'],
    [{ source: 'system+mic', native_capture: true, capture_engine: 'WASAPI' }, 'system+mic · WASAPI'],
    [{ source: 'system+mic', native_capture: true }, 'system+mic · native'],
    [{ source: 'system+mic', native_capture: true, capture_engine: '  ' }, 'system+mic · native'],
    [{ source: 'mic', native_capture: true, capture_engine: 'Pulse Audio server' }, 'mic · Pulse'],
    [{ source: 'mic', native_capture: 'true', capture_engine: 'X' }, 'mic'],
    [{ native_capture: true, capture_engine: 7 }, ' · 7'],
    [{ source: { a: 1 } }, ''],
  ];
  for (const [msg, want] of cases) assert.equal(recordingLabel(msg), want, JSON.stringify(msg));
});

test('the indicator alternates a hollow amber and a full red glyph', () => {
  assert.deepEqual(indicatorView(false, 'system+mic'), { text: '○  REC  ·  system+mic', colour: 'amber' });
  assert.deepEqual(indicatorView(true, 'system+mic'), { text: '●  REC  ·  system+mic', colour: 'red' });
});

test('installer progress', () => {
  const cases = [
    [{ phase: 'downloading', indeterminate: true, downloaded: 1536, total: null, percent: 0 }, { indeterminate: true, statusText: 'Downloading backend… 1.5 KB' }],
    [{ phase: 'downloading', indeterminate: true }, { indeterminate: true, statusText: 'Downloading backend…' }],
    [{ phase: 'downloading', indeterminate: false, downloaded: 1048576, total: 4194304, percent: 21.25 }, { indeterminate: false, percent: 21, statusText: 'Downloading backend… 1.0 MB / 4.0 MB (21%)' }],
    [{ phase: 'downloading', downloaded: 10, total: null, percent: 42.5 }, { indeterminate: false, percent: 43, statusText: 'Downloading backend… 43%' }],
    [{ phase: 'downloading', percent: 'lots' }, { indeterminate: false, percent: 0, statusText: 'Downloading backend… 0%' }],
    [{ phase: 'downloading', percent: 140 }, { indeterminate: false, percent: 100, statusText: 'Downloading backend… 100%' }],
    [{ phase: 'extracting', percent: 92.4, current: 3, total: 7 }, { indeterminate: false, percent: 92, statusText: 'Extracting backend… 3 / 7 files' }],
    [{ phase: 'extracting', percent: 85 }, { indeterminate: false, percent: 85, statusText: 'Extracting backend…' }],
    [{ phase: 'extracting', percent: 85, current: '3', total: 7 }, { indeterminate: false, percent: 85, statusText: 'Extracting backend…' }],
    [{ phase: 'complete', percent: 100 }, { indeterminate: false, percent: 100, statusText: 'Backend installed' }],
    [{ phase: 'complete' }, { indeterminate: false, percent: 100, statusText: 'Backend installed' }],
  ];
  for (const [payload, want] of cases) assert.deepEqual(installProgressView(payload), want, JSON.stringify(payload));
  for (const bad of [undefined, null, 'downloading', {}, { phase: 'verifying' }, { phase: 'Complete' }]) {
    assert.equal(installProgressView(bad), null, JSON.stringify(bad));
  }
});

test('the crash message names the exit code and the error output', () => {
  const head = 'The Python backend process terminated unexpectedly.\n\nExit code: ';
  assert.equal(crashMessage({ code: 3, stderr: '  Traceback: boom\n' }), `${head}3\n\nTraceback: boom`);
  assert.equal(crashMessage({ code: 0, stderr: '   ' }), `${head}0`);
  assert.equal(crashMessage({ code: null, stderr: '' }), `${head}null`);
  assert.equal(crashMessage(undefined), `${head}null`);
  assert.equal(crashMessage({ code: -1, stderr: 9 }), `${head}-1\n\n9`);
});

test('the model question and transcript entries', () => {
  assert.equal(modelChangeQuestion('base', 'small'), 'Switch from "base" to "small"?\nThis will re-download / reload the model.');
  assert.equal(transcriptEntry('1/2/2026, 10:00:00', 'Hello'), '[1/2/2026, 10:00:00]\nHello\n\n');
});

test('field reading never throws on odd values', () => {
  for (const [v, want] of [['a', 'a'], [0, '0'], [false, 'false'], [null, ''], [undefined, ''], [{}, ''], [[1], ''], [Infinity, '']]) {
    assert.equal(asText(v), want);
  }
});

test('recording documents', () => {
  const ctx = { clinicId: ' c1 ', patientId: 'p1', nowMs: 1700000000000 };
  assert.deepEqual(recordingDocumentFields({
    type: 'recording_files', mixed_path: 'C:\\Users\\ann\\rec\\2026\\mixed_01.wav',
    system_path: '/home/ann/rec/system_01.wav', mic_path: '', duration_seconds: 12.5,
  }, ctx), {
    clinicId: 'c1', patientId: 'p1', createdAtMs: 1700000000000, durationSeconds: 12.5,
    mixedPath: 'C:\\Users\\ann\\rec\\2026\\mixed_01.wav', systemPath: '/home/ann/rec/system_01.wav', micPath: '',
    mixedFileName: 'mixed_01.wav', systemFileName: 'system_01.wav', micFileName: '', source: 'system+mic',
  });
  const odd = recordingDocumentFields({ mixed_path: '/rec/', mic_path: 5, duration_seconds: 'long' }, ctx);
  assert.equal(odd.mixedFileName, 'mixed.wav');
  assert.equal(odd.micPath, '');
  assert.equal(odd.micFileName, '');
  assert.equal(odd.systemPath, '');
  assert.equal(odd.durationSeconds, 0);
  assert.equal(recordingDocumentFields({ mixed_path: '/r/m.wav', duration_seconds: '7' }, ctx).durationSeconds, 7);

  for (const [msg, c] of [
    [{ mixed_path: '' }, ctx], [{ mixed_path: '   ' }, ctx], [{}, ctx], [{ mixed_path: 42 }, ctx], [null, ctx],
    [{ mixed_path: '/r/m.wav' }, { ...ctx, clinicId: '' }], [{ mixed_path: '/r/m.wav' }, { ...ctx, patientId: '' }],
  ]) assert.equal(recordingDocumentFields(msg, c), null, JSON.stringify([msg, c]));
});

test('file names split at both kinds of separator', () => {
  for (const [p, want] of [['a/b/c.wav', 'c.wav'], ['a\\b\\c.wav', 'c.wav'], ['a\\b/c.wav', 'c.wav'], ['c.wav', 'c.wav'], ['dir/', ''], ['', '']]) {
    assert.equal(fileNameOfPath(p), want, p);
  }
});

test('the texts of a recording at logout name its patient, and do without one', () => {
  const cases = [
    [recordingLogoutQuestion, 'Jane Doe', 'A recording is under way. Stop it and keep it for Jane Doe?'],
    [recordingLogoutQuestion, '  ', 'A recording is under way. Stop it and keep it?'],
    [recordingHoldReason, 'Jane Doe', 'Recording for Jane Doe is under way.'],
    [recordingHoldReason, undefined, 'A recording is under way.'],
    [keepingRecordingStatus, ' Jane Doe ', 'Keeping the recording for Jane Doe…'],
    [keepingRecordingStatus, '', 'Keeping the recording…'],
  ];
  for (const [fn, name, want] of cases) assert.equal(fn(name), want, `${fn.name}(${name})`);
});
