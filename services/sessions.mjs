// Ending every earlier session of a user (after a password reset, a password set by an admin, a
// deactivation): their refresh tokens are revoked, so no new ID token is issued, and the users
// document gets `sessionsValidAfterMs`, which the store rules and the service compare with an ID
// token's `auth_time`, so the ID tokens already issued stop working at once.

// auth_time is in whole seconds: the cut is too, so a sign-in in the same second still counts.
export const sessionsCutMs = (nowMs) => Math.floor(nowMs / 1000) * 1000;

/** Adds to a batch or transaction: the users document's cut. */
export function cutSessions(writer, db, docId, nowMs) {
  writer.update(db.collection('users').doc(docId), { sessionsValidAfterMs: sessionsCutMs(nowMs) });
}

/** Revokes the refresh tokens of users document ids (uids); one that never signed in has none. */
export async function revokeSessions(auth, docIds) {
  for (const uid of docIds) {
    try {
      await auth.revokeRefreshTokens(uid);
    } catch (err) {
      if (!(err && err.code === 'auth/user-not-found')) throw err;
    }
  }
}

/** Whether an ID token's claims were issued before the users document's cut. Pure. */
export function isBeforeCut(claims, data) {
  const cut = data && typeof data.sessionsValidAfterMs === 'number' ? data.sessionsValidAfterMs : 0;
  return !(typeof (claims && claims.auth_time) === 'number' && claims.auth_time * 1000 >= cut);
}
