// What another process writes reaches a test later than the process wrote it: through a pipe that
// the test's event loop drains when it gets round to it (possibly after the process has answered
// or ended), or into a file or store that is still being written. Tests therefore wait for what
// they expect, with a time limit, and a failure shows what did arrive.
const DEFAULT_TIMEOUT_MS = 20_000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const shown = (text) => (!text ? '(nothing)' : text.length > 4000 ? `…${text.slice(-4000)}` : text);

// The first occurrence of pattern (a RegExp or a text) in text, as a match array, else null.
function find(text, pattern) {
  if (typeof pattern === 'string') {
    const index = text.indexOf(pattern);
    return index < 0 ? null : Object.assign([pattern], { index, input: text });
  }
  return new RegExp(pattern.source, pattern.flags.replace(/[gy]/g, '')).exec(text);
}

// Keeps everything a readable stream delivers; `name` says whose stream it is in failure messages.
export function collectOutput(stream, name) {
  let text = '';
  let ended = false;
  const waiters = new Set();
  const wake = () => { for (const check of [...waiters]) check(); };
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => { text += chunk; wake(); });
  // Also when the stream is destroyed: nothing more can arrive then.
  stream.once('close', () => { ended = true; wake(); });

  // Resolves with ready()'s first truthy value; fails at the time limit or when the stream has
  // ended without it. The error is made here so that it points at the waiting test line.
  function wait(ready, expected, timeoutMs) {
    const failure = new Error();
    return new Promise((resolve, reject) => {
      const finish = (message, value) => {
        clearTimeout(timer);
        waiters.delete(check);
        if (message === null) return resolve(value);
        failure.message = `${message}; what arrived:\n${shown(text)}`;
        return reject(failure);
      };
      const check = () => {
        const value = ready();
        if (value) finish(null, value);
        else if (ended) finish(`${name} ended without ${expected}`);
      };
      const timer = setTimeout(() => finish(`no ${expected} on ${name} within ${timeoutMs} ms`), timeoutMs);
      waiters.add(check);
      check();
    });
  }

  return {
    // What has arrived so far.
    text: () => text,
    // Resolves with the first match of pattern (a RegExp or a text) once it has arrived.
    waitFor: (pattern, { timeoutMs = DEFAULT_TIMEOUT_MS } = {}) =>
      wait(() => find(text, pattern), pattern instanceof RegExp ? String(pattern) : JSON.stringify(pattern), timeoutMs),
    // Resolves with the whole text once the stream has ended (every process sharing the pipe has
    // closed it), the settle point for checking that something never appears.
    whole: async ({ timeoutMs = DEFAULT_TIMEOUT_MS } = {}) => {
      await wait(() => ended, 'its end', timeoutMs);
      return text;
    },
  };
}

// Reads read() again until done(value) holds or the time runs out, and returns the last value,
// so that the caller's assertion says what was found. For files and store documents another
// process is writing.
export async function pollUntil(read, { done = Boolean, timeoutMs = 10_000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let value = await read();
  while (!done(value) && Date.now() < deadline) {
    await sleep(intervalMs);
    value = await read();
  }
  return value;
}
