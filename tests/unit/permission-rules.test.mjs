import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addRoleToSet, defaultRolePermissions, deleteRoleChoices, isClinicAdminRoleName, isRoleInUse,
  normalizeRolePermissions, removeRoleFromSet, resolveRoleKeyInSet, roleHasPermission,
} from '../../src/core/access/permission-rules.js';

const ALL_KEYS = ['canManageUsers', 'canManagePatients', 'canRecord', 'canPlayRecordings', 'canExport', 'canUseReplacements', 'canViewSettings'];

test('the default set: three roles, seven permissions, only admins manage users', () => {
  const d = defaultRolePermissions();
  assert.deepEqual(d.roles, ['Clinic Admin', 'Doctor', 'Staff']);
  assert.deepEqual(d.permissions.map((p) => p.key), ALL_KEYS);
  assert.deepEqual(d.permissions.map((p) => p.label), [
    'Manage users', 'Manage patients', 'Record', 'Play recordings', 'Export reports', 'Word replacements', 'Settings access',
  ]);
  for (const k of ALL_KEYS) assert.equal(d.matrix['Clinic Admin'][k], true);
  for (const role of ['Doctor', 'Staff']) {
    for (const k of ALL_KEYS) assert.equal(d.matrix[role][k], k !== 'canManageUsers', `${role}.${k}`);
  }
  // fresh every time
  d.roles.push('X');
  d.matrix.Doctor.canRecord = false;
  assert.deepEqual(defaultRolePermissions().roles, ['Clinic Admin', 'Doctor', 'Staff']);
  assert.equal(defaultRolePermissions().matrix.Doctor.canRecord, true);
});

test('admin role names contain "clinic" and "admin" in any order', () => {
  const cases = [
    ['Clinic Admin', true], ['  clinic admin  ', true], ['ClinicAdmin', true], ['clinic-admin', true],
    ['Admin (clinic)', true], ['Clinic Administrator', true], ['Admin', false], ['Clinic', false],
    ['Doctor', false], ['', false], [null, false],
  ];
  for (const [name, want] of cases) assert.equal(isClinicAdminRoleName(name), want, JSON.stringify(name));
});

test('normalisation of stored sets', async (t) => {
  await t.test('anything that is not an object reads as an empty one: default lists, nothing allowed', () => {
    for (const bad of [null, undefined, 'x', 7, [1, 2], {}]) {
      const n = normalizeRolePermissions(bad);
      assert.deepEqual(n.roles, ['Clinic Admin', 'Doctor', 'Staff']);
      assert.deepEqual(n.permissions, defaultRolePermissions().permissions);
      for (const role of n.roles) assert.deepEqual(Object.values(n.matrix[role]), Array(7).fill(false));
    }
  });

  await t.test('the default set normalises to itself', () => {
    assert.deepEqual(normalizeRolePermissions(defaultRolePermissions()), defaultRolePermissions());
  });

  await t.test('empty roles take the matrix keys', () => {
    const n = normalizeRolePermissions({ roles: [], matrix: { A: { canRecord: true }, B: {} } });
    assert.deepEqual(n.roles, ['A', 'B']);
    assert.equal(n.matrix.A.canRecord, true);
    assert.equal(n.matrix.B.canRecord, false);
    assert.deepEqual(Object.keys(n.matrix.B), ALL_KEYS);
  });

  await t.test('a stored permission list is kept as stored, without the missing columns', () => {
    const perms = [{ key: 'canRecord', label: 'Record' }, { key: 'canExport', label: '' }];
    const n = normalizeRolePermissions({ roles: ['Doctor'], permissions: perms, matrix: { Doctor: { canRecord: true } } });
    assert.deepEqual(n.permissions, perms);
    assert.deepEqual(n.matrix, { Doctor: { canRecord: true, canExport: false } });
    assert.equal(roleHasPermission(n, 'Doctor', 'canViewSettings'), false);
  });

  await t.test('rows keep stored extra keys; missing keys become false; unlisted rows drop', () => {
    const n = normalizeRolePermissions({
      roles: [' Doctor ', '', 'Nurse'],
      matrix: { Doctor: { canRecord: true, legacyKey: 'x' }, Ghost: { canRecord: true } },
    });
    assert.deepEqual(n.roles, [' Doctor ', '', 'Nurse'], 'role list as stored');
    assert.deepEqual(Object.keys(n.matrix), ['Doctor', 'Nurse']);
    assert.equal(n.matrix.Doctor.legacyKey, 'x');
    assert.equal(n.matrix.Doctor.canExport, false, 'a row lacking canExport reads false');
    assert.equal(n.matrix.Nurse.canRecord, false);
  });

  await t.test('the result holds exactly roles, permissions and matrix', () => {
    const n = normalizeRolePermissions({ clinicId: 'c1', updatedAtMs: 5, roles: ['A'], extra: true });
    assert.deepEqual(Object.keys(n).sort(), ['matrix', 'permissions', 'roles']);
  });
});

test('role resolution', () => {
  const set = normalizeRolePermissions({ roles: ['Doctor', 'Staff'], matrix: { Doctor: { canRecord: true } } });
  const cases = [
    ['Doctor', 'Doctor'], ['doctor', 'Doctor'], ['  DOCTOR ', 'Doctor'], ['Nurse', 'Nurse'], ['', ''], ['   ', ''],
  ];
  for (const [name, want] of cases) assert.equal(resolveRoleKeyInSet(set, name), want, JSON.stringify(name));
  assert.equal(resolveRoleKeyInSet(null, 'Doctor'), '');
  assert.equal(roleHasPermission(set, 'doctor', 'canRecord'), true);
  assert.equal(roleHasPermission(set, 'Nurse', 'canRecord'), false, 'no row, no permission');
  assert.equal(roleHasPermission(set, 'Doctor', ''), false);
  assert.equal(roleHasPermission(null, 'Doctor', 'canRecord'), false);
});

test('adding roles', () => {
  const base = defaultRolePermissions();
  const cases = [
    ['   ', 'Missing role name', 'Please enter a role name (e.g. Senior Doctor).'],
    ['Clinic Administrator', 'Not allowed', 'You cannot add a new Clinic Admin role.'],
    ['staff', 'Duplicate role', 'A role with the same name already exists.'],
  ];
  for (const [name, title, text] of cases) assert.deepEqual(addRoleToSet(base, name).warning, { title, text }, name);

  const { set } = addRoleToSet(base, '  Nurse  ');
  assert.deepEqual(set.roles, ['Clinic Admin', 'Doctor', 'Staff', 'Nurse']);
  for (const k of ALL_KEYS) assert.equal(set.matrix.Nurse[k], false);
  assert.deepEqual(base.roles, ['Clinic Admin', 'Doctor', 'Staff'], 'input untouched');

  const fromNothing = addRoleToSet(null, 'Nurse').set;
  assert.deepEqual(fromNothing.roles, ['Clinic Admin', 'Doctor', 'Staff', 'Nurse']);
});

test('deleting a role removes every entry and its row', () => {
  const set = normalizeRolePermissions({ roles: ['Clinic Admin', 'Nurse', 'Doctor', 'Nurse'] });
  const out = removeRoleFromSet(set, ' Nurse ');
  assert.deepEqual(out.roles, ['Clinic Admin', 'Doctor']);
  assert.equal('Nurse' in out.matrix, false);
});

test('a role is in use only by an active user holding exactly that name', () => {
  const cases = [
    [[{ role: 'Nurse', status: 'active' }], true],
    [[{ role: ' Nurse ' }], true],
    [[{ role: 'Nurse', status: 'Active' }], true],
    [[{ role: 'Nurse', status: 'inactive' }], false],
    [[{ role: 'nurse', status: 'active' }], false],
    [[{ role: 'Nurse', status: 'inactive' }, { role: 'Doctor' }], false],
    [[], false],
  ];
  for (const [users, want] of cases) assert.equal(isRoleInUse(users, 'Nurse'), want, JSON.stringify(users));
});

test('the delete-role list shows admin roles but never chooses them', () => {
  const set = normalizeRolePermissions({ roles: ['Clinic Admin', 'Doctor', 'Staff'] });
  assert.deepEqual(deleteRoleChoices(set, ''), {
    options: [{ name: 'Clinic Admin', disabled: true }, { name: 'Doctor', disabled: false }, { name: 'Staff', disabled: false }],
    selected: 'Doctor',
  });
  assert.equal(deleteRoleChoices(set, 'Staff').selected, 'Staff', 'previous choice kept');
  assert.equal(deleteRoleChoices(set, 'Clinic Admin').selected, 'Doctor');
  assert.equal(deleteRoleChoices(set, 'Gone').selected, 'Doctor');
  const onlyAdmin = normalizeRolePermissions({ roles: ['Clinic Admin'] });
  assert.equal(deleteRoleChoices(onlyAdmin, '').selected, '');
  assert.deepEqual(deleteRoleChoices(null, 'x'), { options: [], selected: '' });
});
