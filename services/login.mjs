// POST /login { email, password, deviceToken? }: the page's user lookup, done where the
// credentials can be read, answered with a custom sign-in token for the store and the token of
// this computer's own lane in the login throttle (login-devices.mjs).
import { createHash, timingSafeEqual } from 'node:crypto';
import { clearLegacyFields, legacyCredential, putCredential, readCredentialHashes } from './credential-store.mjs';
import { CLINIC_ID_MESSAGE, clinicIdOf, isActiveUser, tokenClaims, userRecord } from './user-record.mjs';
import { AMBIGUOUS_ACCOUNT, accountOf } from './account-emails.mjs';
import { busyAnswer } from './password-pool.mjs';
import { addressKeyOf } from './login-throttle.mjs';
import { deviceTokenOf } from './login-devices.mjs';

export const INVALID = Object.freeze({ status: 401, json: { ok: false, error: 'invalid-credentials' } });
export const INACTIVE = Object.freeze({ status: 403, json: { ok: false, error: 'inactive' } });
export const TOO_MANY = 'Too many sign-in attempts for this address at once. Please wait a few seconds and try again.';
// The attempt's lane of the address already has one attempt running and one waiting.
const tooManyAttempts = (ms) => ({
  status: 429, headers: { 'Retry-After': String(Math.ceil(ms / 1000)) }, json: { ok: false, error: TOO_MANY },
});
export const AMBIGUOUS = Object.freeze({ status: 409, json: { ok: false, error: AMBIGUOUS_ACCOUNT } });

const digest = (s) => createHash('sha256').update(String(s), 'utf8').digest();
// A plain-text comparison whose time does not depend on where the texts differ.
const sameText = (a, b) => timingSafeEqual(digest(a), digest(b));

/**
 * The one account of this e-mail, checked once whatever the number of documents that carry it.
 * → { match: { id, data, upgrade } | null, verified, ambiguous }
 * `verified` tells whether a hash was checked at all, so the caller can spend the same time when
 * none was.
 */
async function findMatch(db, passwords, email, password) {
  const snap = await db.collection('users').where('email', '==', email).get();
  const { doc, ambiguous } = accountOf(snap.docs.map((d) => ({ id: d.id, data: d.data() || {} })));
  if (!doc) return { match: null, verified: false, ambiguous: Boolean(ambiguous) };
  const { id, data } = doc;
  const stored = (await readCredentialHashes(db, [id])).get(id);
  if (stored) return { match: await passwords.verify(password, stored) ? { id, data, upgrade: false } : null, verified: true };
  const legacy = legacyCredential(data);
  if (legacy && legacy.passwordHash !== undefined) {
    return { match: await passwords.verify(password, legacy.passwordHash) ? { id, data, upgrade: true } : null, verified: true };
  }
  if (legacy && sameText(legacy.password, password)) return { match: { id, data, upgrade: true }, verified: false };
  return { match: null, verified: false };
}

// A legacy credential that matched is hashed anew (current parameters) into user_credentials and
// removed from the users document; credential fields left beside a stored credential are removed.
async function tidyCredential(db, passwords, { id, data, upgrade }, password, log) {
  try {
    const batch = db.batch();
    if (upgrade) putCredential(batch, db, id, await passwords.hash(password), data);
    else clearLegacyFields(batch, db, id, data);
    await batch.commit();
  } catch (err) {
    // The user still signs in; the move is tried again at the next sign-in.
    log(`login: could not move the credential of users/${id}: ${err.message}`);
  }
}

// The answer of a sign-in that let the user in carries the computer's device token: the one it
// came with when that named its lane, else a new one. Keeping a new one may fail; the user is
// signed in all the same and gets a new token next time.
async function withDeviceToken(r, addressKey, deviceToken, devices, log) {
  const { answer } = r;
  if (answer.status !== 200) return answer;
  if (r.onDevice) return { ...answer, json: { ...answer.json, deviceToken } };
  try {
    return { ...answer, json: { ...answer.json, deviceToken: await devices.issue(addressKey, r.uid) } };
  } catch (err) {
    log(`login: could not keep a device token: ${err.message}`);
    return answer;
  }
}

// body: the parsed request; deps: { db, auth, throttle, devices (login-devices.mjs), passwords
// (password-pool.mjs), dummyHash (promise of a hash), log }
export async function login(body, { db, auth, throttle, devices, passwords, dummyHash, log }) {
  // An address is at most 254 characters; a longer one is no request (the store refuses such
  // query values as an error).
  if (!body || typeof body.email !== 'string' || typeof body.password !== 'string' || body.email.trim().length > 254) {
    return { status: 400, json: { ok: false, error: 'invalid-request' } };
  }
  const email = body.email.trim();
  const { password } = body;
  // Anything that is not a token the service could have issued is no token: the shared lane.
  const deviceToken = deviceTokenOf(body.deviceToken);
  const addressKey = addressKeyOf(email);
  // A place for the attempt's checks, taken before the throttle and the store: a flood is refused
  // at once, costs no store call and counts as no failure of the address.
  const checks = passwords.reserve();
  if (!checks) return busyAnswer(passwords.retryAfterMs());
  return throttle.run(addressKey, deviceToken, async () => {
    const { match, verified, ambiguous } = await findMatch(db, checks, email, password);
    // Unknown e-mail, no credential, plain-text mismatch: a hash is checked all the same, so the
    // answer takes about as long as for a wrong password.
    if (!verified) await checks.verify(password, await dummyHash);
    // Data from before addresses were unique: nobody is signed in rather than the wrong one.
    if (ambiguous) return { succeeded: false, answer: AMBIGUOUS };
    if (!match) return { succeeded: false, answer: INVALID };
    await tidyCredential(db, checks, match, password, log);
    if (!isActiveUser(match.data)) return { succeeded: true, answer: INACTIVE };
    if (clinicIdOf(match.data).includes('_')) return { succeeded: true, answer: { status: 403, json: { ok: false, error: CLINIC_ID_MESSAGE } } };
    const token = await auth.createCustomToken(match.id, tokenClaims(match.id, match.data));
    return { succeeded: true, uid: match.id, answer: { status: 200, json: { ok: true, token, user: userRecord(match.id, match.data) } } };
  }).then((r) => (r.limited ? tooManyAttempts(r.retryAfterMs) : withDeviceToken(r, addressKey, deviceToken, devices, log)))
    .finally(() => checks.release());
}
