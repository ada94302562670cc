// One generation at a time; at most `limit` callers wait their turn, in order of arrival.
export function createJobQueue(limit) {
  const waiting = [];
  let running = false;

  const next = () => {
    running = false;
    const job = waiting.shift();
    if (job) start(job);
  };
  const start = (job) => {
    running = true;
    job.resolve(next);
  };

  return {
    /**
     * → a promise of `release` (call it when done), or null when the queue is full.
     * An aborted signal takes a waiting caller out of the line (the promise then resolves null).
     */
    acquire(signal) {
      if (running && waiting.length >= limit) return null;
      return new Promise((resolve) => {
        const job = { resolve };
        if (!running) return start(job);
        waiting.push(job);
        signal?.addEventListener('abort', () => {
          const at = waiting.indexOf(job);
          if (at >= 0) {
            waiting.splice(at, 1);
            resolve(null);
          }
        }, { once: true });
      });
    },
    get busy() { return running; },
    get waiting() { return waiting.length; },
  };
}
