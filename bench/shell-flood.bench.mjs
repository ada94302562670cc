// The built shell while its backend floods stdout and stderr as fast as the pipes take it (100 MiB
// each; quick: 1 MiB): how long a command the window answers itself takes to come back to the
// page, idle and during the flood, and how fast the flood reaches the page as events. A command
// refused by name is answered on the window's thread at once, so its round trip is bounded below
// by the longest time the window (or the page, busy with the events) does not get to it.
//   node bench/shell-flood.bench.mjs [--mib N] [--quick]
import { chmodSync, copyFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchShell, makeShellSandbox } from '../tests/support/shell-driver.mjs';
import { flagNumber, stats } from './support/bench-run.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const MIB_PER_STREAM = flagNumber('mib', 100, 1);
const IDLE_ROUNDS = flagNumber('idle-rounds', 200, 20);

const sandbox = makeShellSandbox();
let shell;
try {
  const program = join(sandbox.binDir, 'python_backend');
  copyFileSync(join(root, 'tests', 'support', 'flooding-backend.js'), program);
  chmodSync(program, 0o755);
  shell = await launchShell({
    binary: sandbox.binary,
    dataHome: sandbox.dataHome,
    env: { ORVANE_FLOOD_BYTES: String(MIB_PER_STREAM * 1024 * 1024), BROWSER: 'true' },
  });
  await shell.waitForLoad();
  // The page keeps asking while events come in; each answer is timed where the page sees it.
  await shell.evaluate(`(async () => {
    window.__flood = { lines: 0, ended: null, startedAt: 0, endedAt: 0 };
    window.__roundTrip = async () => {
      const t0 = performance.now();
      try { await orvaneBridge.invoke('bench_no_such_command'); } catch { /* refused, as intended */ }
      return performance.now() - t0;
    };
    await orvaneBridge.listen('python-message', (e) => { if (e.payload.type === 'flood') __flood.lines++; });
    await orvaneBridge.listen('python-terminated', (e) => { __flood.ended = e.payload; __flood.endedAt = performance.now(); });
    return true;
  })()`);

  const idle = await shell.evaluate(`(async () => {
    const times = [];
    for (let i = 0; i < ${IDLE_ROUNDS}; i++) times.push(await __roundTrip());
    return times;
  })()`);

  // Started from the page, as the app starts it; the round trips run until the backend has ended.
  await shell.evaluate(`(() => {
    window.__during = [];
    __flood.startedAt = performance.now();
    orvaneBridge.invoke('start_backend').catch(() => {});
    (async () => { while (!__flood.ended) __during.push(await __roundTrip()); })();
    return true;
  })()`);
  const ended = await shell.waitFor('window.__flood.ended && window.__flood', { timeoutMs: 600_000, intervalMs: 250 });
  const during = await shell.evaluate('window.__during');
  const seconds = (ended.endedAt - ended.startedAt) / 1000;

  console.log(`page → window → page round trip, idle:        ${stats(idle)}`);
  console.log(`page → window → page round trip, under flood: ${stats(during)}   (goal: the window never stalls 50 ms)`);
  console.log(`flood of ${MIB_PER_STREAM} MiB on stdout and ${MIB_PER_STREAM} MiB on stderr reached the page in ${seconds.toFixed(1)} s: `
    + `${((2 * MIB_PER_STREAM) / seconds).toFixed(1)} MiB/s, ${ended.lines} stdout lines as events, exit code ${ended.ended.code}`);
} finally {
  await shell?.quit();
  sandbox.remove();
}
