// The signed-in user and clinic. This module is their only owner; everything else reads them
// through the accessors. Pure: no DOM, no SDK.

let sessionUser = null;
let sessionClinic = null;
// Counts logouts: work begun before one compares its number and drops its late answer.
let sessionGeneration = 0;
// Sign-up is switched off, so the card is only ever in login mode.
export const authMode = 'login';

const text = (v) => (v === null || v === undefined ? '' : String(v)).trim();
const firstNonEmpty = (...values) => values.map(text).find((v) => v !== '') || '';

const CREDENTIAL_FIELDS = ['passwordHash', 'password'];

// A `users` document as the session knows it: no credential fields, `id` = the document's own
// non-empty `id` field, else its document id.
export function toUserRecord(docId, data) {
  const out = {};
  for (const [k, v] of Object.entries(data && typeof data === 'object' ? data : {})) {
    if (!CREDENTIAL_FIELDS.includes(k)) out[k] = v;
  }
  const ownId = typeof out.id === 'string' ? out.id.trim() : (typeof out.id === 'number' ? String(out.id) : '');
  out.id = ownId || String(docId);
  return out;
}

export function toClinicRecord(docId, data) {
  return { ...(data && typeof data === 'object' ? data : {}), id: String(docId) };
}

export function setSessionUser(user) {
  sessionUser = user || null;
}
export function setSessionClinic(clinic) {
  sessionClinic = clinic || null;
}
export function clearSession() {
  sessionUser = null;
  sessionClinic = null;
  sessionGeneration += 1;
}

export const getSessionGeneration = () => sessionGeneration;

// Read-only copies so that no other module can change the session behind its owner's back.
export const getSessionUser = () => (sessionUser ? { ...sessionUser } : null);
export const getSessionClinic = () => (sessionClinic ? { ...sessionClinic } : null);
export const isSignedIn = () => sessionUser !== null;

export const getCurrentUid = () => (sessionUser ? text(sessionUser.id) : '');
export const getCurrentClinicId = () => (sessionUser ? text(sessionUser.clinicId) : '');
export const getCurrentUserRole = () => (sessionUser ? text(sessionUser.role) : '');
export const getSessionIdentity = () =>
  (sessionUser ? firstNonEmpty(sessionUser.displayName, sessionUser.name, sessionUser.email) : '');
export const getClinicDisplayName = () =>
  (sessionClinic ? firstNonEmpty(sessionClinic.displayName, sessionClinic.name, sessionClinic.title) : '');
