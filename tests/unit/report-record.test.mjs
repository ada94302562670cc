// What makes two Saves the same visit, so that a report kept from the first stands for the second.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reportVisitKey } from '../../src/features/reports/report-record.js';

const row = { key: 'soap_note', id: 'soap_note', label: 'SOAP note', formatTemplateText: 'S\nO\nA\nP', extraInstructions: '' };
const visit = (over = {}) => ({
  clinicId: 'c1', userId: 'u1', patientId: 'p1', formatRow: row, transcripts: { original: 'My head hurts.', medical: 'Cephalgia.' }, ...over,
});

test('the same visit, also with the panes\' outer blanks, is one visit', () => {
  assert.equal(reportVisitKey(visit()), reportVisitKey(visit()));
  assert.equal(reportVisitKey(visit({ transcripts: { original: ' My head hurts.\n', medical: 'Cephalgia. ' } })), reportVisitKey(visit()));
});

test('any other clinic, user, patient, format or transcript is another visit', () => {
  const others = [
    ['clinic', { clinicId: 'c2' }],
    ['user', { userId: 'u2' }],
    ['patient', { patientId: 'p2' }],
    ['format', { formatRow: { ...row, key: 'progress', id: 'progress' } }],
    ['template edited meanwhile', { formatRow: { ...row, formatTemplateText: 'S\nO' } }],
    ['extra instructions', { formatRow: { ...row, extraInstructions: 'Be brief.' } }],
    ['medical text edited', { transcripts: { original: 'My head hurts.', medical: 'Cephalgia, 2 days.' } }],
    ['plain text edited', { transcripts: { original: 'My head hurts a lot.', medical: 'Cephalgia.' } }],
    ['parts moved between fields', { patientId: 'p1c', clinicId: 'c' }],
  ];
  const base = reportVisitKey(visit());
  for (const [what, over] of others) assert.notEqual(reportVisitKey(visit(over)), base, what);
});
