// Who is calling: the Firebase ID token of the Authorization header, checked by firebase-admin,
// and the caller's users document as it is now (the token's uid is that document's id).
import { isBeforeCut } from './sessions.mjs';

/** The token of an `Authorization: Bearer <token>` header, or ''. */
export function bearerToken(headers) {
  const m = /^Bearer[ \t]+(\S+)[ \t]*$/i.exec(String((headers && headers.authorization) || ''));
  return m ? m[1] : '';
}

/**
 * → { uid, claims, data (the users document, or null when it is gone) }, or null for no valid
 * token: a revoked one, or one issued before the users document's `sessionsValidAfterMs`.
 */
export async function identifyCaller(headers, { auth, db }) {
  const token = bearerToken(headers);
  if (!token) return null;
  let claims;
  try {
    claims = await auth.verifyIdToken(token, true);
  } catch {
    return null;
  }
  const snap = await db.collection('users').doc(claims.uid).get();
  const data = snap.exists ? snap.data() : null;
  if (data && isBeforeCut(claims, data)) return null;
  return { uid: claims.uid, claims, data };
}
