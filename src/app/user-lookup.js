// Signing in against the clinic's `users` documents, and reading the user's clinic.
import { queryDocs, readDoc, updateDoc, removeField } from '../core/store/cloud.js';
import { errorMessage } from '../core/frame/text.js';
import { hashPassword, verifyPassword } from '../core/session/password-hash.js';
import { toUserRecord, toClinicRecord } from '../core/session/state.js';

const nonEmptyText = (v) => typeof v === 'string' && v !== '';

// Does this document's credential accept the password? A legacy plain-text `password` that
// matches is replaced at once by a hash.
async function credentialMatches(docId, data, password) {
  if (nonEmptyText(data.passwordHash)) return verifyPassword(password, data.passwordHash);
  if (!nonEmptyText(data.password) || data.password !== password) return false;
  try {
    const passwordHash = await hashPassword(password);
    await updateDoc('users', docId, { passwordHash, password: removeField() });
  } catch (err) {
    // The user still signs in; the upgrade is tried again at the next login.
    console.warn('Could not upgrade the stored credential of user document', docId + ':', errorMessage(err));
  }
  return true;
}

// e-mail and password → the user record, or null when no document's credential matches.
export async function loginWithFirestore(email, password) {
  const docs = await queryDocs('users', { where: { email: String(email ?? '').trim() } });
  for (const { id, data } of docs) {
    if (await credentialMatches(id, data || {}, String(password ?? ''))) return toUserRecord(id, data);
  }
  return null;
}

// clinic id → clinic record, or null when there is no id or no document. A failed read fails.
export async function loadClinicById(clinicId) {
  const id = String(clinicId ?? '').trim();
  if (!id) return null;
  const found = await readDoc('clinics', id);
  return found ? toClinicRecord(found.id, found.data) : null;
}
