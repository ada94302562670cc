// Runs scripts/run-demo.sh whole, as `make run` does, in a demo folder of its own; for the demo's
// tests and its start-up benchmark.
import { spawn } from 'node:child_process';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The closing block's last line: the demo is up.
export const DEMO_READY = / {2}Stop: {10}close the window or press Ctrl\+C\n/;

// demoDir, args (e.g. ['--build']), env (added to this process's, without ORVANE_ADMIN_PASSWORD)
// → { child, output(), until(re, ms), closed(ms) }: output() is what reached the terminal so far;
// until() waits for it to match (failing if the demo ends first), closed() for the exit status, each within its time limit (the
// demo is then stopped and the promise rejected with the output).
export function startDemo({ demoDir, args = [], env = {} }) {
  const base = { ...process.env };
  delete base.ORVANE_ADMIN_PASSWORD;  // the demo makes one up and shows it
  const child = spawn('bash', [join(root, 'scripts', 'run-demo.sh'), ...args], {
    cwd: root,
    env: { ...base, ORVANE_DEMO_DIR: demoDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  let ended = null;
  const closed = new Promise((r) => child.on('close', (code) => { ended = { code }; r(code); }));
  const within = (promise, ms, what) => {
    let timer;
    return Promise.race([promise, new Promise((_, reject) => {
      timer = setTimeout(() => { child.kill('SIGTERM'); reject(new Error(`${what}:\n${output}`)); }, ms);
    })]).finally(() => clearTimeout(timer));
  };
  return {
    child,
    output: () => output,
    until: (re, ms = 180_000) => within(new Promise((ok, reject) => {
      const look = () => {
        if (re.test(output)) return ok(output);
        if (ended) return reject(new Error(`the demo ended (exit status ${ended.code}) without printing ${re}:\n${output}`));
        return setTimeout(look, 50);
      };
      look();
    }), ms, `the demo printed no ${re}`),
    closed: (ms = 60_000) => within(closed, ms, 'the demo did not end'),
  };
}
