// Rules of the clinic's role-permission set. Pure: no DOM, no store, no session.

export const PERMISSIONS_COLLECTION = 'clinic_permissions';

export const DEFAULT_ROLES = Object.freeze(['Clinic Admin', 'Doctor', 'Staff']);

export const DEFAULT_PERMISSIONS = Object.freeze([
  Object.freeze({ key: 'canManageUsers', label: 'Manage users' }),
  Object.freeze({ key: 'canManagePatients', label: 'Manage patients' }),
  Object.freeze({ key: 'canRecord', label: 'Record' }),
  Object.freeze({ key: 'canPlayRecordings', label: 'Play recordings' }),
  Object.freeze({ key: 'canExport', label: 'Export reports' }),
  Object.freeze({ key: 'canUseReplacements', label: 'Word replacements' }),
  Object.freeze({ key: 'canViewSettings', label: 'Settings access' }),
]);

const DEFAULT_DENIED = { Doctor: ['canManageUsers'], Staff: ['canManageUsers'] };

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const trimText = (v) => (v === null || v === undefined ? '' : String(v)).trim();

/** A fresh default set. */
export function defaultRolePermissions() {
  const matrix = {};
  for (const role of DEFAULT_ROLES) {
    matrix[role] = {};
    for (const { key } of DEFAULT_PERMISSIONS) matrix[role][key] = !(DEFAULT_DENIED[role] || []).includes(key);
  }
  return {
    roles: [...DEFAULT_ROLES],
    permissions: DEFAULT_PERMISSIONS.map((p) => ({ ...p })),
    matrix,
  };
}

/** Whether a role name reads as a clinic admin role: contains "clinic" and "admin", any order. */
export function isClinicAdminRoleName(name) {
  const t = trimText(name).toLowerCase();
  return t.includes('clinic') && t.includes('admin');
}

/** The permission keys of a set's column list, in order (entries without a key are skipped). */
export function permissionKeys(set) {
  const list = set && Array.isArray(set.permissions) ? set.permissions : [];
  const keys = [];
  for (const p of list) {
    const k = p && typeof p === 'object' ? trimText(p.key) : '';
    if (k) keys.push(k);
  }
  return keys;
}

/** Turns anything stored or typed into a set with exactly roles, permissions and matrix. */
export function normalizeRolePermissions(input) {
  const src = isPlainObject(input) ? input : {};
  const storedMatrix = isPlainObject(src.matrix) ? src.matrix : {};

  const permissions = Array.isArray(src.permissions) && src.permissions.length
    ? src.permissions.map((p) => (isPlainObject(p) ? { ...p } : p))
    : DEFAULT_PERMISSIONS.map((p) => ({ ...p }));

  let roles;
  if (Array.isArray(src.roles) && src.roles.length) roles = [...src.roles];
  else if (Object.keys(storedMatrix).length) roles = Object.keys(storedMatrix);
  else roles = [...DEFAULT_ROLES];

  const keys = permissionKeys({ permissions });
  const matrix = {};
  for (const role of roles) {
    const rowKey = trimText(role);
    if (!rowKey) continue;
    const stored = has(storedMatrix, rowKey) && isPlainObject(storedMatrix[rowKey]) ? storedMatrix[rowKey] : {};
    const row = { ...stored };
    for (const k of keys) if (!has(row, k)) row[k] = false;
    matrix[rowKey] = row;
  }
  return { roles, permissions, matrix };
}

/** The matrix key for a role name in a set: exact row, else a case-insensitive match, else the name. */
export function resolveRoleKeyInSet(set, roleName) {
  const name = trimText(roleName);
  if (!name || !set || !isPlainObject(set.matrix)) return '';
  if (has(set.matrix, name)) return name;
  const lower = name.toLowerCase();
  const found = Object.keys(set.matrix).find((k) => k.trim().toLowerCase() === lower);
  return found !== undefined ? found : name;
}

/** Whether the role's resolved row holds the permission (missing row or value: false). */
export function roleHasPermission(set, roleName, permKey) {
  const key = trimText(permKey);
  if (!key || !set || !isPlainObject(set.matrix)) return false;
  const rowKey = resolveRoleKeyInSet(set, roleName);
  const row = rowKey && has(set.matrix, rowKey) ? set.matrix[rowKey] : null;
  return !!row && isPlainObject(row) && row[key] === true;
}

/** Whether a user of that role may do what the permission names: clinic admins always may. */
export function roleAllows(set, roleName, permKey) {
  return isClinicAdminRoleName(roleName) || roleHasPermission(set, roleName, permKey);
}

/** Adds a role. Returns { set } or { warning: { title, text } }. */
export function addRoleToSet(set, rawName) {
  const name = trimText(rawName);
  if (!name) return { warning: { title: 'Missing role name', text: 'Please enter a role name (e.g. Senior Doctor).' } };
  if (isClinicAdminRoleName(name)) return { warning: { title: 'Not allowed', text: 'You cannot add a new Clinic Admin role.' } };
  const base = set || defaultRolePermissions();
  const lower = name.toLowerCase();
  if ((base.roles || []).some((r) => trimText(r).toLowerCase() === lower)) {
    return { warning: { title: 'Duplicate role', text: 'A role with the same name already exists.' } };
  }
  const row = {};
  for (const k of permissionKeys(base)) row[k] = false;
  return {
    set: {
      roles: [...(base.roles || []), name],
      permissions: base.permissions,
      matrix: { ...(base.matrix || {}), [name]: row },
    },
  };
}

/** Removes a role (every entry of that text) and its row. */
export function removeRoleFromSet(set, rawName) {
  const name = trimText(rawName);
  if (!set) return set;
  const matrix = { ...(set.matrix || {}) };
  delete matrix[name];
  return {
    roles: (set.roles || []).filter((r) => trimText(r) !== name),
    permissions: set.permissions,
    matrix,
  };
}

/** Sets one cell, creating the row when needed. */
export function setRolePermissionValue(set, roleName, permKey, allowed) {
  const role = trimText(roleName);
  const matrix = { ...(set.matrix || {}) };
  matrix[role] = { ...(isPlainObject(matrix[role]) ? matrix[role] : {}), [permKey]: !!allowed };
  return { roles: set.roles, permissions: set.permissions, matrix };
}

/** Whether a user status counts as active (missing or blank counts as active). */
export function isActiveUserStatus(status) {
  // As the store rules read it: missing or null, or text that is blank or "active"; anything else
  // (a list, a number) is not active.
  if (status === undefined || status === null) return true;
  if (typeof status !== 'string') return false;
  const s = status.trim().toLowerCase();
  return s === '' || s === 'active';
}

/** Whether an active user among the given documents holds exactly this role. */
export function isRoleInUse(users, rawName) {
  const name = trimText(rawName);
  return (users || []).some((u) => u && trimText(u.role) === name && isActiveUserStatus(u.status));
}

/**
 * The delete-role list: one entry per role in order, admin roles shown but not choosable.
 * Keeps the previous choice when still choosable, else the first choosable entry, else ''.
 */
export function deleteRoleChoices(set, previous) {
  const options = [];
  for (const r of (set && Array.isArray(set.roles) ? set.roles : [])) {
    const name = trimText(r);
    if (!name) continue;
    options.push({ name, disabled: isClinicAdminRoleName(name) });
  }
  const prev = trimText(previous);
  const choosable = options.filter((o) => !o.disabled);
  const selected = choosable.some((o) => o.name === prev) ? prev : (choosable[0] ? choosable[0].name : '');
  return { options, selected };
}
