// Password hashing and checking off the request thread: a pool of worker threads (one per CPU by
// default), each running the native argon2id one task at a time, fed from one bounded queue.
// When `queueLimit` tasks are already waiting, a new one is refused at once with
// PasswordPoolBusy (the service answers 503 with Retry-After) instead of queueing without end:
// a flood of sign-ins costs at most `queueLimit` waiting passwords of memory, and those already
// queued are answered within about queueLimit / size check times.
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
      task.startedAt = performance.now();
      worker.task = task;
      // Held while it works, so a pending check keeps the process alive.
      worker.ref();
      worker.postMessage(task.message);
    }
  }

  const retryAfterMs = () => Math.max(1000, Math.ceil((queue.length / threads + 1) * taskMs));

  function run(message) {
    if (closed) return Promise.reject(new Error('the password pool is closed'));
    if (queue.length >= queueLimit) return Promise.reject(new PasswordPoolBusy(retryAfterMs()));
    return new Promise((resolve, reject) => {
      queue.push({ message, resolve, reject });
      pump();
    });
  }

  return {
    threads,
    /** A new PHC argon2id text of the password. */
    hash: (password) => run({ op: 'hash', password: String(password) }),
    /** Whether the password verifies against the stored text (false for any unusable text). */
    verify: (password, stored) => run({ op: 'verify', password: String(password), stored: typeof stored === 'string' ? stored : '' }),
    /** Whether a new task would be refused now. */
    full: () => queue.length >= queueLimit,
    retryAfterMs,
    async close() {
      closed = true;
      for (const t of queue.splice(0)) t.reject(new Error('the password pool is closed'));
      idle.length = 0;
      await Promise.all([...all].map((w) => w.terminate()));
    },
  };
}
