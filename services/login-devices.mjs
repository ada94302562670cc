// Device tokens: a computer where an address signed in successfully gets a random token, and its
// next sign-ins for that address run in their own lane of the login throttle, apart from
// guesses made anywhere else. So an attacker who keeps the address's shared lane busy never
// delays or refuses the owner on a computer they used before. A token is no credential: it only
// chooses the lane, the password is always checked.
//
// The store keeps only the token's SHA-256: `login_devices/<hex>` = { addressKey (the
// throttle's key of the address), uid, createdAtMs, lastUsedAtMs, expiresAt, and the lane's own
// failures, lastAtMs, inFlight }, server-only. A token unused for `ttlMs` no longer counts
// (`expiresAt` lets a TTL policy delete it); at most `perAddress` are kept per address, the
// least recently used dropped when a new one is issued.
import { randomBytes } from 'node:crypto';
import { Timestamp } from 'firebase-admin/firestore';
import { sha256Hex } from './digest.mjs';

export const LOGIN_DEVICES = 'login_devices';
const TOKEN_BYTES = 32;
// base64url of at least 32 bytes; anything else is no token and costs no store read.
const TOKEN_PATTERN = /^[A-Za-z0-9_-]{43,128}$/;

export const deviceDocId = sha256Hex;

/** The token of a request body when it is one the service could have issued, else ''. Pure. */
export const deviceTokenOf = (v) => (typeof v === 'string' && TOKEN_PATTERN.test(v) ? v : '');

/** Whether a stored device document puts an attempt for `addressKey` in its lane. Pure. */
export function isDeviceOf(stored, addressKey, nowMs, ttlMs) {
  if (!stored || stored.addressKey !== addressKey) return false;
  const used = typeof stored.lastUsedAtMs === 'number' ? stored.lastUsedAtMs : stored.createdAtMs;
  return typeof used === 'number' && nowMs - used < ttlMs;
}

/**
 * The devices of an address to delete when one more is added: the expired ones, then the least
 * recently used beyond `perAddress - 1`. devices: [{ id, data }] → [id]. Pure.
 */
export function devicesToDrop(devices, addressKey, nowMs, { perAddress, ttlMs }) {
  const lastUse = (d) => (typeof d.data.lastUsedAtMs === 'number' ? d.data.lastUsedAtMs : 0);
  const expired = devices.filter((d) => !isDeviceOf(d.data, addressKey, nowMs, ttlMs));
  const live = devices.filter((d) => isDeviceOf(d.data, addressKey, nowMs, ttlMs)).sort((a, b) => lastUse(a) - lastUse(b));
  const over = Math.max(0, live.length - (perAddress - 1));
  return [...expired, ...live.slice(0, over)].map((d) => d.id);
}

/** When a device last used at `usedAtMs` may be deleted (its TTL field). */
export const deviceExpiry = (usedAtMs, ttlMs) => Timestamp.fromMillis(usedAtMs + ttlMs);

// settings: { perAddress, ttlMs }
export function createLoginDevices(db, settings, { now = Date.now } = {}) {
  const ref = (id) => db.collection(LOGIN_DEVICES).doc(id);

  /**
   * A new token for a computer where `uid` signed in with the address of `addressKey` → the token.
   * One transaction: a query of the address's devices (at most `perAddress` documents), the new
   * document written, the dropped ones deleted.
   */
  async function issue(addressKey, uid) {
    const token = randomBytes(TOKEN_BYTES).toString('base64url');
    await db.runTransaction(async (tx) => {
      const snap = await tx.get(db.collection(LOGIN_DEVICES).where('addressKey', '==', addressKey));
      const t = now();
      const devices = snap.docs.map((d) => ({ id: d.id, data: d.data() || {} }));
      for (const id of devicesToDrop(devices, addressKey, t, settings)) tx.delete(ref(id));
      tx.set(ref(deviceDocId(token)), {
        addressKey, uid, createdAtMs: t, lastUsedAtMs: t, expiresAt: deviceExpiry(t, settings.ttlMs),
        failures: 0, lastAtMs: 0, inFlight: [],
      });
    });
    return token;
  }

  return { issue };
}
