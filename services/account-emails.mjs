// One e-mail address, one account, across all clinics: `account_emails/<normalised e-mail>` =
// { userDocId, clinicId, email } names the users document that owns an address. Only the service
// writes it, in the same transaction as the users document, so two clinics can never hold the
// same sign-in address (sign-in and reset would not know whose account is meant).
import { isPlainAddress } from './mail.mjs';
import { isActiveUser } from './user-record.mjs';
import { normalizeEmail } from '../src/features/admin/team-rules.js';

export const ACCOUNT_EMAILS = 'account_emails';
export const EMAIL_IN_USE = 'This e-mail address is already used by another account.';
export const AMBIGUOUS_ACCOUNT = 'This e-mail address belongs to more than one account. Please contact your clinic admin.';

// The index key of an address: as the team forms store it, trimmed and lower-cased.
export { normalizeEmail };

/** Whether an address can be stored and indexed (no "/" since it becomes a document id). */
export const isIndexableEmail = (email) => isPlainAddress(email) && !email.includes('/');

/**
 * In a transaction, before its writes: whether `email` may belong to users/`userDocId`.
 * → { ref, free: boolean } — free when nobody owns it or the owner is this document.
 */
export async function readEmailOwner(tx, db, email, userDocId) {
  const ref = db.collection(ACCOUNT_EMAILS).doc(normalizeEmail(email));
  const owner = await tx.get(ref);
  const spellings = [...new Set([email, normalizeEmail(email)])];
  const usersWith = await tx.get(db.collection('users').where('email', 'in', spellings).limit(2));
  const others = usersWith.docs.some((d) => d.id !== userDocId);
  const free = !others && (!owner.exists || owner.get('userDocId') === userDocId);
  return { ref, free };
}

/** The account an address signs in: of the documents with it, the one meant, or why none. Pure.
 * docs: [{ id, data }] in store order → { doc } | { ambiguous: true } | { doc: null } */
export function accountOf(docs) {
  const active = docs.filter((d) => isActiveUser(d.data));
  if (active.length > 1) return { ambiguous: true };
  return { doc: active[0] || docs[0] || null };
}
