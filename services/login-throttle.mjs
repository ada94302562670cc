// Slows down password guessing per e-mail address: after a few failed sign-ins the next attempt
// for that address may run only a while after the previous one ended, doubling per failure up to
// a cap; a success clears the count. While one attempt waits its turn, others are refused at once
// with the time to retry, so parallel guesses never stack delays onto the owner's sign-in.
//
// The counts live in the store, `login_throttle/<sha256 of the address, lower-cased>` = {
// failures, lastAtMs, busyUntilMs }, read and written in transactions: every instance of the
// service sees the same counts, so running more instances gives an attacker no more attempts.
// The address itself is not stored. An attempt costs two transactions (one read and one write
// each) beside the sign-in's own reads.
import { createHash } from 'node:crypto';

export const THROTTLE = 'login_throttle';

/** The wait before the next attempt after `failures` failed ones. Pure. */
export function failureDelayMs(failures, { freeFailures = 3, baseDelayMs = 250, maxDelayMs = 8000 } = {}) {
  const over = failures - freeFailures;
  if (over <= 0) return 0;
  return Math.min(maxDelayMs, baseDelayMs * 2 ** Math.min(over - 1, 30));
}

// How long an admitted attempt holds its address at most (its wait, the check, a lost instance).
const LEASE_MS = 30_000;

/**
 * Whether an attempt may go now, and when it may run. Pure. One attempt per address is in
 * flight (waiting or being checked) at a time.
 * stored: { failures, lastAtMs, busyUntilMs } or undefined → { runAtMs, busyUntilMs } | { retryAfterMs }
 */
export function admission(stored, nowMs, settings, forgetAfterMs) {
  const s = stored || {};
  const lastAtMs = typeof s.lastAtMs === 'number' ? s.lastAtMs : 0;
  const failures = typeof s.failures === 'number' && nowMs - lastAtMs < forgetAfterMs ? s.failures : 0;
  const busyUntilMs = typeof s.busyUntilMs === 'number' ? s.busyUntilMs : 0;
  if (busyUntilMs > nowMs) return { retryAfterMs: Math.max(1000, failureDelayMs(failures + 1, settings)) };
  const runAtMs = Math.max(nowMs, lastAtMs + failureDelayMs(failures, settings));
  return { runAtMs, busyUntilMs: runAtMs + LEASE_MS };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const keyOf = (key) => createHash('sha256').update(key, 'utf8').digest('hex');

// settings: { freeFailures, baseDelayMs, maxDelayMs }; forgetAfterMs: a count idle that long
// starts over.
export function createLoginThrottle(db, settings, { forgetAfterMs = 60 * 60 * 1000, now = Date.now, wait = sleep } = {}) {
  /**
   * Runs attempt() for this key after the key's delay. attempt resolves { succeeded, ... }; its
   * result is passed back unchanged. → the result, or { limited: true, retryAfterMs } at once
   * when another attempt for this key is already waiting.
   */
  async function run(key, attempt) {
    const ref = db.collection(THROTTLE).doc(keyOf(key));
    const admitted = await db.runTransaction(async (tx) => {
      const a = admission((await tx.get(ref)).data(), now(), settings, forgetAfterMs);
      if (a.busyUntilMs !== undefined) tx.set(ref, { busyUntilMs: a.busyUntilMs }, { merge: true });
      return a;
    });
    if (admitted.retryAfterMs !== undefined) return { limited: true, retryAfterMs: admitted.retryAfterMs };
    let succeeded = false;
    try {
      const delay = admitted.runAtMs - now();
      if (delay > 0) await wait(delay);
      const result = await attempt();
      succeeded = Boolean(result && result.succeeded);
      return result;
    } finally {
      // An attempt that failed to finish counts as a failed one.
      await db.runTransaction(async (tx) => {
        const stored = (await tx.get(ref)).data() || {};
        const t = now();
        const failures = typeof stored.failures === 'number' && t - (stored.lastAtMs || 0) < forgetAfterMs ? stored.failures : 0;
        tx.set(ref, { failures: succeeded ? 0 : failures + 1, lastAtMs: t, busyUntilMs: 0 });
      });
    }
  }

  return { run };
}
