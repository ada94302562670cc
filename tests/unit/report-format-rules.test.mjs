import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cardFileLine, currentFileNote, filterReportFormats, findDuplicateKey, duplicateKeyDialog, getReportPromptDocId, looksLikeBinaryText,
  planReportFormatSave, previewText, slugifyReportKey, stripHtmlToPlainText, toggleConfirmation,
  UPLOAD_MESSAGES, uploadKind,
} from '../../src/features/admin/report-format-rules.js';
import { reportPromptRowsFromDocs } from '../../src/core/store/report-prompts.js';

const NOW = 1765000000000;

test('slugifyReportKey', () => {
  const cases = [
    ['Follow-up Note (Psych)', 'follow_up_note_psych'],
    ['SOAP Note', 'soap_note'],
    ['  __Already_snake__  ', 'already_snake'],
    ['Café Notes', 'caf_notes'],
    ['Note 2 — v3', 'note_2_v3'],
    ['!!!', `report_${NOW}`],
    ['Заметка врача', `report_${NOW}`],
    ['診療記録', `report_${NOW}`],
    ['', `report_${NOW}`],
    ['a'.repeat(60), 'a'.repeat(48)],
    // the cut may leave a trailing underscore
    [`${'b'.repeat(47)} c`, `${'b'.repeat(47)}_`],
  ];
  for (const [name, key] of cases) assert.equal(slugifyReportKey(name, NOW), key, name);
  assert.match(slugifyReportKey('???'), /^report_\d{13}$/);
});

test('getReportPromptDocId joins trimmed clinic and key', () => {
  assert.equal(getReportPromptDocId(' c7 ', ' soap_note '), 'c7_soap_note');
});

test('stripHtmlToPlainText', () => {
  const cases = [
    ['<p>One</p><p>Two</p>', 'One\nTwo'],
    ['a<br>b<br/>c<BR />d', 'a\nb\nc\nd'],
    ['<div>x</div>\n\n\n\n<div>y</div>', 'x\n\ny'],
    ['<style>p{color:red}</style><STYLE type="x">\nq\n</STYLE>Body', 'Body'],
    ['<script>alert(1)</script><script src="x.js"></script>Safe<a href="javascript:alert(2)" onclick="evil()">link</a>', 'Safelink'],
    ['<img src=x onerror="alert(3)">Text', 'Text'],
    ['&amp;lt; &lt;b&gt; &nbsp;x&nbsp;', '&lt; <b>  x'],
    ['&quot;kept&quot; &copy;', '&quot;kept&quot; &copy;'],
    ['<b></b><i></i>', ''],
    ['  plain  ', 'plain'],
    // Tags left open: a "<" without a later ">" is text; a tag runs to the first ">".
    ['a < b', 'a < b'],
    ['a <b c <d e> z', 'a  z'],
    ['<style>p{} body', 'p{} body'],
    ['x<script src="a">y', 'xy'],
  ];
  for (const [html, text] of cases) assert.equal(stripHtmlToPlainText(html), text, html);
});

test('stripHtmlToPlainText: 900 KB crafted to make a backtracking reader take minutes', { timeout: 20_000 }, () => {
  const cases = [
    ['<'.repeat(900_000) + 'end', '<'.repeat(900_000) + 'end'],
    ['<a '.repeat(300_000) + '>end', 'end'],
    ['<style>'.repeat(128_000) + 'end', 'end'],
    ['<script x'.repeat(100_000) + '>end', 'end'],
  ];
  for (const [html, text] of cases) assert.equal(stripHtmlToPlainText(html), text, html.slice(0, 20));
});

test('looksLikeBinaryText: PK start or more than 8 control characters in the first 400', () => {
  const ctl = (n) => '\u0001'.repeat(n);
  const cases = [
    ['PK\u0003\u0004rest', true],
    ['Plain report', false],
    [`a${ctl(8)}b`, false],
    [`a${ctl(9)}b`, true],
    [`a${'\u000e\u001f\u0000'.repeat(3)}`, true],
    [`tabs\t\n\u000b\f\r`.repeat(40), false],
    [`${'x'.repeat(400)}${ctl(20)}`, false],
    [`${'x'.repeat(391)}${ctl(9)}`, true],
    [`${'x'.repeat(392)}${ctl(9)}`, false],
  ];
  for (const [text, binary] of cases) assert.equal(looksLikeBinaryText(text), binary, JSON.stringify(text.slice(0, 20)));
});

test('uploadKind by signature, extension and type', () => {
  const PK = new Uint8Array([0x50, 0x4b, 3, 4]);
  const none = new Uint8Array([1, 2]);
  const cases = [
    [{ name: 'a.doc' }, PK, 'word'],
    [{ name: 'a.txt' }, PK, 'word'],
    [{ name: 'a.docx' }, none, 'word'],
    [{ name: 'a.xlsx', type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' }, none, 'word'],
    [{ name: 'a.doc' }, none, 'olderWord'],
    [{ name: 'a.bin', type: 'application/msword' }, none, 'olderWord'],
    [{ name: 'a.HTM' }, none, 'html'],
    [{ name: 'a.x', type: 'text/html' }, none, 'html'],
    [{ name: 'a.md' }, none, 'text'],
    [{ name: 'README' }, none, 'text'],
    [{ name: 'a.csv', type: 'text/csv' }, none, 'text'],
    [{ name: 'a.json', type: 'application/json' }, none, 'unsupported'],
    [{ name: 'a.rtf' }, none, 'unsupported'],
  ];
  for (const [file, bytes, kind] of cases) assert.equal(uploadKind(file, bytes), kind, `${file.name} ${file.type || ''}`);
});

test('the too-large message names 879 KB', () => {
  assert.equal(UPLOAD_MESSAGES.tooLarge, 'File is too large (max 879 KB).');
});

test('previewText cuts at 12,000 characters', () => {
  assert.equal(previewText('short'), 'short');
  assert.equal(previewText('x'.repeat(12000)), 'x'.repeat(12000));
  assert.equal(previewText('y'.repeat(20000)), `${'y'.repeat(12000)}\n\n… (preview truncated)`);
});

test('card and note texts', () => {
  assert.equal(cardFileLine({ hasFormatTemplate: true, formatFileName: 'soap.docx', formatSizeBytes: 2560 }), '📄 soap.docx · 3 KB');
  assert.equal(cardFileLine({ hasFormatTemplate: true, formatFileName: '', formatSizeBytes: 100 }), '📄 template · 0 KB');
  assert.equal(cardFileLine({ hasFormatTemplate: false }), '⚠ No template file — upload required');
  assert.equal(currentFileNote({ hasFormatTemplate: true, formatFileName: 'a.txt' }), 'Current file: a.txt. Choose a new file below to replace it.');
  assert.equal(currentFileNote(null), 'Upload .txt, .docx (Word), or .html. Word .doc / .docx files are read automatically.');
});

const DOCS = [
  { id: 'c_soap', data: { key: 'soap', label: 'SOAP', description: 'Standard', formatTemplateText: 'T' } },
  { id: 'c_ref', data: { key: 'referral', label: 'Referral letter', extraInstructions: 'Use FORMAL tone', enabled: false } },
  { id: 'c_ap', data: { key: 'ap', label: 'ärztlicher Bericht' } },
  { id: 'c_nolabel', data: { key: 'x' } },
  { id: 'c_', data: { label: 'No key' } },
];
const rows = reportPromptRowsFromDocs(DOCS, true);

test('rows: unusable documents skipped, disabled ones on request, sorted by label, locale-aware', () => {
  assert.deepEqual(rows.map((r) => r.key), ['ap', 'referral', 'soap']);
  assert.deepEqual(reportPromptRowsFromDocs(DOCS).map((r) => r.key), ['ap', 'soap']);
  assert.deepEqual(reportPromptRowsFromDocs(null), []);
});

test('filterReportFormats over label, key, description and extra instructions', () => {
  const cases = [['', 3], ['  ', 3], ['soap', 1], ['REFERRAL', 1], ['standard', 1], ['formal', 1], [' tone ', 1], ['zzz', 0]];
  for (const [term, n] of cases) assert.equal(filterReportFormats(rows, term).length, n, term);
});

test('findDuplicateKey counts disabled rows but not the edited one', () => {
  assert.equal(findDuplicateKey(rows, 'referral')?.firestoreDocId, 'c_ref');
  assert.equal(findDuplicateKey(rows, 'referral', 'c_ref'), null);
  assert.equal(findDuplicateKey(rows, 'nope'), null);
});

test('planReportFormatSave: checks in order', () => {
  const upload = { formatTemplateText: 'T', formatFileName: 't.txt', formatMimeType: 'text/plain', formatSizeBytes: 1 };
  const base = { isAdmin: true, clinicId: 'c', userId: 'u1', editingRow: null, openedKey: '', pendingUpload: upload, rows, nowMs: NOW };
  const form = { name: 'New one', description: '', extraInstructions: '', enabled: true };
  const cases = [
    [{ ...base, isAdmin: false, clinicId: '' }, { ...form, name: '' }, 'Not allowed'],
    [{ ...base, clinicId: '  ' }, { ...form, name: '' }, 'Save failed'],
    [{ ...base, pendingUpload: null }, { ...form, name: ' ' }, 'Required'],
    [{ ...base, pendingUpload: null }, form, 'Template required'],
    [base, { ...form, name: 'Referral!' }, 'Duplicate key'],
  ];
  for (const [ctx, f, title] of cases) assert.equal(planReportFormatSave(f, ctx).dialog[1], title, title);
  assert.equal(planReportFormatSave({ ...form, name: 'Referral' }, base).dialog[2],
    'A report format with key "referral" already exists. Change the report name.');
  // The store's own refusal of a taken key says the same.
  assert.deepEqual(duplicateKeyDialog('referral'), planReportFormatSave({ ...form, name: 'Referral' }, base).dialog);
});

test('planReportFormatSave: a new format and an edit', () => {
  const upload = { formatTemplateText: 'T', formatFileName: 't.txt', formatMimeType: 'text/plain', formatSizeBytes: 1 };
  const made = planReportFormatSave(
    { name: ' Follow-up Note (Psych) ', description: ' d ', extraInstructions: ' e ', enabled: false },
    { isAdmin: true, clinicId: ' c9 ', userId: 'u1', editingRow: null, pendingUpload: upload, rows: [], nowMs: NOW },
  );
  assert.equal(made.docId, 'c9_follow_up_note_psych');
  assert.equal(made.isNew, true, 'a new format is created only, never written over another');
  assert.deepEqual(made.fields, {
    clinicId: 'c9', key: 'follow_up_note_psych', label: 'Follow-up Note (Psych)', description: 'd', extraInstructions: 'e',
    formatTemplateText: 'T', formatFileName: 't.txt', formatMimeType: 'text/plain', formatSizeBytes: 1,
    enabled: false, version: 1, updatedAtMs: NOW, updatedByUserId: 'u1',
  });
  // an edit keeps key and document, carries the stored template and raises the version
  const row = { firestoreDocId: 'c9_soap_note', key: 'soap_note', label: 'SOAP Note', version: 4, hasFormatTemplate: true,
    formatTemplateText: 'legacy', formatFileName: 'soap_note.txt', formatMimeType: 'text/plain', formatSizeBytes: 6 };
  const edited = planReportFormatSave(
    { name: 'SOAP Note (revised)', description: '', extraInstructions: '', enabled: true },
    { isAdmin: true, clinicId: 'c9', userId: '', editingRow: row, openedKey: 'soap_note', pendingUpload: null, rows: [row], nowMs: NOW },
  );
  assert.equal(edited.docId, 'c9_soap_note');
  assert.equal(edited.isNew, false);
  assert.equal(edited.fields.label, 'SOAP Note (revised)');
  assert.equal(edited.fields.version, 5);
  assert.equal(edited.fields.formatTemplateText, 'legacy');
});

test('toggleConfirmation', () => {
  assert.deepEqual(toggleConfirmation({ label: 'SOAP', enabled: true }),
    { icon: '⚠', title: 'Disable format', message: '"SOAP" will be hidden from the Save dialog.', action: 'Disable' });
  assert.deepEqual(toggleConfirmation({ label: 'SOAP', enabled: false }),
    { icon: 'ℹ', title: 'Enable format', message: '"SOAP" will appear on the Save dialog again.', action: 'Enable' });
});
