// What the service tells about a `users` document: the user record the page keeps, the claims of
// the sign-in token, and whether the user is an active member or admin of a clinic. Pure.
import { toUserRecord } from '../src/core/session/state.js';
import { isActiveUserStatus, isClinicAdminRoleName } from '../src/core/access/permission-rules.js';

const text = (v) => (v === null || v === undefined ? '' : String(v)).trim();

// Store values that JSON cannot carry as they are (time stamps) become plain data.
function plain(value) {
  if (value === null || typeof value !== 'object') return value;
  if (typeof value.toMillis === 'function' && 'seconds' in value && 'nanoseconds' in value) {
    return { seconds: value.seconds, nanoseconds: value.nanoseconds };
  }
  if (Array.isArray(value)) return value.map(plain);
  if (typeof value.path === 'string' && typeof value.firestore === 'object') return value.path;
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, plain(v)]));
}

/** The user record: every field but the credential ones, plus `id` = the user id. */
export function userRecord(docId, data) {
  return plain(toUserRecord(docId, data));
}

// Ids are built as "<clinicId>_<userId>" and "<clinicId>_<key>": a clinic id with "_" would make
// them name two things ("pre" + "fix_1" and "pre_fix" + "1").
export const isUsableClinicId = (clinicId) => clinicId !== '' && !clinicId.includes('_');
export const CLINIC_ID_MESSAGE = 'This account\'s clinic id contains "_", which the secured mode does not allow. Please contact your clinic admin.';

export const userIdOf = (docId, data) => toUserRecord(docId, data).id;
export const clinicIdOf = (data) => text(data && data.clinicId);
export const isActiveUser = (data) => isActiveUserStatus(data && data.status);
export const isAdminUser = (data) => isClinicAdminRoleName(data && data.role);

/** The custom claims of the sign-in token; the token's uid is the document id. */
export function tokenClaims(docId, data) {
  return {
    clinicId: clinicIdOf(data),
    role: text(data && data.role),
    admin: isAdminUser(data),
    userId: userIdOf(docId, data),
  };
}

/** The identity text written with usage totals: displayName, else name, else e-mail. */
export function identityText(data) {
  const d = data || {};
  return [d.displayName, d.name, d.email].map(text).find((v) => v !== '') || '';
}

/**
 * Whether the caller (token claims and current users document) is an active member of a clinic,
 * and which: → clinic id, or '' when not a member. The claims only scope; the document decides.
 */
export function memberClinicId(claims, data) {
  if (!data) return '';
  const clinicId = clinicIdOf(data);
  if (!isUsableClinicId(clinicId) || text(claims && claims.clinicId) !== clinicId || !isActiveUser(data)) return '';
  return clinicId;
}
