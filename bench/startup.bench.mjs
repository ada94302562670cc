// Start-up: process start to the page's load event, for the shell and for a minimal Qt WebEngine
// program showing an empty page, measured the same way in the same run, in turns (which one
// starts first alternates, so neither always finds the other's files in the disk cache).
// Both are polled over the DevTools Protocol until document.readyState is "complete".
// The figure is the ratio of the two medians: on a busy machine both slow down alike.
//   node bench/startup.bench.mjs [--runs N] [--quick]      (default 11 runs each; quick: 1)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort } from '../tests/support/firestore-emulator.mjs';
import { flagNumber, median } from './support/bench-run.mjs';
import { pageYields } from './support/page-poll.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = flagNumber('runs', Number(process.env.BENCH_RUNS) || 11, 1);
const LIMIT_MS = 60_000;

async function loadedAfter(binary) {
  const port = await freePort();
  const dataHome = mkdtempSync(join(tmpdir(), 'orvane-bench-'));
  const t0 = process.hrtime.bigint();
  const child = spawn(binary, [], {
    stdio: 'ignore',
    env: {
      ...process.env,
      XDG_DATA_HOME: dataHome,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QT_QPA_PLATFORM: 'offscreen',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --disable-background-networking',
    },
  });
  let exited = null;
  const gone = new Promise((r) => child.once('exit', (code, signal) => { exited = { code, signal }; r(); }));
  const deadline = Date.now() + LIMIT_MS;
  try {
    const loaded = await pageYields(port, "location.href !== 'about:blank' && document.readyState", 'complete', {
      goOn: () => Date.now() < deadline && !exited,
    });
    if (loaded) return Number(process.hrtime.bigint() - t0) / 1e6;
    throw new Error(exited ? `${binary} exited before its page loaded (${JSON.stringify(exited)})`
      : `${binary} did not load its page within ${LIMIT_MS / 1000} s`);
  } finally {
    child.kill('SIGKILL');
    await gone;
    rmSync(dataHome, { recursive: true, force: true });
  }
}

const shell = join(root, 'build', 'bin', 'orvane-ai');
const baseline = join(root, 'build', 'bin', 'minimal_webengine');
const times = { shell: [], baseline: [] };
for (let i = 0; i < RUNS; i++) {
  const order = i % 2 ? [['shell', shell], ['baseline', baseline]] : [['baseline', baseline], ['shell', shell]];
  for (const [key, binary] of order) times[key].push(await loadedAfter(binary));
}
const s = median(times.shell);
const b = median(times.baseline);
console.log(`start-up to load event, median of ${RUNS}: shell ${s.toFixed(0)} ms, minimal WebEngine ${b.toFixed(0)} ms, ratio ${(s / b).toFixed(2)} (goal <= 1.5)`);
