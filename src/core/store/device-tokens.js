// The device token the clinic access service gave this computer for each e-mail address that
// signed in here. The next sign-in of that address sends it, so the service checks it in this
// computer's own lane of its login throttle, where guesses made elsewhere never delay or refuse
// it. A token is no credential (the password is always checked), so it stays across logouts.
import { LOGIN_DEVICES_KEY, localGetJson, localSetJson } from './local.js';

// Addresses remembered at most; the least recently signed in is forgotten first.
export const MAX_DEVICE_ADDRESSES = 20;
const TOKEN_PATTERN = /^[A-Za-z0-9_-]{43,128}$/;

const addressOf = (email) => String(email ?? '').trim().toLowerCase();
const isToken = (v) => typeof v === 'string' && TOKEN_PATTERN.test(v);

// The stored list [[address, token], …], oldest first, without anything malformed. Pure.
export function deviceEntries(stored) {
  if (!Array.isArray(stored)) return [];
  return stored.filter((e) => Array.isArray(e) && e.length === 2 && typeof e[0] === 'string' && e[0] !== '' && isToken(e[1]));
}

/** The token kept for an address in a stored list, or ''. Pure. */
export function tokenIn(stored, email) {
  const found = deviceEntries(stored).find(([address]) => address === addressOf(email));
  return found ? found[1] : '';
}

/** The list with `token` as the address's newest entry (unchanged when it is no token). Pure. */
export function withToken(stored, email, token, max = MAX_DEVICE_ADDRESSES) {
  const address = addressOf(email);
  const entries = deviceEntries(stored);
  if (!address || !isToken(token)) return entries;
  return [...entries.filter(([a]) => a !== address), [address, token]].slice(-max);
}

export const deviceTokenFor = (email) => tokenIn(localGetJson(LOGIN_DEVICES_KEY), email);

export function keepDeviceToken(email, token) {
  localSetJson(LOGIN_DEVICES_KEY, withToken(localGetJson(LOGIN_DEVICES_KEY), email, token));
}
