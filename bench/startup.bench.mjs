// Start-up: process start to the page's load event, for the shell and for a minimal Qt WebEngine
// program showing an empty page, measured the same way in the same run.
// Both are polled over the DevTools Protocol until document.readyState is "complete".
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { freePort } from '../tests/support/firestore-emulator.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.BENCH_RUNS || 7);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
  try {
    for (;;) {
      try {
        const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
        const page = targets.find((t) => t.type === 'page' && t.webSocketDebuggerUrl);
        if (page) {
          const ws = new WebSocket(page.webSocketDebuggerUrl);
          await new Promise((ok, bad) => { ws.once('open', ok); ws.once('error', bad); });
          for (let id = 1; ; id++) {
            ws.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression: "location.href !== 'about:blank' && document.readyState", returnByValue: true } }));
            const state = await new Promise((ok) => ws.once('message', (m) => ok(JSON.parse(m.toString()).result?.result?.value)));
            if (state === 'complete') break;
            await sleep(5);
          }
          ws.close();
          return Number(process.hrtime.bigint() - t0) / 1e6;
        }
      } catch { /* not up yet */ }
      await sleep(5);
    }
  } finally {
    child.kill('SIGKILL');
    await new Promise((r) => child.once('exit', r));
    rmSync(dataHome, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const shell = join(root, 'build', 'bin', 'orvane-ai');
const baseline = join(root, 'build', 'bin', 'minimal_webengine');
const times = { shell: [], baseline: [] };
for (let i = 0; i < RUNS; i++) {
  times.baseline.push(await loadedAfter(baseline));
  times.shell.push(await loadedAfter(shell));
}
const s = median(times.shell);
const b = median(times.baseline);
console.log(`start-up to load event, median of ${RUNS}: shell ${s.toFixed(0)} ms, minimal WebEngine ${b.toFixed(0)} ms, ratio ${(s / b).toFixed(2)} (goal <= 1.5)`);
