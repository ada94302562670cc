// The signed-in clinic's role-permission set in memory and the permission predicates every
// gated control asks. No DOM and no store here; the set is loaded by permissions-load.js.
import { getCurrentUserRole, isSignedIn } from '../session/state.js';
import { isClinicAdminRoleName, resolveRoleKeyInSet, roleAllows, roleHasPermission } from './permission-rules.js';

let rolePermissions = null;

export const getRolePermissions = () => rolePermissions;
export function setRolePermissions(set) {
  rolePermissions = set || null;
}

/** The matrix key to use for a role name in the current set ('' when none). */
export function resolveMatrixRoleKey(roleName) {
  return resolveRoleKeyInSet(rolePermissions, roleName);
}

/** Whether the signed-in user's role row holds the permission (admins are handled by the predicates). */
export function hasRolePermission(permKey) {
  if (!isSignedIn()) return false;
  return roleHasPermission(rolePermissions, getCurrentUserRole(), permKey);
}

export function isClinicAdmin() {
  return isSignedIn() && isClinicAdminRoleName(getCurrentUserRole());
}

function allows(permKey) {
  return isSignedIn() && roleAllows(rolePermissions, getCurrentUserRole(), permKey);
}

export const canViewTeamRoster = () => allows('canManageUsers');
export const canManagePatients = () => allows('canManagePatients');
export const canRecord = () => allows('canRecord');
export const canPlayRecordings = () => allows('canPlayRecordings');
export const canExport = () => allows('canExport');
export const canUseReplacements = () => allows('canUseReplacements');
export const canViewSettings = () => allows('canViewSettings');
