// Team rules: rows without credentials, the admin's own card left out, search, initials, role
// choices and the forms' checks, in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addRoleChoices, buildTeamList, checkAddMember, checkEditMember, editMemberFields, editRoleChoices,
  emailTakenByOther, isMemberActive, memberInitials, memberDisplayName, memberEmailLabel, memberRoleLabel,
  newMemberDoc, patchTeamRow, readAddMember, readEditMember, teamRowMatches, normalizeTeamSearch, toTeamRow,
} from '../../src/features/admin/team-rules.js';

const SET = { roles: ['Clinic Admin', 'Doctor', 'Staff', ' Nurse ', 'clinic-admin'], permissions: [], matrix: {} };

test('rows never carry a credential; only admins get the document id', () => {
  const data = { id: '1', name: 'A', email: 'a@x', passwordHash: '$argon2id$x', password: 'plain', firestoreDocId: 'forged' };
  assert.deepEqual(toTeamRow('doc1', data), { id: '1', name: 'A', email: 'a@x' });
  assert.deepEqual(toTeamRow('doc1', data, { withDocId: true }), { id: '1', name: 'A', email: 'a@x', firestoreDocId: 'doc1' });
});

test('the admin does not see their own card (by user id or e-mail); other viewers see everyone; sorted by name', () => {
  const docs = [
    { id: 'd1', data: { name: 'zoe', email: 'z@x' } },
    { id: 'd2', data: { id: '777', name: 'Ann', email: 'ann@x' } },
    { id: 'self-doc', data: { name: 'Me', email: ' ME@X ' } },
    { id: 'd4', data: { email: 'noname@x' } },
    { id: 'd5', data: { name: 'Émile', email: 'e@x' } },
  ];
  const names = (rows) => rows.map((r) => r.name ?? '');
  const admin = buildTeamList(docs, { admin: true, selfUserId: 'u-other', selfEmail: 'me@x' });
  assert.deepEqual(names(admin), ['', 'Ann', 'Émile', 'zoe']);
  assert.ok(admin.every((r) => r.firestoreDocId));
  // by user id: the document's own `id` field, else its document id
  assert.deepEqual(names(buildTeamList(docs, { admin: true, selfUserId: '777', selfEmail: '' })), ['', 'Émile', 'Me', 'zoe']);
  assert.deepEqual(names(buildTeamList(docs, { admin: true, selfUserId: 'd1', selfEmail: '' })), ['', 'Ann', 'Émile', 'Me']);
  const viewer = buildTeamList(docs, { admin: false, selfUserId: 'self-doc', selfEmail: 'me@x' });
  assert.equal(viewer.length, 5);
  assert.ok(viewer.every((r) => !('firestoreDocId' in r)));
});

test('search: trimmed, lower-cased, in name, e-mail or role', () => {
  const row = { name: 'Dr Ada Stone', email: 'ada@clinic.test', role: 'Senior Doctor' };
  for (const [term, hit] of [['', true], ['  ADA ', true], ['clinic.test', true], ['senior', true], ['nurse', false], ['<b>', false]]) {
    assert.equal(teamRowMatches(row, normalizeTeamSearch(term)), hit, term);
  }
  assert.equal(teamRowMatches({}, 'x'), false);
});

test('initials, labels and status', () => {
  for (const [name, want] of [['Ada Stone', 'AS'], ['  ada   lovelace byron ', 'AL'], ['madonna', 'MA'], ['x', 'X'], ['', '?'], ['(No name)', '(N'], ['😀smile face', '😀F']]) {
    assert.equal(memberInitials(name), want, name);
  }
  assert.equal(memberDisplayName({ name: '   ' }), '(No name)');
  assert.equal(memberRoleLabel({}), 'Doctor');
  assert.equal(memberEmailLabel({ email: '' }), '—');
  for (const [status, active] of [[undefined, true], ['', true], ['Active', true], [' ACTIVE ', true], ['inactive', false], ['suspended', false]]) {
    assert.equal(isMemberActive({ status }), active, String(status));
  }
});

test('role choices: admin roles left out; the edit dialog keeps the member\'s own role as a last choice', () => {
  assert.equal(addRoleChoices(null, 'Doctor'), null);
  assert.deepEqual(addRoleChoices(SET, 'Nurse'), { options: ['Doctor', 'Staff', 'Nurse'], selected: 'Nurse' });
  assert.deepEqual(addRoleChoices(SET, 'Clinic Admin'), { options: ['Doctor', 'Staff', 'Nurse'], selected: 'Doctor' });
  assert.deepEqual(addRoleChoices({ roles: ['Clinic Admin'] }, ''), { options: [], selected: '' });
  const cases = [
    ['Staff', ['Doctor', 'Staff', 'Nurse'], 'Staff'],
    ['Clinic Admin', ['Doctor', 'Staff', 'Nurse', 'Clinic Admin'], 'Clinic Admin'],
    [' Locum ', ['Doctor', 'Staff', 'Nurse', 'Locum'], 'Locum'],
    ['', ['Doctor', 'Staff', 'Nurse'], 'Doctor'],
  ];
  for (const [role, options, selected] of cases) assert.deepEqual(editRoleChoices(SET, role), { options, selected }, role);
  assert.deepEqual(editRoleChoices(null, 'Doctor'), { options: ['Doctor'], selected: 'Doctor' });
});

test('add form: values as stored, the one check, every field of the new document', () => {
  const v = readAddMember({ name: '  Ada  ', email: ' Ada@X.Test ', password: ' pw ', role: '', status: 'Inactive' });
  assert.deepEqual(v, { name: 'Ada', email: 'ada@x.test', password: ' pw ', role: 'Doctor', status: 'inactive' });
  for (const form of [{ name: ' ', email: 'a@x', password: 'p' }, { name: 'A', email: '  ', password: 'p' }, { name: 'A', email: 'a@x', password: '' }]) {
    assert.deepEqual(checkAddMember(readAddMember(form)), {
      ok: false, kind: 'warning', title: 'Missing fields', message: 'Please fill name, email, and password.',
    });
  }
  assert.deepEqual(checkAddMember(v), { ok: true });
  // The service's rule and text, before anything is sent.
  const tooShort = { ok: false, kind: 'warning', title: 'Password too short', message: 'Please enter a password with at least 4 characters.' };
  for (const [password, ok] of [['abc', false], ['   ', false], ['abcd', true], ['    ', true]]) {
    assert.deepEqual(checkAddMember(readAddMember({ name: 'A', email: 'a@x', password })), ok ? { ok: true } : tooShort, JSON.stringify(password));
  }
  const doc = newMemberDoc(v, { clinicId: 'c1', passwordHash: 'H', addedByUserId: 'u1', nowMs: 1700000000123, localDateText: 'now' });
  assert.deepEqual(doc, {
    id: '1700000000123', clinicId: 'c1', name: 'Ada', email: 'ada@x.test', passwordHash: 'H', role: 'Doctor',
    status: 'inactive', addedAt: 'now', createdAt: 'now', createdAtMs: 1700000000123, addedByUserId: 'u1',
  });
  assert.equal(newMemberDoc({ ...v, status: 'whatever' }, { nowMs: 1 }).status, 'active');
});

test('edit form: checks in order', () => {
  const base = { name: 'A', email: 'a@x', password: '', role: 'Doctor', status: 'active' };
  const cases = [
    [{ name: '  ', email: '', role: '' }, 'Missing name', "Please enter the user's full name."],
    [{ email: ' ', role: '' }, 'Missing email', 'Please enter an email address.'],
    [{ role: '  ' }, 'Missing role', 'Please choose a role.'],
    [{ role: 'clinic admin' }, 'Not allowed', 'You cannot assign the Clinic Admin role from this form.'],
    [{ password: 'abc' }, 'Password too short', 'Please enter a password with at least 4 characters.'],
  ];
  for (const [patch, title, message] of cases) {
    const r = checkEditMember(readEditMember({ ...base, ...patch }));
    assert.deepEqual([r.ok, r.title, r.message], [false, title, message]);
  }
  assert.equal(checkEditMember(readEditMember(base)).ok, true, 'an empty password keeps the current one');
  assert.equal(checkEditMember(readEditMember({ ...base, password: 'abcd' })).ok, true);
});

test('edit writes: the credential only when typed; clash only with another document; the row patched', () => {
  const v = readEditMember({ name: 'B', email: ' B@X ', password: '', role: 'Staff', status: 'INACTIVE' });
  assert.deepEqual(editMemberFields(v, { nowMs: 5 }), { name: 'B', email: 'b@x', role: 'Staff', status: 'inactive', updatedAtMs: 5 });
  assert.equal(editMemberFields(v, { nowMs: 5, passwordHash: 'H' }).passwordHash, 'H');
  assert.equal(emailTakenByOther([{ id: 'd1' }], 'd1'), false);
  assert.equal(emailTakenByOther([{ id: 'd1' }, { id: 'd2' }], 'd1'), true);
  assert.equal(emailTakenByOther([], 'd1'), false);
  const rows = [{ firestoreDocId: 'd1', name: 'A', extra: 1 }, { firestoreDocId: 'd2', name: 'C' }];
  const patched = patchTeamRow(rows, 'd1', { name: 'B' });
  assert.deepEqual(patched[0], { firestoreDocId: 'd1', name: 'B', extra: 1 });
  assert.equal(patched[1], rows[1]);
});
