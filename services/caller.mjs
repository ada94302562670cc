// Who is calling: the Firebase ID token of the Authorization header, checked by firebase-admin,
// and the caller's users document as it is now (the token's uid is that document's id).

/** The token of an `Authorization: Bearer <token>` header, or ''. */
export function bearerToken(headers) {
  const m = /^Bearer[ \t]+(\S+)[ \t]*$/i.exec(String((headers && headers.authorization) || ''));
  return m ? m[1] : '';
}

/** → { uid, claims, data (the users document, or null when it is gone) }, or null for no valid token. */
export async function identifyCaller(headers, { auth, db }) {
  const token = bearerToken(headers);
  if (!token) return null;
  let claims;
  try {
    // Revocation is not checked: sessions end at logout in the page, and a users document that
    // is deactivated stops the caller below.
    claims = await auth.verifyIdToken(token, false);
  } catch {
    return null;
  }
  const snap = await db.collection('users').doc(claims.uid).get();
  return { uid: claims.uid, claims, data: snap.exists ? snap.data() : null };
}
