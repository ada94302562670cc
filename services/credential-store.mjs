// Where passwords are kept: `user_credentials/<users document id>` = { passwordHash, updatedAtMs },
// a collection no client can read. Older data keeps them on the users document itself
// (`passwordHash`, or the plain-text `password`); those fields are moved out whenever seen.
import { FieldValue } from 'firebase-admin/firestore';

export const CREDENTIALS = 'user_credentials';
// The one password rule, the page's: resets, team passwords and new members.
export { MIN_PASSWORD_LENGTH, PASSWORD_TOO_SHORT, isAcceptablePassword } from '../src/core/session/password-rule.js';
export const LEGACY_FIELDS = Object.freeze(['passwordHash', 'password']);

const nonEmptyText = (v) => typeof v === 'string' && v !== '';

/** Whether a users document still carries a credential field (even an empty one). */
export const hasLegacyFields = (data) => LEGACY_FIELDS.some((f) => data && f in data);

/** The credential still on a users document: { passwordHash } | { password } | null. */
export function legacyCredential(data) {
  if (!data) return null;
  if (nonEmptyText(data.passwordHash)) return { passwordHash: data.passwordHash };
  if (nonEmptyText(data.password)) return { password: data.password };
  return null;
}

/** users document ids → Map(id → stored hash text, '' when there is none), in one read. */
export async function readCredentialHashes(db, docIds) {
  const out = new Map(docIds.map((id) => [id, '']));
  if (!docIds.length) return out;
  const snaps = await db.getAll(...docIds.map((id) => db.collection(CREDENTIALS).doc(id)));
  for (const s of snaps) {
    const hash = s.exists ? s.get('passwordHash') : '';
    if (nonEmptyText(hash)) out.set(s.id, hash);
  }
  return out;
}

/**
 * Adds to a batch or transaction: the credential of one users document, and the removal of
 * credential fields from that document when it still has any (`usersData` = its data).
 */
export function putCredential(writer, db, docId, passwordHash, usersData, nowMs = Date.now()) {
  writer.set(db.collection(CREDENTIALS).doc(docId), { passwordHash, updatedAtMs: nowMs });
  clearLegacyFields(writer, db, docId, usersData);
}

/** Adds the removal of credential fields from a users document that still has any. */
export function clearLegacyFields(writer, db, docId, usersData) {
  if (!hasLegacyFields(usersData)) return;
  writer.update(db.collection('users').doc(docId), Object.fromEntries(LEGACY_FIELDS.map((f) => [f, FieldValue.delete()])));
}
