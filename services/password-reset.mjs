// POST /forgot-password { email } and POST /reset-password { email, token, newPassword }.
// A token is 32 random bytes issued for one e-mail address; the store keeps only its SHA-256
// (`password_resets/<hex>`), so a read of the store gives no working link. It works once, within
// the time limit, and sets the credential of the one active user with that exact e-mail.
import { randomBytes } from 'node:crypto';
import { sha256Hex } from './digest.mjs';
import { MIN_PASSWORD_LENGTH, PASSWORD_TOO_SHORT, isAcceptablePassword, putCredential } from './credential-store.mjs';
import { isActiveUser } from './user-record.mjs';
import { isPlainAddress, resetLinkFor, resetMailText } from './mail.mjs';
import { AMBIGUOUS_ACCOUNT } from './account-emails.mjs';
import { cutSessions, revokeSessions } from './sessions.mjs';

export const RESETS = 'password_resets';
export { MIN_PASSWORD_LENGTH };

export const RESET_MESSAGES = Object.freeze({
  missing: 'This reset link is missing required information. Please request a new reset link.',
  short: PASSWORD_TOO_SHORT,
  invalid: 'This reset link is not valid or has already been used. Please request a new reset link.',
  expired: 'This reset link has expired. Please request a new reset link.',
  ambiguous: AMBIGUOUS_ACCOUNT,
});

const OK = Object.freeze({ status: 200, json: { ok: true } });
const refuse = (key) => ({ status: 400, json: { ok: false, error: RESET_MESSAGES[key] } });

export const tokenDigest = sha256Hex;

// Why a stored reset does not allow this reset, or '' when it does. Pure.
export function resetProblem(stored, email, nowMs) {
  if (!stored || stored.email !== email || (stored.usedAtMs !== null && stored.usedAtMs !== undefined)) return 'invalid';
  if (!(typeof stored.expiresAtMs === 'number' && stored.expiresAtMs > nowMs)) return 'expired';
  return '';
}

const activeUsersWith = (docs) => docs.filter((d) => isActiveUser(d.data()));

// The links of an address not used yet; reader: the store or a transaction.
async function unusedResetsOf(reader, email, db = reader) {
  const q = db.collection(RESETS).where('email', '==', email);
  const snap = reader === db ? await q.get() : await reader.get(q);
  return snap.docs.filter((d) => d.get('usedAtMs') === null || d.get('usedAtMs') === undefined);
}

// When a mail last went to an address, so that the endpoint cannot be used to flood a mailbox:
// `reset_mail_pacing/<sha256 of the address, lower-cased>` = { lastAtMs }, in the store and
// claimed in a transaction, so every instance of the service keeps the same pace.
export const MAIL_PACING = 'reset_mail_pacing';
function createMailPacer(db, intervalMs, now) {
  return (email) => {
    if (intervalMs <= 0) return Promise.resolve(true);
    const ref = db.collection(MAIL_PACING).doc(tokenDigest(email.toLowerCase()));
    return db.runTransaction(async (tx) => {
      const last = (await tx.get(ref)).get('lastAtMs');
      const t = now();
      if (typeof last === 'number' && t - last < intervalMs && t >= last) return false;
      tx.set(ref, { lastAtMs: t });
      return true;
    });
  };
}

// deps: { db, auth, mailer, settings: { resetLink, resetTokenTtlMs, resetMailIntervalMs }, now, log }
export function createPasswordReset({ db, auth, mailer, passwords, settings, now = Date.now, log }) {
  const mayMail = createMailPacer(db, settings.resetMailIntervalMs, now);

  // Always the same answer, whether or not the address belongs to anyone.
  async function forgotPassword(body) {
    const email = body && typeof body.email === 'string' ? body.email.trim() : '';
    if (!isPlainAddress(email)) return OK;
    try {
      const users = activeUsersWith((await db.collection('users').where('email', '==', email).get()).docs);
      // Several accounts with one address (data from before addresses were unique): no link
      // that would set the password of an account the reader may not own.
      if (users.length > 1) log('forgot-password: no reset mail sent: the address belongs to several active accounts');
      if (users.length !== 1 || !(await mayMail(email))) return OK;
      const token = randomBytes(32).toString('base64url');
      const createdAtMs = now();
      // A new link voids the earlier ones.
      const earlier = await unusedResetsOf(db, email);
      const batch = db.batch();
      for (const d of earlier) batch.update(d.ref, { usedAtMs: createdAtMs, voided: true });
      batch.set(db.collection(RESETS).doc(tokenDigest(token)), {
        email, expiresAtMs: createdAtMs + settings.resetTokenTtlMs, usedAtMs: null, createdAtMs,
      });
      await batch.commit();
      const link = resetLinkFor(settings.resetLink, email, token);
      await mailer.send({ to: email, subject: 'Reset your Orvane AI password', text: resetMailText({ email, link, ttlMs: settings.resetTokenTtlMs }) });
    } catch (err) {
      log(`forgot-password: no reset mail sent: ${err.message}`);
    }
    return OK;
  }

  async function resetPassword(body) {
    const b = body && typeof body === 'object' ? body : {};
    const email = typeof b.email === 'string' ? b.email.trim() : '';
    const token = typeof b.token === 'string' ? b.token.trim() : '';
    if (!email || !token) return refuse('missing');
    if (!isAcceptablePassword(b.newPassword)) return refuse('short');

    const ref = db.collection(RESETS).doc(tokenDigest(token));
    // Checked before the slow hash, so made-up tokens cost little; checked again below.
    const early = resetProblem((await ref.get()).data(), email, now());
    if (early) return refuse(early);
    const passwordHash = await passwords.hash(b.newPassword);

    const reset = [];
    const outcome = await db.runTransaction(async (tx) => {
      reset.length = 0;
      const stored = (await tx.get(ref)).data();
      const t = now();
      const problem = resetProblem(stored, email, t);
      if (problem) return problem;
      const users = activeUsersWith((await tx.get(db.collection('users').where('email', '==', email))).docs);
      if (users.length > 1) return 'ambiguous';
      const others = (await unusedResetsOf(tx, email, db)).filter((d) => d.id !== ref.id);
      tx.update(ref, { usedAtMs: t });
      // Using a link voids the others, and ends every earlier session.
      for (const d of others) tx.update(d.ref, { usedAtMs: t, voided: true });
      for (const u of users) {
        putCredential(tx, db, u.id, passwordHash, u.data(), t);
        cutSessions(tx, db, u.id, t);
      }
      reset.push(...users.map((u) => u.id));
      return users.length ? '' : 'invalid';
    });
    if (outcome) return refuse(outcome);
    await revokeSessions(auth, reset);
    return OK;
  }

  return { forgotPassword, resetPassword };
}
