// Slows down password guessing per e-mail address: after a few failed sign-ins each further
// attempt for that address waits longer, doubling up to a cap; a success clears the count.
// At most one attempt per address waits its turn at a time (others are refused at once with the
// time to retry), and the wait runs from the end of the previous attempt, so parallel guesses
// cannot stack delays onto the owner's sign-in: it waits at most the cap after the attempt ahead.
//
// The counts live in this process's memory: every instance of the service (Cloud Run scales to
// several) keeps its own, and a restart forgets them. That bounds guessing per instance; the
// argon2id cost of every verification bounds it further. Nothing about the address is stored.

/** The wait before the next attempt after `failures` failed ones. Pure. */
export function failureDelayMs(failures, { freeFailures = 3, baseDelayMs = 250, maxDelayMs = 8000 } = {}) {
  const over = failures - freeFailures;
  if (over <= 0) return 0;
  return Math.min(maxDelayMs, baseDelayMs * 2 ** Math.min(over - 1, 30));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// settings: { freeFailures, baseDelayMs, maxDelayMs }; forgetAfterMs: a count idle that long is
// dropped; maxEntries bounds the memory (the oldest idle entries go first).
export function createLoginThrottle(settings, { forgetAfterMs = 60 * 60 * 1000, maxEntries = 10_000, now = Date.now, wait = sleep } = {}) {
  const entries = new Map(); // key → { failures, lastAtMs, tail (promise of the running attempt), busy }

  const prune = () => {
    const t = now();
    for (const [key, e] of entries) {
      if (entries.size <= maxEntries && t - e.lastAtMs < forgetAfterMs) break;
      if (!e.busy) entries.delete(key);
    }
  };

  /**
   * Runs attempt() for this key after the key's delay. attempt resolves { succeeded, ... }; its
   * result is passed back unchanged. → the result, or { limited: true, retryAfterMs } at once
   * when another attempt for this key is already waiting.
   */
  async function run(key, attempt) {
    let e = entries.get(key);
    if (e) entries.delete(key); // re-inserted below: Map order is least recently used first
    else e = { failures: 0, lastAtMs: now(), tail: Promise.resolve(), busy: 0, waiting: 0 };
    entries.set(key, e);
    if (e.waiting > 0) return { limited: true, retryAfterMs: Math.max(1000, failureDelayMs(e.failures + 1, settings)) };
    e.busy += 1;
    e.waiting += 1;
    let waiting = true;
    const stopWaiting = () => { if (waiting) { waiting = false; e.waiting -= 1; } };
    prune();
    const previous = e.tail;
    let release;
    e.tail = new Promise((r) => { release = r; });
    try {
      await previous;
      if (now() - e.lastAtMs >= forgetAfterMs) e.failures = 0;
      const delay = failureDelayMs(e.failures, settings) - (now() - e.lastAtMs);
      if (delay > 0) await wait(delay);
      stopWaiting();
      const result = await attempt();
      e.failures = result && result.succeeded ? 0 : e.failures + 1;
      e.lastAtMs = now();
      return result;
    } finally {
      stopWaiting();
      e.busy -= 1;
      release();
    }
  }

  return { run, size: () => entries.size };
}
