// `make run` to the login window: scripts/run-demo.sh --build run whole (setup check, the demo's
// build, emulators, writer, service, the app), in a demo folder of its own, timed to its closing
// block and to the login screen shown in the window (polled over the DevTools Protocol), with the
// lines it printed. Twice: warm (everything built and cached), and after touching one source file
// of the shell, which the build must then compile and link again.
//   node bench/demo-start.bench.mjs [--quick]
// Quick mode (`make test`): the warm run only, without the local writer (a placeholder OpenAI
// address) and the Whisper export; the full run starts the default writer as a user's demo does.
import { mkdtempSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageYields } from './support/page-poll.mjs';
import { freePort } from '../tests/support/detached-server.mjs';
import { DEMO_READY, startDemo } from '../tests/support/demo-run.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const quick = process.argv.includes('--quick') || process.env.ORVANE_BENCH_QUICK === '1';
const TOUCHED = 'shell/src/app/main_window.cpp';

// Resolves with the milliseconds since t0 at which the page shows its login screen.
async function loginShownAt(port, t0, stop) {
  const expression = `(() => { const el = document.getElementById('authScreen'); return !!el && !el.closest('.hidden') && document.body.dataset.boot === 'done'; })()`;
  const shown = await pageYields(port, expression, true, { goOn: () => !stop.done, intervalMs: 20 });
  return shown ? performance.now() - t0 : NaN;
}

async function oneStart(label) {
  const work = mkdtempSync(join(tmpdir(), 'orvane-bench-demo-'));
  const port = await freePort();
  const env = {
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    ...(quick ? { OPENAI_API_KEY: 'sk-bench', OPENAI_BASE_URL: 'http://127.0.0.1:9', DEMO_WHISPER: '0' } : {}),
  };
  const t0 = performance.now();
  const demo = startDemo({ demoDir: join(work, 'demo'), args: ['--build'], env });
  const stop = { done: false };
  const login = loginShownAt(port, t0, stop);
  try {
    const output = await demo.until(DEMO_READY, quick ? 170_000 : 1_800_000);
    const blockMs = performance.now() - t0;
    setTimeout(() => { stop.done = true; }, 60_000).unref();  // the window's own limit
    const loginMs = await login;
    const lines = output.split('\n').length - 1;
    console.log(`${label}: closing block after ${(blockMs / 1000).toFixed(1)} s, login window after ${(loginMs / 1000).toFixed(1)} s, ${lines} lines printed`);
    return output;
  } finally {
    stop.done = true;
    demo.child.kill('SIGINT');
    await demo.closed().catch(() => demo.child.kill('SIGKILL'));
    rmSync(work, { recursive: true, force: true });
  }
}

const warm = await oneStart('make run, warm');
console.log(warm.trimEnd().split('\n').map((l) => `  | ${l}`).join('\n'));
if (!quick) {
  const now = new Date();
  utimesSync(join(root, TOUCHED), now, now);
  await oneStart(`make run after touching ${TOUCHED}`);
}
