// POST /team/password { userDocId, password }: a clinic admin sets the password of a member of
// the same clinic (when a new one is typed in the member editor).
import { isAcceptablePassword, putCredential } from './credential-store.mjs';
import { TEAM_MESSAGES, answer, clinicAdmin, isDocId } from './team-admin.mjs';
import { clinicIdOf } from './user-record.mjs';
import { cutSessions, revokeSessions } from './sessions.mjs';

export { TEAM_MESSAGES };

// deps: { db, auth, passwords (password-pool.mjs), now }
export async function setMemberPassword(headers, body, { db, auth, passwords, now = Date.now }) {
  const admin = await clinicAdmin(headers, { db, auth });
  if (admin.refused && admin.refused.status === 401) return admin.refused;
  const b = body && typeof body === 'object' ? body : {};
  if (!isDocId(b.userDocId) || typeof b.password !== 'string' || b.password === '') return answer(400, TEAM_MESSAGES.request);
  if (!isAcceptablePassword(b.password)) return answer(400, TEAM_MESSAGES.short);
  if (admin.refused) return admin.refused;
  const target = await db.collection('users').doc(b.userDocId).get();
  // One answer for a missing document and one of another clinic: other clinics' ids stay unknown.
  if (!target.exists || clinicIdOf(target.data()) !== admin.clinicId) return answer(403, TEAM_MESSAGES.notAllowed);

  const batch = db.batch();
  const t = now();
  putCredential(batch, db, target.id, await passwords.hash(b.password), target.data(), t);
  cutSessions(batch, db, target.id, t);
  await batch.commit();
  await revokeSessions(auth, [target.id]);
  return { status: 200, json: { ok: true } };
}
