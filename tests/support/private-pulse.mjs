// A private PulseAudio server for end-to-end tests (backend/tests/start-private-pulse.sh): a
// virtual sound card whose microphone and system output the reference backend records.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the server with its socket and state in `dir`; `server` is the PULSE_SERVER value.
// quietMic: the microphone hears only what is played into it (`micFeed`), not the test tone.
export async function startPrivatePulse(dir, { quietMic = false } = {}) {
  const args = [join(root, 'backend', 'tests', 'start-private-pulse.sh'), dir, ...(quietMic ? ['--quiet-mic'] : [])];
  const child = spawn('bash', args, {
    stdio: ['ignore', 'ignore', 'pipe'], detached: true,
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  for (let i = 0; i < 100 && !existsSync(join(dir, 'native')); i++) await sleep(100);
  if (!existsSync(join(dir, 'native'))) throw new Error(`PulseAudio did not start: ${stderr}`);
  return {
    server: `unix:${join(dir, 'native')}`,
    micFeed: 'orvane_test_mic_feed',
    stop: () => { try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ } },
  };
}
