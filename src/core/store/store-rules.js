// Rules for talking to the cloud store over an unreliable connection. Pure: no SDK, no DOM.
import { secondsText } from '../frame/text.js';

// Failures that say nothing about the request itself, only that the store was not reached.
const CONNECTION_CODES = new Set(['unavailable', 'deadline-exceeded']);

export const isConnectionFailure = (err) => !!(err && typeof err === 'object' && CONNECTION_CODES.has(err.code));

// Failures where the store judged the request itself: sending the same again gets the same answer.
const REFUSAL_CODES = new Set(['permission-denied', 'unauthenticated', 'invalid-argument', 'failed-precondition', 'out-of-range']);

export const isRefusal = (err) => !!(err && typeof err === 'object' && REFUSAL_CODES.has(err.code));

const changes = (n) => (n === 1 ? '1 change' : `${n} changes`);

/** The status line while logout waits for writes still on their way. */
export const pendingAtLogoutText = (count) => `Storing ${changes(count)} before logout…`;

/** What logout says when writes are still not stored after the wait. */
export function unstoredAtLogoutText(count, ms) {
  return `${count === 1 ? '1 change has' : `${count} changes have`} not reached the cloud store within ${secondsText(ms)}. `
    + 'Logging out now drops them (kept recordings excepted). Stay signed in and they are stored once the connection returns.';
}

export { secondsText };

// What a read or write that ran out of time reports. A write stays queued in the client and may
// still reach the store when the connection returns, so the text does not claim it was dropped.
export function timeoutMessage(ms, { write = false } = {}) {
  const base = `The cloud store did not answer within ${secondsText(ms)}. Check the connection and try again.`;
  return write ? `${base} The change may still be stored once the connection returns.` : base;
}

// The client's "server only" read failures end in a hint for developers about its cache, which
// this page never reads; the user gets the first sentence.
export function cleanStoreMessage(message) {
  const m = String(message ?? '').trim();
  const cut = m.replace(/\s*\(However,[^)]*\)\s*$/s, '').trim();
  return cut || m;
}

/**
 * Settles like `promise`, or rejects with onTimeout() after `ms` milliseconds, whichever comes
 * first. The timer never outlives the race.
 */
export function withTimeout(promise, ms, onTimeout) {
  let timer = null;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(onTimeout()), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}
