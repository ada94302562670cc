// The copy of the session written to local storage at login and removed at logout. It is never
// read back. Pure builders plus the two writes.
import { SESSION_USER_KEY, SESSION_CLINIC_KEY, localSetJson, localRemove } from '../core/store/local.js';

const CREDENTIAL_FIELDS = ['passwordHash', 'password'];

function withoutCredentials(record) {
  if (!record || typeof record !== 'object') return null;
  const out = {};
  for (const [k, v] of Object.entries(record)) if (!CREDENTIAL_FIELDS.includes(k)) out[k] = v;
  return out;
}

export function buildSessionCache(user, clinic, now = Date.now()) {
  return {
    user: { cachedAt: now, user: withoutCredentials(user) },
    clinic: { cachedAt: now, clinic: withoutCredentials(clinic) },
  };
}

export function cacheSessionToLocal(user, clinic) {
  const entries = buildSessionCache(user, clinic);
  localSetJson(SESSION_USER_KEY, entries.user);
  localSetJson(SESSION_CLINIC_KEY, entries.clinic);
}

export function removeSessionCache() {
  localRemove(SESSION_USER_KEY);
  localRemove(SESSION_CLINIC_KEY);
}
