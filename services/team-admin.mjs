// The caller of a team request must be an active Clinic Admin, by their users document as it is
// now; the target member must be of the same clinic. Answers as values.
import { identifyCaller } from './caller.mjs';
import { PASSWORD_TOO_SHORT } from './credential-store.mjs';
import { clinicIdOf, isAdminUser, memberClinicId } from './user-record.mjs';

export const answer = (status, error) => ({ status, json: { ok: false, error } });
export const TEAM_MESSAGES = Object.freeze({
  signIn: 'Your sign-in is no longer valid. Please log in again.',
  request: 'A user and a password are required.',
  short: PASSWORD_TOO_SHORT,
  notAllowed: 'Only a Clinic Admin of this clinic can set this password.',
  member: 'A name and a valid e-mail address are required.',
  memberNotAllowed: 'Only a Clinic Admin of this clinic can change its members.',
});

// What the store accepts as a document id (no slash, not "." or "..", not __reserved__).
export const isDocId = (id) => typeof id === 'string' && id !== '' && Buffer.byteLength(id) <= 1500
  && !id.includes('/') && id !== '.' && id !== '..' && !/^__.*__$/.test(id);

/** → { caller, clinicId } of an active admin, or { refused: answer } */
export async function clinicAdmin(headers, { db, auth }, notAllowed = TEAM_MESSAGES.notAllowed) {
  const caller = await identifyCaller(headers, { db, auth });
  if (!caller) return { refused: answer(401, TEAM_MESSAGES.signIn) };
  const clinicId = memberClinicId(caller.claims, caller.data);
  if (!clinicId || !isAdminUser(caller.data)) return { refused: answer(403, notAllowed) };
  return { caller, clinicId };
}

/** Whether a users document snapshot is a member of the clinic. */
export const isMemberSnap = (snap, clinicId) => snap.exists && clinicIdOf(snap.data()) === clinicId;
