// The page's local-storage keys and safe access to them. Storage that is full, refused or
// missing is ignored everywhere: callers get null / false and carry on.
import { naPart } from './ids.js';

export const SESSION_USER_KEY = 'tarn_session_user_v1';
export const SESSION_CLINIC_KEY = 'tarn_session_clinic_v1';
export const THEME_MODE_KEY = 'tarn_theme_mode_v1';
// This computer's sign-in device tokens, per e-mail address; kept across logouts.
export const LOGIN_DEVICES_KEY = 'tarn_login_devices_v1';
export const ACTIVE_PATIENT_KEY_PREFIX = 'tarn_active_patient_clinic_v1_';
export const ROLE_PERMISSIONS_KEY_PREFIX = 'tarn_role_permissions_v1_';
export const WORD_REPLACEMENTS_KEY_PREFIX = 'tarn_word_replacements_v1_';
export const RECORDING_OUTBOX_KEY_PREFIX = 'tarn_recording_outbox_v1_';
export const RECORDING_SET_ASIDE_KEY_PREFIX = 'tarn_recording_set_aside_v1_';

export const activePatientKey = (clinicId) => ACTIVE_PATIENT_KEY_PREFIX + naPart(clinicId);
export const rolePermissionsKey = (clinicId) => ROLE_PERMISSIONS_KEY_PREFIX + naPart(clinicId);
export const wordReplacementsKey = (clinicId, userId) =>
  `${WORD_REPLACEMENTS_KEY_PREFIX}${naPart(clinicId)}_${naPart(userId)}`;
// Recordings whose documents could not be stored yet, per clinic and user.
export const recordingOutboxKey = (clinicId, userId) =>
  `${RECORDING_OUTBOX_KEY_PREFIX}${naPart(clinicId)}_${naPart(userId)}`;
// Kept recordings the store refused: no longer sent, still on this computer.
export const recordingSetAsideKey = (clinicId, userId) =>
  `${RECORDING_SET_ASIDE_KEY_PREFIX}${naPart(clinicId)}_${naPart(userId)}`;

function storage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null; // reading the property itself can throw when storage is disabled
  }
}

export function localGet(key) {
  try {
    const s = storage();
    const v = s ? s.getItem(key) : null;
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

export function localSet(key, value) {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, String(value));
    return true;
  } catch {
    return false;
  }
}

export function localRemove(key) {
  try {
    const s = storage();
    if (!s) return false;
    s.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

// JSON helpers: unreadable text reads as null.
export function localGetJson(key) {
  const raw = localGet(key);
  if (raw === null) return null;
  try {
    return JSON.parse(raw);
  } catch {
    return null;
  }
}

export function localSetJson(key, value) {
  let raw;
  try {
    raw = JSON.stringify(value);
  } catch {
    return false;
  }
  return localSet(key, raw);
}
