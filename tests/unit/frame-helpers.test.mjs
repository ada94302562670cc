import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml, safeTrim, errorMessage } from '../../src/core/frame/text.js';
import { buildProbeUrl } from '../../src/core/frame/probe-url.js';
import { parseThemeMode } from '../../src/core/frame/theme.js';
import { clampPercent } from '../../src/core/frame/progress.js';
import { normalizeButtons } from '../../src/core/frame/dialogs.js';

test('escapeHtml replaces the five characters once each, in order', () => {
  const cases = [
    [`a<b & 'c' d`, 'a&lt;b &amp; &#039;c&#039; d'],
    ['&lt;', '&amp;lt;'],
    ['"x" > y', '&quot;x&quot; &gt; y'],
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
  ];
  for (const [input, want] of cases) assert.equal(escapeHtml(input), want, `escapeHtml(${JSON.stringify(input)})`);
});

test('safeTrim turns anything into trimmed text', () => {
  for (const [input, want] of [[null, ''], [undefined, ''], ['  a b  ', 'a b'], [12, '12'], ['\n\t', '']]) {
    assert.equal(safeTrim(input), want);
  }
});

test('errorMessage prefers the failure message and falls back', () => {
  assert.equal(errorMessage(new Error('boom')), 'boom');
  assert.equal(errorMessage('plain text'), 'plain text');
  assert.equal(errorMessage(new Error('')), 'Unknown error');
  assert.equal(errorMessage(null), 'Unknown error');
  assert.equal(errorMessage({}, 'fallback'), 'fallback');
});

test('the probe address gets its time parameter with ? or &', () => {
  const cases = [
    ['https://example.test/generate_204', 'https://example.test/generate_204?ts=1700000000000'],
    ['https://example.test/check?a=1', 'https://example.test/check?a=1&ts=1700000000000'],
    ['http://127.0.0.1:9/x?', 'http://127.0.0.1:9/x?&ts=1700000000000'],
  ];
  for (const [base, want] of cases) assert.equal(buildProbeUrl(base, 1700000000000), want);
});

test('stored theme values read as light only when they say light', () => {
  const cases = [['LIGHT ', 'light'], ['light', 'light'], [' Light\n', 'light'], ['dark', 'dark'], ['blue', 'dark'], ['', 'dark'], [null, 'dark']];
  for (const [stored, want] of cases) assert.equal(parseThemeMode(stored), want, JSON.stringify(stored));
});

test('progress percentages are clamped to 0..100', () => {
  for (const [v, want] of [[150, 100], [-5, 0], [42.5, 42.5], ['70', 70], ['x', 0], [undefined, 0], [Infinity, 0]]) {
    assert.equal(clampPercent(v), want, String(v));
  }
});

test('dialog buttons: none gives one OK resolving true; primary unless false', () => {
  assert.deepEqual(normalizeButtons(undefined), [{ label: 'OK', resolve: true, primary: true }]);
  assert.deepEqual(normalizeButtons([]), [{ label: 'OK', resolve: true, primary: true }]);
  assert.deepEqual(
    normalizeButtons([{ label: 'Cancel', resolve: null, primary: false }, { label: 'Go', resolve: 'go' }]),
    [{ label: 'Cancel', resolve: null, primary: false }, { label: 'Go', resolve: 'go', primary: true }],
  );
});
