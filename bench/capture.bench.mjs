// Capture overhead of the speech backend recording "system+mic" from a private PulseAudio server
// while speech plays into its output without pause:
//   1. CPU time of the backend process per minute of recording (its idle CPU subtracted), and
//   2. the time from writing the second toggle_recording to reading recording_files, after a
//      long recording.
// Flags: --cpu-seconds=60 (length of the CPU measurement), --long-minutes=10 (length of the long
// recording), --runs=1 (long recordings; the median is printed); --quick: half a second and 1.2 s.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { flagNumber, median, sized } from './support/bench-run.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const CPU_SECONDS = flagNumber('cpu-seconds', 60, 0.5);
const LONG_MINUTES = flagNumber('long-minutes', 10, 0.02);
const RUNS = flagNumber('runs', 1);
const IDLE_SECONDS = sized(5, 0.5);
// Another build's program can be named in ORVANE_BACKEND_PROGRAM.
const program = process.env.ORVANE_BACKEND_PROGRAM || join(root, 'build', 'bin', 'python_backend');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ticksPerSecond = Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim()) || 100;

// utime + stime of a process, in seconds.
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

async function startServer(dir) {
  const server = spawn(join(root, 'backend', 'tests', 'start-private-pulse.sh'), [dir], { stdio: 'ignore' });
  const env = { ...process.env, PULSE_SERVER: `unix:${join(dir, 'native')}` };
  for (let i = 0; i < 400; i++) {
    if (existsSync(join(dir, 'native')) && spawnSync('pactl', ['info'], { env, stdio: 'ignore' }).status === 0) {
      return { server, env };
    }
    await sleep(50);
  }
  server.kill();
  throw new Error('the private PulseAudio server did not start');
}

// Plays the file into the test output again and again until stopped.
function playLoop(file, env) {
  let child = null;
  let stopped = false;
  const next = () => {
    if (stopped) return;
    child = spawn('paplay', ['--device=orvane_test_sink', file], { env, stdio: 'ignore' });
    child.once('exit', next);
  };
  next();
  return () => { stopped = true; child?.kill(); };
}

function startBackend(env, dir) {
  const child = spawn(program, [], {
    stdio: ['pipe', 'pipe', 'ignore'],
    // No engine: only what capture costs is measured (the built-in one would load its model).
    env: { ...env, XDG_DATA_HOME: join(dir, 'data'), ORVANE_BACKEND_CONFIG: join(dir, 'backend.json'), ORVANE_STT_ENGINE: 'none' },
  });
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try { message = JSON.parse(line); } catch { return; }
    const i = waiting.findIndex((w) => w.type === message.type);
    if (i >= 0) waiting.splice(i, 1)[0].resolve(message);
  });
  return {
    child,
    // The next message of this type; a backend that stops answering fails the benchmark.
    next: (type, limitMs = 60_000) => new Promise((resolve, reject) => {
      const entry = { type, resolve: (m) => { clearTimeout(timer); resolve(m); } };
      const timer = setTimeout(() => {
        waiting.splice(waiting.indexOf(entry), 1);
        reject(new Error(`no ${type} message from the backend within ${limitMs / 1000} s`));
      }, limitMs);
      waiting.push(entry);
    }),
    send: (request) => child.stdin.write(JSON.stringify(request) + '\n'),
  };
}

const dir = mkdtempSync(join(tmpdir(), 'orvane-capture-bench-'));
let server, stopPlaying, backend;
try {
  let env;
  ({ server, env } = await startServer(dir));
  const speech = join(dir, 'speech.wav');
  spawnSync('espeak-ng', ['-w', speech, 'The patient reports mild chest pain since yesterday evening. '.repeat(4)]);
  stopPlaying = playLoop(speech, env);

  backend = startBackend(env, dir);
  await backend.next('audio_source_info');
  const pid = backend.child.pid;

  // CPU at rest, so only what recording adds is counted.
  let c0 = cpuSeconds(pid);
  await sleep(IDLE_SECONDS * 1000);
  const idlePerSecond = (cpuSeconds(pid) - c0) / IDLE_SECONDS;

  let started = backend.next('recording_started');
  backend.send({ action: 'toggle_recording' });
  await started;
  c0 = cpuSeconds(pid);
  const t0 = process.hrtime.bigint();
  await sleep(CPU_SECONDS * 1000);
  const used = cpuSeconds(pid) - c0;
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  let files = backend.next('recording_files');
  backend.send({ action: 'toggle_recording' });
  await files;
  const perSecond = Math.max(0, used / seconds - idlePerSecond);
  console.log(`capture CPU over ${seconds.toFixed(0)} s of system+mic recording: ` +
    `${(perSecond * 60).toFixed(3)} CPU s per minute of recording, ${(perSecond * 100).toFixed(2)} % of one core ` +
    `(goal under 2 %; idle ${(idlePerSecond * 100).toFixed(2)} % subtracted)`);

  const stopTimes = [];
  for (let run = 0; run < RUNS; run++) {
    started = backend.next('recording_started');
    backend.send({ action: 'toggle_recording' });
    await started;
    await sleep(LONG_MINUTES * 60 * 1000);
    files = backend.next('recording_files');
    const s0 = process.hrtime.bigint();
    backend.send({ action: 'toggle_recording' });
    const message = await files;
    stopTimes.push(Number(process.hrtime.bigint() - s0) / 1e6);
    console.log(`  run ${run + 1}: ${message.duration_seconds.toFixed(1)} s recorded, ` +
      `recording_files after ${stopTimes.at(-1).toFixed(1)} ms`);
  }
  console.log(`second toggle_recording to recording_files after ${LONG_MINUTES} min, median of ${RUNS}: ` +
    `${median(stopTimes).toFixed(1)} ms (goal under 200 ms)`);
} finally {
  stopPlaying?.();
  if (backend) {
    backend.child.stdin.end();
    await Promise.race([new Promise((r) => backend.child.once('exit', r)), sleep(5000)]);
    backend.child.kill('SIGKILL');
  }
  server?.kill();
  rmSync(dir, { recursive: true, force: true });
}
