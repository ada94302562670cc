// A limit per source address over every route: at most `perMinute` requests in a clock minute
// and at most `burst` in any of its six 10-second slots.
//
// The counts live in the store, in the server-only
// `source_limits/<sha256 of the address>_<minute number>` = { count, s0…s5, expiresAt }, so every
// instance counts the same requests and more instances give an attacker no more. A request costs
// one write (atomic increments, so many requests of one address at once never contend or retry
// as transactions would) and one read of the same document; a refused request is counted too.
// `expiresAt` lets a TTL policy delete the minutes gone by.
import { FieldValue, Timestamp } from 'firebase-admin/firestore';
import { sha256Hex as digest } from './digest.mjs';

export const SOURCE_LIMITS = 'source_limits';
const MINUTE_MS = 60_000;
const SLOT_MS = 10_000;
// Kept a while past its minute, so a TTL policy never removes a document still counted in.
const KEEP_MS = 10 * MINUTE_MS;

/** Where `nowMs` falls: { minute, slot, minuteEndsMs, slotEndsMs }. Pure. */
export function windowOf(nowMs) {
  const minute = Math.floor(nowMs / MINUTE_MS);
  const slot = Math.floor((nowMs - minute * MINUTE_MS) / SLOT_MS);
  return { minute, slot, minuteEndsMs: (minute + 1) * MINUTE_MS, slotEndsMs: minute * MINUTE_MS + (slot + 1) * SLOT_MS };
}

/**
 * Whether the request that brought the counts to { count, slotCount } may go. Pure.
 * → { allowed: true } | { allowed: false, retryAfterMs }
 */
export function verdict({ count, slotCount }, window, nowMs, { perMinute, burst }) {
  if (count > perMinute) return { allowed: false, retryAfterMs: window.minuteEndsMs - nowMs };
  if (slotCount > burst) return { allowed: false, retryAfterMs: window.slotEndsMs - nowMs };
  return { allowed: true };
}

// settings: { perMinute, burst }
export function createSourceLimit(db, settings, { now = Date.now } = {}) {
  /** Counts one request from `key` → { allowed: true } | { allowed: false, retryAfterMs }. */
  async function admit(key) {
    const t = now();
    const w = windowOf(t);
    const ref = db.collection(SOURCE_LIMITS).doc(`${digest(key)}_${w.minute}`);
    await ref.set({
      count: FieldValue.increment(1),
      [`s${w.slot}`]: FieldValue.increment(1),
      expiresAt: Timestamp.fromMillis(w.minuteEndsMs + KEEP_MS),
    }, { merge: true });
    const d = (await ref.get()).data() || {};
    return verdict({ count: d.count || 0, slotCount: d[`s${w.slot}`] || 0 }, w, t, settings);
  }
  return { admit };
}
