import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeReportPromptRow, resolveFormatTemplateText } from '../../src/core/store/report-prompts.js';

test('a full document reads as stored, trimmed', () => {
  const row = normalizeReportPromptRow({
    clinicId: ' c7 ', key: ' soap ', label: ' SOAP note ', description: ' short ', extraInstructions: ' be brief ',
    formatTemplateText: ' S: O: A: P: ', formatFileName: 'soap.docx', formatMimeType: 'application/x', formatSizeBytes: 1234,
    enabled: true, version: 3,
  }, ' c7_soap ');
  assert.deepEqual(row, {
    firestoreDocId: 'c7_soap', id: 'soap', key: 'soap', label: 'SOAP note', description: 'short',
    extraInstructions: 'be brief', formatTemplateText: 'S: O: A: P:', formatFileName: 'soap.docx',
    formatMimeType: 'application/x', formatSizeBytes: 1234, hasFormatTemplate: true, enabled: true, version: 3, clinicId: 'c7',
  });
});

test('key comes from the document id when the field is empty', () => {
  const cases = [
    ['c7_soap_note', 'note'],
    ['plain', 'plain'],
    ['c7_', null],
  ];
  for (const [docId, key] of cases) {
    const row = normalizeReportPromptRow({ label: 'L' }, docId);
    assert.equal(row ? row.key : null, key, docId);
    if (row) assert.equal(row.id, key);
  }
});

test('no label, or no key at all, gives no row', () => {
  assert.equal(normalizeReportPromptRow({ key: 'soap' }, 'c7_soap'), null);
  assert.equal(normalizeReportPromptRow({ key: 'soap', label: '   ' }, 'c7_soap'), null);
  assert.equal(normalizeReportPromptRow({ label: 'x' }, ''), null);
  assert.equal(normalizeReportPromptRow(null, 'c7_x'), null);
});

test('older template and instruction fields, with derived file facts', () => {
  const row = normalizeReportPromptRow({ key: 'k', label: 'L', formatTemplateText: '  ', userPromptTemplate: ' Tpl ', additionalInstructions: 'more' }, 'c_k');
  assert.equal(row.formatTemplateText, 'Tpl');
  assert.equal(row.formatFileName, 'k.txt');
  assert.equal(row.formatMimeType, 'text/plain');
  assert.equal(row.formatSizeBytes, 3);
  assert.equal(row.hasFormatTemplate, true);
  assert.equal(row.extraInstructions, 'more');
  assert.equal(normalizeReportPromptRow({ key: 'k', label: 'L', systemPrompt: 'Sys', extraPrompt: 'x' }, 'c_k').formatTemplateText, 'Sys');
  assert.equal(normalizeReportPromptRow({ key: 'k', label: 'L', extraPrompt: ' x ' }, 'c_k').extraInstructions, 'x');
  assert.equal(resolveFormatTemplateText({ formatTemplateText: 'a', userPromptTemplate: 'b' }), 'a');
  assert.equal(resolveFormatTemplateText(undefined), '');
});

test('defaults without a template, enabled and version', () => {
  const row = normalizeReportPromptRow({ key: 'k', label: 'L' }, 'c_k');
  assert.equal(row.formatTemplateText, '');
  assert.equal(row.formatFileName, '');
  assert.equal(row.formatMimeType, '');
  assert.equal(row.formatSizeBytes, 0);
  assert.equal(row.hasFormatTemplate, false);
  assert.equal(row.enabled, true);
  assert.equal(row.version, 1);
  assert.equal(row.clinicId, '');
  const cases = [[{ enabled: false }, 'enabled', false], [{ enabled: 'no' }, 'enabled', true], [{ enabled: null }, 'enabled', true],
    [{ version: 0 }, 'version', 1], [{ version: 5 }, 'version', 5], [{ formatSizeBytes: 0, formatTemplateText: 'abcd' }, 'formatSizeBytes', 4]];
  for (const [extra, field, want] of cases) {
    assert.equal(normalizeReportPromptRow({ key: 'k', label: 'L', ...extra }, 'c_k')[field], want, JSON.stringify(extra));
  }
});
