import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildGeneratedReportHtml, isReportSectionHeading, plainTextToReportDocumentHtml } from '../../src/features/reports/report-document.js';
import { formatTag, makeReportDownloadBasename, safePatientPart, saveFlowBaseName } from '../../src/features/reports/report-names.js';
import { enabledReportPromptRows } from '../../src/core/store/report-prompts.js';

const MARCH_9 = Date.UTC(2025, 2, 9, 12);

test('file names', () => {
  assert.equal(`${saveFlowBaseName('Jane Doe', MARCH_9)}_${formatTag('progress_note')}.pdf`, 'transcript_2025-03-09_Jane_Doe_progress_note.pdf');
  assert.equal(safePatientPart('José Núñez'), 'Jos_Nez');
  assert.equal(safePatientPart('  a   b\t-c_ '), 'a_b-c_', 'a tab is removed, not a space');
  assert.equal(safePatientPart('x'.repeat(60)).length, 40);
  assert.equal(saveFlowBaseName('李小龙', MARCH_9), 'transcript_2025-03-09');
  assert.equal(saveFlowBaseName('<script>../x', MARCH_9), 'transcript_2025-03-09_scriptx');
  assert.equal(formatTag('Progress Note (v2)'), 'progress_note_v2_');
  const cases = [
    [{ createdAtMs: MARCH_9, patientName: 'Jane Doe', reportFormatKey: 'soap' }, 'report_2025-03-09_Jane_Doe_soap'],
    [{ createdAtMs: MARCH_9, patientName: '李小龙', reportFormatKey: 'soap' }, 'report_2025-03-09__soap'],
    [{ createdAtMs: MARCH_9, patientName: '  ', reportFormatKey: '' }, 'report_2025-03-09_patient_report'],
    [{ createdAtMs: 0, patientName: 'A' }, 'report_2025-03-09_A_report'],
    [{ createdAtMs: 8.64e15 + 1, patientName: 'A' }, 'report_2025-03-09_A_report'],
    [{ createdAtMs: Number.MAX_VALUE, patientName: 'A' }, 'report_2025-03-09_A_report'],
  ];
  for (const [report, want] of cases) assert.equal(makeReportDownloadBasename(report, MARCH_9), want);
});

test('section headings', () => {
  const cases = [
    ['SUBJECTIVE', true], ['BP: 120/80', true], ['  history of present illness ', true], ['Follow-Up', true],
    ['Plan of care', false], ['- ITEM', false], ['123', false], ['', false], ['A'.repeat(81), false], ['ОБЪЕКТИВНО', false],
  ];
  for (const [line, want] of cases) assert.equal(isReportSectionHeading(line), want, line);
});

test('the document preview: one element per line', () => {
  const html = plainTextToReportDocumentHtml([
    'SUBJECTIVE', 'Plan of care', 'BP: 120/80', 'Blood pressure: 120/80', 'Patient denies chest pain.',
    '- first', '•  second', '* <b>third</b>', '', 'Note: a "quoted" & <i>odd</i> value',
  ].join('\r\n'));
  assert.equal(html, [
    '<h2 class="report-doc-heading">SUBJECTIVE</h2>',
    '<h3 class="report-doc-subheading">Plan of care</h3>',
    '<h2 class="report-doc-heading">BP: 120/80</h2>',
    '<p class="report-doc-field"><strong class="report-doc-label">Blood pressure:</strong> 120/80</p>',
    '<p class="report-doc-paragraph">Patient denies chest pain.</p>',
    '<ul class="report-doc-list"><li>first</li><li>second</li><li>&lt;b&gt;third&lt;/b&gt;</li></ul>',
    '<p class="report-doc-spacer">&nbsp;</p>',
    '<p class="report-doc-field"><strong class="report-doc-label">Note:</strong> a &quot;quoted&quot; &amp; &lt;i&gt;odd&lt;/i&gt; value</p>',
  ].join('\n'));
  // The colon rule: at most 48 characters between the first letter and the colon.
  assert.match(plainTextToReportDocumentHtml(`a${'b'.repeat(48)}: x`), /report-doc-field/);
  assert.match(plainTextToReportDocumentHtml(`a${'b'.repeat(49)}: x`), /report-doc-paragraph/);
  assert.match(plainTextToReportDocumentHtml('- open list'), /<\/ul>$/);
});

test('the Word document escapes everything and keeps line breaks', () => {
  const html = buildGeneratedReportHtml('SOAP <img src=x>', 'Line 1\n<script>alert(1)</script> & \'q\'', { patient: 'Ann "<b>"', dateTime: '3/9/2025' });
  assert.ok(html.includes('<meta charset="utf-8">'));
  assert.ok(html.includes('<title>SOAP &lt;img src=x&gt;</title>'));
  assert.ok(html.includes('<div><strong>Patient:</strong> Ann &quot;&lt;b&gt;&quot;</div><div><strong>Generated:</strong> 3/9/2025</div>'));
  assert.ok(html.includes('<div>Line 1<br>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &#039;q&#039;</div>'));
  assert.ok(!html.includes('<script>'));
  assert.ok(!buildGeneratedReportHtml('T', 'x', { patient: '', dateTime: 'd' }).includes('Patient:'));
});

test('formats for generation: readable, enabled, sorted by label', () => {
  const rows = enabledReportPromptRows([
    { id: 'c_b', data: { key: 'b', label: 'beta', formatTemplateText: 't' } },
    { id: 'c_a', data: { key: 'a', label: 'Alpha' } },
    { id: 'c_off', data: { key: 'off', label: 'Off', enabled: false } },
    { id: 'c_nolabel', data: { key: 'x' } },
    { id: 'c_e', data: { key: 'e', label: 'Émile' } },
  ], 'en');
  assert.deepEqual(rows.map((r) => r.key), ['a', 'b', 'e']);
});
