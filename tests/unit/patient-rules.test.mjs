import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  toPatientRecord, isPatientEnabled, patientDisplayName, normalizeSearchTerm, patientMatches,
  patientsForList, enabledPatientsByName, findPatient, resolveActivePatientId, patientsLoadFailedMessage,
  checkPatientForm, newPatientFields, patientEditFields, patientActivationFields, normalizePatientTab,
} from '../../src/features/records/patient-rules.js';

const P = (id, name, notes, updatedAtMs, enabled) => toPatientRecord(id, { name, notes, updatedAtMs, ...(enabled === undefined ? {} : { enabled }) });

const clinic = [
  P('a', 'Zoë Adams', 'MRN 12345 · follow-up', 300),
  P('b', 'bob Brown', '', 500, false),
  P('c', 'Ana Álvarez', 'allergy: penicillin', 100),
  P('d', '', 'walk-in', 400),
  P('e', 'Émile Ng', null, undefined),
];

test('a document becomes a record with its id; name and notes are always text', () => {
  assert.deepEqual(toPatientRecord('x1', { clinicId: 'c', name: 'Jo', enabled: false, updatedAtMs: 5 }),
    { clinicId: 'c', name: 'Jo', notes: '', enabled: false, updatedAtMs: 5, id: 'x1' });
  assert.deepEqual(toPatientRecord(7, null), { id: '7', name: '', notes: '' });
  // a stored `id` field never replaces the document id
  assert.equal(toPatientRecord('doc', { id: 'other' }).id, 'doc');
});

test('only enabled === false disables; an empty name shows as "Unnamed"', () => {
  const cases = [[{}, true], [{ enabled: true }, true], [{ enabled: false }, false], [{ enabled: 0 }, true], [{ enabled: 'false' }, true], [null, false]];
  for (const [p, want] of cases) assert.equal(isPatientEnabled(p), want, JSON.stringify(p));
  for (const [name, want] of [['Jo', 'Jo'], ['  ', 'Unnamed'], ['', 'Unnamed'], [undefined, 'Unnamed'], ['  Jo  ', 'Jo']]) {
    assert.equal(patientDisplayName({ name }), want, JSON.stringify(name));
  }
});

test('search: trimmed, case-insensitive, in name or notes; empty matches all', () => {
  assert.equal(normalizeSearchTerm('  MRN 123 '), 'mrn 123');
  const cases = [
    ['', ['a', 'b', 'c', 'd', 'e']],
    ['   ', ['a', 'b', 'c', 'd', 'e']],
    ['12345', ['a']],
    ['  BOB ', ['b']],
    ['penicillin', ['c']],
    ['walk', ['d']],
    ['álv', ['c']],
    ['nothing like this', []],
  ];
  for (const [term, want] of cases) {
    assert.deepEqual(clinic.filter((p) => patientMatches(p, normalizeSearchTerm(term))).map((p) => p.id), want, term);
  }
});

test('the screen list shows every match, enabled or not, most recently updated first', () => {
  assert.deepEqual(patientsForList(clinic, '').map((p) => p.id), ['b', 'd', 'a', 'c', 'e']);
  assert.deepEqual(patientsForList(clinic, 'O').map((p) => p.id), ['b', 'a']);
  assert.deepEqual(patientsForList([], 'x'), []);
  assert.deepEqual(patientsForList(undefined, ''), []);
  // the input order is left alone
  assert.deepEqual(clinic.map((p) => p.id), ['a', 'b', 'c', 'd', 'e']);
});

test('the choosers list enabled matches only, by name in the locale', () => {
  const byName = enabledPatientsByName(clinic).map((p) => p.name);
  assert.deepEqual(byName, ['', 'Ana Álvarez', 'Émile Ng', 'Zoë Adams']);
  assert.deepEqual(enabledPatientsByName(clinic, 'bob').map((p) => p.id), [], 'disabled patients never show');
  assert.deepEqual(enabledPatientsByName(clinic, 'MRN').map((p) => p.id), ['a']);
});

test('an active id must name an enabled patient of the list', () => {
  const cases = [['a', 'a'], ['b', ''], ['zzz', ''], ['', ''], [null, ''], ['e', 'e']];
  for (const [id, want] of cases) assert.equal(resolveActivePatientId(clinic, id), want, String(id));
  assert.equal(findPatient(clinic, 'c').name, 'Ana Álvarez');
  assert.equal(findPatient(clinic, ''), null);
});

test('the load failure names the index the query needs', () => {
  assert.equal(patientsLoadFailedMessage('The query requires an index.'), [
    'The query requires an index.',
    '',
    'If this error mentions an index, create the required Firestore composite index for:',
    '- collection: patients',
    '- fields: clinicId (ASC), updatedAtMs (DESC)',
  ].join('\n'));
  assert.ok(patientsLoadFailedMessage('').startsWith('Unknown error\n\n'));
});

test('the form: name and notes trimmed; a blank name is refused', () => {
  assert.deepEqual(checkPatientForm({ name: '  Jane Doe ', notes: '  MRN 1\n ' }), { name: 'Jane Doe', notes: 'MRN 1' });
  assert.deepEqual(checkPatientForm({ name: 'J', notes: undefined }), { name: 'J', notes: '' });
  for (const name of ['', '   ', '\n\t', undefined]) {
    assert.deepEqual(checkPatientForm({ name, notes: 'x' }).warning,
      { title: 'Patient name required', text: 'Please enter the patient full name.' });
  }
});

test('each write carries exactly its fields', () => {
  const st = { marker: true };
  assert.deepEqual(newPatientFields({ clinicId: 'c1', name: 'N', notes: '', now: 42, serverTime: st }), {
    clinicId: 'c1', name: 'N', notes: '', enabled: true, createdAtMs: 42, updatedAtMs: 42, createdAt: st, updatedAt: st,
  });
  assert.deepEqual(patientEditFields({ clinicId: 'c1', name: 'N', notes: 'x', now: 43, serverTime: st }), {
    name: 'N', notes: 'x', clinicId: 'c1', updatedAtMs: 43, updatedAt: st,
  });
  assert.deepEqual(patientActivationFields({ clinicId: 'c1', enabled: false, now: 44, serverTime: st }), {
    enabled: false, clinicId: 'c1', updatedAtMs: 44, updatedAt: st,
  });
});

test('unknown tabs count as details', () => {
  for (const [tab, want] of [['details', 'details'], ['recordings', 'recordings'], ['reports', 'reports'], ['Reports', 'details'], ['', 'details'], [undefined, 'details']]) {
    assert.equal(normalizePatientTab(tab), want);
  }
});
