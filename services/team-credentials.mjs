// POST /team/password { userDocId, password }: a clinic admin sets the password of a member of
// the same clinic (after creating the member, or when a new one is typed in the member editor).
import { hashPassword } from '../src/core/session/password-hash.js';
import { putCredential } from './credential-store.mjs';
import { identifyCaller } from './caller.mjs';
import { clinicIdOf, isAdminUser, memberClinicId } from './user-record.mjs';

const answer = (status, error) => ({ status, json: { ok: false, error } });
export const TEAM_MESSAGES = Object.freeze({
  signIn: 'Your sign-in is no longer valid. Please log in again.',
  request: 'A user and a password are required.',
  notAllowed: 'Only a Clinic Admin of this clinic can set this password.',
  noUser: 'This user no longer exists.',
});

// What the store accepts as a document id (no slash, not "." or "..", not __reserved__).
const isDocId = (id) => typeof id === 'string' && id !== '' && Buffer.byteLength(id) <= 1500
  && !id.includes('/') && id !== '.' && id !== '..' && !/^__.*__$/.test(id);

// deps: { db, auth, now }
export async function setMemberPassword(headers, body, { db, auth, now = Date.now }) {
  const caller = await identifyCaller(headers, { db, auth });
  if (!caller) return answer(401, TEAM_MESSAGES.signIn);
  const b = body && typeof body === 'object' ? body : {};
  if (!isDocId(b.userDocId) || typeof b.password !== 'string' || b.password === '') return answer(400, TEAM_MESSAGES.request);

  const clinicId = memberClinicId(caller.claims, caller.data);
  if (!clinicId || !isAdminUser(caller.data)) return answer(403, TEAM_MESSAGES.notAllowed);
  const target = await db.collection('users').doc(b.userDocId).get();
  if (!target.exists) return answer(404, TEAM_MESSAGES.noUser);
  if (clinicIdOf(target.data()) !== clinicId) return answer(403, TEAM_MESSAGES.notAllowed);

  const batch = db.batch();
  putCredential(batch, db, target.id, await hashPassword(b.password), target.data(), now());
  await batch.commit();
  return { status: 200, json: { ok: true } };
}
