import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { setSessionUser, clearSession } from '../../src/core/session/state.js';
import {
  canExport, canManagePatients, canPlayRecordings, canRecord, canUseReplacements, canViewSettings,
  canViewTeamRoster, hasRolePermission, isClinicAdmin, resolveMatrixRoleKey, setRolePermissions,
} from '../../src/core/access/permissions-model.js';
import { defaultRolePermissions, normalizeRolePermissions } from '../../src/core/access/permission-rules.js';

const PREDICATES = {
  canViewTeamRoster, canManagePatients, canRecord, canPlayRecordings, canExport, canUseReplacements, canViewSettings,
};
const everything = () => Object.fromEntries(Object.entries(PREDICATES).map(([n, f]) => [n, f()]));

afterEach(() => {
  clearSession();
  setRolePermissions(null);
});

test('nobody signed in: every predicate is false', () => {
  setRolePermissions(defaultRolePermissions());
  assert.deepEqual(Object.values(everything()), Array(7).fill(false));
  assert.equal(isClinicAdmin(), false);
  assert.equal(hasRolePermission('canRecord'), false);
});

test('a clinic admin may do everything, whatever the set says', () => {
  setSessionUser({ id: 'u1', clinicId: 'c1', role: '  clinic admin ' });
  setRolePermissions(normalizeRolePermissions({ roles: ['Doctor'], matrix: { Doctor: {} } }));
  assert.equal(isClinicAdmin(), true);
  assert.deepEqual(Object.values(everything()), Array(7).fill(true));
  setRolePermissions(null);
  assert.deepEqual(Object.values(everything()), Array(7).fill(true));
});

test('other roles follow their resolved row', () => {
  setRolePermissions(defaultRolePermissions());
  setSessionUser({ id: 'u2', clinicId: 'c1', role: 'doctor' });
  assert.equal(resolveMatrixRoleKey('doctor'), 'Doctor');
  assert.deepEqual(everything(), {
    canViewTeamRoster: false, canManagePatients: true, canRecord: true, canPlayRecordings: true,
    canExport: true, canUseReplacements: true, canViewSettings: true,
  });
  assert.equal(isClinicAdmin(), false);

  setSessionUser({ id: 'u3', clinicId: 'c1', role: 'Nurse' });
  assert.deepEqual(Object.values(everything()), Array(7).fill(false), 'a role without a row holds nothing');

  setSessionUser({ id: 'u4', clinicId: 'c1', role: 'Admin' });
  assert.deepEqual(Object.values(everything()), Array(7).fill(false), '"Admin" alone is not an admin role');
});

test('a stored list without Settings access denies it to every non-admin role', () => {
  setRolePermissions(normalizeRolePermissions({
    roles: ['Doctor'],
    permissions: [{ key: 'canRecord', label: 'Record' }],
    matrix: { Doctor: { canRecord: true, canViewSettings: false } },
  }));
  setSessionUser({ id: 'u', clinicId: 'c', role: 'Doctor' });
  assert.equal(canRecord(), true);
  assert.equal(canViewSettings(), false);
  assert.equal(canExport(), false);
});
