// Slows down password guessing per e-mail address: after a few failed sign-ins the next attempt
// in a lane may run only a while after the previous one ended, doubling per failure up to a cap;
// a success clears the count. A lane holds at most two attempts in flight, one running and one
// waiting its turn; others are refused at once with the time to retry, so parallel guesses never
// stack delays onto anyone's sign-in.
//
// Each address has a shared lane, `login_throttle/<sha256 of the address, lower-cased>` = {
// failures, lastAtMs, inFlight: [{ id, runAtMs, untilMs }] }, and each computer that signed in
// with it before has its own lane on its `login_devices` document (login-devices.mjs): an
// attempt with a valid device token never meets the shared lane, so guesses from elsewhere
// cannot keep the owner out. Both are read and written in transactions: every instance of the
// service sees the same lanes, so running more instances gives an attacker no more attempts.
// The address itself is not stored. An attempt costs two transactions (one read and one write
// each; two reads in the first when a device token names no lane of the address) beside the
// sign-in's own reads.
import { randomBytes } from 'node:crypto';
import { sha256Hex } from './digest.mjs';
import { LOGIN_DEVICES, deviceDocId, deviceExpiry, isDeviceOf } from './login-devices.mjs';

export const THROTTLE = 'login_throttle';
// One running, one waiting.
export const LANE_PLACES = 2;

/** The key of an address in the throttle and on its devices. */
export const addressKeyOf = (address) => sha256Hex(String(address).toLowerCase());

/** The wait before the next attempt after `failures` failed ones. Pure. */
export function failureDelayMs(failures, { freeFailures = 3, baseDelayMs = 250, maxDelayMs = 8000 } = {}) {
  const over = failures - freeFailures;
  if (over <= 0) return 0;
  return Math.min(maxDelayMs, baseDelayMs * 2 ** Math.min(over - 1, 30));
}

// How long an admitted attempt holds its place at most (its wait, the check, a lost instance).
const LEASE_MS = 30_000;

// The failures still counted at `nowMs` (a count idle for `forgetAfterMs` starts over).
function countOf(s, nowMs, forgetAfterMs) {
  const lastAtMs = typeof s.lastAtMs === 'number' ? s.lastAtMs : 0;
  const failures = typeof s.failures === 'number' && nowMs - lastAtMs < forgetAfterMs ? s.failures : 0;
  return { failures, lastAtMs };
}

// The attempts still holding a place: admitted, not finished, their lease not run out.
const liveOf = (s, nowMs) => (Array.isArray(s.inFlight) ? s.inFlight : [])
  .filter((e) => e && typeof e.id === 'string' && typeof e.runAtMs === 'number' && typeof e.untilMs === 'number' && e.untilMs > nowMs);

/**
 * Whether an attempt may go now, and when it may run. Pure. An attempt let in while another is
 * in flight waits as if that one fails.
 * stored: a lane's { failures, lastAtMs, inFlight } or undefined; id: the attempt's own →
 * { runAtMs, inFlight (the lane's new list) } | { retryAfterMs }
 */
export function admission(stored, nowMs, settings, forgetAfterMs, id) {
  const s = stored || {};
  const { failures, lastAtMs } = countOf(s, nowMs, forgetAfterMs);
  const live = liveOf(s, nowMs);
  if (live.length >= LANE_PLACES) {
    // A place frees about when the first of them has run its check.
    const firstRunMs = Math.min(...live.map((e) => e.runAtMs));
    return { retryAfterMs: Math.max(1000, firstRunMs - nowMs + 1000) };
  }
  let runAtMs = Math.max(nowMs, lastAtMs + failureDelayMs(failures, settings));
  for (const e of live) runAtMs = Math.max(runAtMs, e.runAtMs + failureDelayMs(failures + 1, settings));
  return { runAtMs, inFlight: [...live, { id, runAtMs, untilMs: runAtMs + LEASE_MS }] };
}

/** The lane after attempt `id` ended. Pure. → { failures, lastAtMs, inFlight } */
export function finished(stored, id, succeeded, nowMs, forgetAfterMs) {
  const s = stored || {};
  const { failures } = countOf(s, nowMs, forgetAfterMs);
  return {
    failures: succeeded ? 0 : failures + 1,
    lastAtMs: nowMs,
    inFlight: liveOf(s, nowMs).filter((e) => e.id !== id),
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// settings: { freeFailures, baseDelayMs, maxDelayMs }; devices: { ttlMs } of login-devices.mjs;
// forgetAfterMs: a count idle that long starts over.
export function createLoginThrottle(db, settings, devices, { forgetAfterMs = 60 * 60 * 1000, now = Date.now, wait = sleep } = {}) {
  const plainReads = { get: (ref) => ref.get() };

  // The lane of an attempt: a device's when the token names one of this address, else the
  // shared one. reader: plainReads or a transaction.
  async function laneOf(reader, addressKey, deviceToken, t) {
    if (deviceToken) {
      const ref = db.collection(LOGIN_DEVICES).doc(deviceDocId(deviceToken));
      const stored = (await reader.get(ref)).data();
      if (isDeviceOf(stored, addressKey, t, devices.ttlMs)) return { ref, onDevice: true, stored };
    }
    const ref = db.collection(THROTTLE).doc(addressKey);
    return { ref, onDevice: false, stored: (await reader.get(ref)).data() };
  }

  // The attempt's admission. A full lane is seen in a plain read and refused without a
  // transaction, so a flood of guesses costs a read each and never contends for the lane's
  // document; a place is then taken in a transaction.
  async function admit(addressKey, deviceToken, id) {
    const seen = await laneOf(plainReads, addressKey, deviceToken, now());
    const early = admission(seen.stored, now(), settings, forgetAfterMs, id);
    if (early.retryAfterMs !== undefined) return early;
    return db.runTransaction(async (tx) => {
      const t = now();
      const lane = await laneOf(tx, addressKey, deviceToken, t);
      const a = admission(lane.stored, t, settings, forgetAfterMs, id);
      if (a.inFlight) tx.set(lane.ref, { inFlight: a.inFlight }, { merge: true });
      return { ...a, ref: lane.ref, onDevice: lane.onDevice };
    });
  }

  function finish({ ref, onDevice }, id, succeeded) {
    return db.runTransaction(async (tx) => {
      const snap = await tx.get(ref);
      // A device dropped meanwhile stays dropped.
      if (onDevice && !snap.exists) return;
      const t = now();
      const lane = finished(snap.data(), id, succeeded, t, forgetAfterMs);
      if (!onDevice) tx.set(ref, lane);
      else tx.set(ref, succeeded ? { ...lane, lastUsedAtMs: t, expiresAt: deviceExpiry(t, devices.ttlMs) } : lane, { merge: true });
    });
  }

  /**
   * Runs attempt() in the lane of `addressKey` (addressKeyOf) that `deviceToken` names, else in
   * its shared lane, after the lane's delay. attempt resolves { succeeded, ... }; its result
   * comes back with `onDevice` (whether it ran in a device's lane), or { limited: true,
   * retryAfterMs } at once when the lane has no place.
   */
  async function run(addressKey, deviceToken, attempt) {
    const id = randomBytes(9).toString('base64url');
    const admitted = await admit(addressKey, deviceToken, id);
    if (admitted.retryAfterMs !== undefined) return { limited: true, retryAfterMs: admitted.retryAfterMs };
    let succeeded = false;
    try {
      const delay = admitted.runAtMs - now();
      if (delay > 0) await wait(delay);
      const result = await attempt();
      succeeded = Boolean(result && result.succeeded);
      return { ...result, onDevice: admitted.onDevice };
    } finally {
      // An attempt that failed to finish counts as a failed one.
      await finish(admitted, id, succeeded);
    }
  }

  return { run };
}
