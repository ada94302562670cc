// Signing in: against the clinic's `users` documents, or through the clinic access service in the
// secured mode; and reading the user's clinic.
import { closeStoreSession, queryDocs, readDoc, signInWithToken, updateDoc, removeField } from '../core/store/cloud.js';
import { isSecuredMode, postToClinicAccess, refusalMessage } from '../core/session/clinic-access.js';
import { deviceTokenFor, keepDeviceToken } from '../core/store/device-tokens.js';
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

const isInactive = (user) => {
  const status = String(user.status ?? '').trim().toLowerCase();
  return status !== '' && status !== 'active';
};

// The service checks the password and answers a custom token for the store's sign-in, and the
// device token this computer sends with the address's next sign-in.
async function signInThroughService(email, password, stillCurrent) {
  const deviceToken = deviceTokenFor(email);
  const answer = await postToClinicAccess('/login', deviceToken ? { email, password, deviceToken } : { email, password });
  const { status, body } = answer;
  if (status === 401) return { refused: 'invalid' };
  if (status === 403 && body?.error === 'inactive') return { refused: 'inactive' };
  if (status !== 200 || body?.ok !== true || typeof body.token !== 'string' || !body.user) {
    throw new Error(refusalMessage(answer));
  }
  keepDeviceToken(email, body.deviceToken);
  await signInWithToken(body.token);
  // A logout while signing in: the store client must not stay signed in for the next user.
  if (!stillCurrent()) {
    await closeStoreSession();
    return { refused: 'ended' };
  }
  return { user: toUserRecord(body.user.id, body.user) };
}

/**
 * e-mail (trimmed by the caller) and password → { user } or { refused: 'invalid' | 'inactive' |
 * 'ended' }. A failure to reach the store or the service fails with its message.
 */
export async function signInUser(email, password, stillCurrent = () => true) {
  if (isSecuredMode()) return signInThroughService(email, String(password ?? ''), stillCurrent);
  const user = await loginWithFirestore(email, password);
  if (!user) return { refused: 'invalid' };
  return isInactive(user) ? { refused: 'inactive' } : { user };
}

// clinic id → clinic record, or null when there is no id or no document. A failed read fails.
export async function loadClinicById(clinicId) {
  const id = String(clinicId ?? '').trim();
  if (!id) return null;
  const found = await readDoc('clinics', id);
  return found ? toClinicRecord(found.id, found.data) : null;
}
