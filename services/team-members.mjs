// POST /team/member { name, email, role, status, password, localDateText },
// POST /team/email { userDocId, email } and POST /team/status { userDocId, status }: a clinic
// admin adds a member, changes a member's e-mail, or (de)activates one; a deactivation ends the
// member's sessions. Only here, so that the address index (account_emails) changes in the same transaction
// and no address ever names two accounts; the store rules refuse these writes from clients.
import { checkAddMember, newMemberDoc, normalizeEmail, readAddMember, storedStatus } from '../src/features/admin/team-rules.js';
import { cutSessions, revokeSessions } from './sessions.mjs';
import { CREDENTIALS, isAcceptablePassword } from './credential-store.mjs';
import { EMAIL_IN_USE, isIndexableEmail, readEmailOwner } from './account-emails.mjs';
import { TEAM_MESSAGES, answer, clinicAdmin, isDocId, isMemberSnap } from './team-admin.mjs';

const TEXT_LIMIT = 500;
const shortText = (v) => typeof v === 'string' && v.length <= TEXT_LIMIT;

function ownerFields(email, userDocId, clinicId) {
  return { email: normalizeEmail(email), userDocId, clinicId };
}

// deps: { db, auth, passwords (password-pool.mjs), now }
export async function addMember(headers, body, { db, auth, passwords, now = Date.now }) {
  const admin = await clinicAdmin(headers, { db, auth }, TEAM_MESSAGES.memberNotAllowed);
  if (admin.refused) return admin.refused;
  const b = body && typeof body === 'object' ? body : {};
  if (!['name', 'email', 'role', 'status', 'password'].every((k) => b[k] === undefined || shortText(b[k]))) {
    return answer(400, TEAM_MESSAGES.member);
  }
  const values = readAddMember(b);
  if (!checkAddMember(values).ok || !isIndexableEmail(values.email)) return answer(400, TEAM_MESSAGES.member);
  if (!isAcceptablePassword(values.password)) return answer(400, TEAM_MESSAGES.short);
  const nowMs = now();
  const localDateText = shortText(b.localDateText) && b.localDateText ? b.localDateText : new Date(nowMs).toISOString();
  const passwordHash = await passwords.hash(values.password);
  const ref = db.collection('users').doc();
  const doc = newMemberDoc(values, { clinicId: admin.clinicId, passwordHash: null, addedByUserId: admin.caller.uid, nowMs, localDateText });

  const taken = await db.runTransaction(async (tx) => {
    const owner = await readEmailOwner(tx, db, values.email, ref.id);
    if (!owner.free) return true;
    tx.create(ref, doc);
    tx.set(db.collection(CREDENTIALS).doc(ref.id), { passwordHash, updatedAtMs: nowMs });
    tx.set(owner.ref, ownerFields(values.email, ref.id, admin.clinicId));
    return false;
  });
  if (taken) return answer(409, EMAIL_IN_USE);
  return { status: 200, json: { ok: true, userDocId: ref.id } };
}

export async function changeMemberEmail(headers, body, { db, auth, now = Date.now }) {
  const admin = await clinicAdmin(headers, { db, auth }, TEAM_MESSAGES.memberNotAllowed);
  if (admin.refused) return admin.refused;
  const b = body && typeof body === 'object' ? body : {};
  const email = shortText(b.email) ? normalizeEmail(b.email) : '';
  if (!isDocId(b.userDocId) || !isIndexableEmail(email)) return answer(400, TEAM_MESSAGES.member);
  const ref = db.collection('users').doc(b.userDocId);

  const outcome = await db.runTransaction(async (tx) => {
    const target = await tx.get(ref);
    // One answer for a missing member and one of another clinic: ids of other clinics stay unknown.
    if (!isMemberSnap(target, admin.clinicId)) return 'notAllowed';
    const previous = target.get('email');
    const oldRef = typeof previous === 'string' && isIndexableEmail(normalizeEmail(previous))
      ? db.collection('account_emails').doc(normalizeEmail(previous)) : null;
    const oldOwner = oldRef ? await tx.get(oldRef) : null;
    const owner = await readEmailOwner(tx, db, email, ref.id);
    if (!owner.free) return 'taken';
    if (oldOwner && oldOwner.exists && oldOwner.get('userDocId') === ref.id && oldRef.id !== owner.ref.id) tx.delete(oldRef);
    tx.update(ref, { email, updatedAtMs: now() });
    tx.set(owner.ref, ownerFields(email, ref.id, admin.clinicId));
    return '';
  });
  if (outcome === 'taken') return answer(409, EMAIL_IN_USE);
  if (outcome === 'notAllowed') return answer(403, TEAM_MESSAGES.memberNotAllowed);
  return { status: 200, json: { ok: true } };
}

export async function setMemberStatus(headers, body, { db, auth, now = Date.now }) {
  const admin = await clinicAdmin(headers, { db, auth }, TEAM_MESSAGES.memberNotAllowed);
  if (admin.refused) return admin.refused;
  const b = body && typeof body === 'object' ? body : {};
  if (!isDocId(b.userDocId) || !['active', 'inactive'].includes(b.status)) return answer(400, TEAM_MESSAGES.member);
  const ref = db.collection('users').doc(b.userDocId);
  const status = storedStatus(b.status);
  const done = await db.runTransaction(async (tx) => {
    const target = await tx.get(ref);
    if (!isMemberSnap(target, admin.clinicId)) return false;
    const t = now();
    tx.update(ref, { status, updatedAtMs: t });
    if (status === 'inactive') cutSessions(tx, db, ref.id, t);
    return true;
  });
  if (!done) return answer(403, TEAM_MESSAGES.memberNotAllowed);
  if (status === 'inactive') await revokeSessions(auth, [ref.id]);
  return { status: 200, json: { ok: true } };
}
