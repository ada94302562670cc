// Password hashing and checking off the request thread: a pool of worker threads (one per CPU by
// default), each running the native argon2id one task at a time, fed from one bounded queue.
// At most `queueLimit` places are taken at a time: a task waiting for a worker takes one, and so
// does a sign-in from its admission to its end (`reserve()`), so that a sign-in let in is never
// refused halfway, after its store reads. When every place is taken a new task or reservation is
// refused at once (PasswordPoolBusy, or null; the service answers 503 with Retry-After) instead
// of queueing without end: a flood costs at most `queueLimit` waiting passwords of memory, and
// those let in are answered within about queueLimit / size check times.
import { availableParallelism } from 'node:os';
import { Worker } from 'node:worker_threads';

const WORKER = new URL('./password-worker.mjs', import.meta.url);

export const BUSY_MESSAGE = 'The sign-in service is busy. Please try again in a few seconds.';
/** The answer to a request refused because the queue is full. */
export const busyAnswer = (retryAfterMs) => ({
  status: 503, headers: { 'Retry-After': String(Math.ceil(retryAfterMs / 1000)) }, json: { ok: false, error: BUSY_MESSAGE },
});

export class PasswordPoolBusy extends Error {
  constructor(retryAfterMs) {
    super('every password worker is busy and the queue is full');
    this.retryAfterMs = retryAfterMs;
  }
}

/** { size (threads; 0 = the CPUs this process may use), queueLimit (waiting tasks) } */
export function createPasswordPool({ size = 0, queueLimit = 256 } = {}) {
  const threads = size > 0 ? size : availableParallelism();
  const idle = [];
  const queue = [];
  // Places taken: reservations, and waiting tasks made without one.
  let reserved = 0;
  let waitingUnreserved = 0;
  const full = () => reserved + waitingUnreserved >= queueLimit;
  const all = new Set();
  let closed = false;
  // A running mean of one task's time, for the retry estimate.
  let taskMs = 100;

  function settle(worker, outcome) {
    const { task } = worker;
    worker.task = null;
    worker.unref();
    if (!task) return;
    taskMs = 0.8 * taskMs + 0.2 * (performance.now() - task.startedAt);
    outcome(task);
  }

  function spawn() {
    const worker = new Worker(WORKER);
    all.add(worker);
    worker.task = null;
    worker.on('message', (m) => {
      settle(worker, (t) => (m.error === undefined ? t.resolve(m.value) : t.reject(new Error(`password worker: ${m.error}`))));
      idle.push(worker);
      pump();
    });
    // A worker that died takes only its own task with it; the next task starts a new one.
    const lost = (err) => {
      if (worker.lost) return;
      worker.lost = true;
      all.delete(worker);
      const i = idle.indexOf(worker);
      if (i >= 0) idle.splice(i, 1);
      settle(worker, (t) => t.reject(err instanceof Error ? err : new Error(`password worker exited (${err})`)));
      pump();
    };
    worker.on('error', lost);
    worker.on('exit', (code) => lost(code));
    worker.unref();
    return worker;
  }

  function pump() {
    while (queue.length && !closed) {
      const worker = idle.pop() || (all.size < threads ? spawn() : null);
      if (!worker) return;
      const task = queue.shift();
      if (!task.reserved) waitingUnreserved -= 1;
      task.startedAt = performance.now();
      worker.task = task;
      // Held while it works, so a pending check keeps the process alive.
      worker.ref();
      worker.postMessage(task.message);
    }
  }

  const retryAfterMs = () => Math.max(1000, Math.ceil(((reserved + waitingUnreserved) / threads + 1) * taskMs));

  function run(message, withReservation) {
    if (closed) return Promise.reject(new Error('the password pool is closed'));
    if (!withReservation && full()) return Promise.reject(new PasswordPoolBusy(retryAfterMs()));
    if (!withReservation) waitingUnreserved += 1;
    return new Promise((resolve, reject) => {
      queue.push({ message, resolve, reject, reserved: withReservation });
      pump();
    });
  }

  // hash(password) → a new PHC argon2id text; verify(password, stored) → whether it verifies
  // (false for any unusable text).
  const tasks = (withReservation) => ({
    hash: (password) => run({ op: 'hash', password: String(password) }, withReservation),
    verify: (password, stored) => run({ op: 'verify', password: String(password), stored: typeof stored === 'string' ? stored : '' }, withReservation),
  });

  return {
    threads,
    ...tasks(false),
    /**
     * One place held until release(): → { hash, verify, release } whose tasks are never refused,
     * or null when every place is taken.
     */
    reserve() {
      if (closed || full()) return null;
      reserved += 1;
      let held = true;
      return { ...tasks(true), release() { if (held) { held = false; reserved -= 1; } } };
    },
    /** Whether a new task or reservation would be refused now. */
    full,
    retryAfterMs,
    async close() {
      closed = true;
      for (const t of queue.splice(0)) t.reject(new Error('the password pool is closed'));
      waitingUnreserved = 0;
      idle.length = 0;
      await Promise.all([...all].map((w) => w.terminate()));
    },
  };
}
