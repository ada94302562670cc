// `make run`'s demo records on any machine: scripts/run-demo.sh is run whole (its own Firestore
// emulator and clinic), with the application replaced by a small stand-in that records a few
// seconds from the default microphone and the speakers' monitor, as the backend does on a call,
// and keeps what it heard. Without a reachable audio server the demo starts a private one, with
// DEMO_SPEECH=1 a consultation is heard while recording (the clinician from the microphone, the
// patient from the speakers), and all of it is gone when the demo ends; a machine's own server is
// left as it is. The demo's backend downloads its Whisper model from the demo's loopback mirror.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPrivatePulse } from '../support/private-pulse.mjs';
import { synthesiseConsultations } from '../support/consultations.mjs';
import { startDemo } from '../support/demo-run.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
let work;

before(() => {
  work = mkdtempSync(join(tmpdir(), 'orvane-demo-audio-'));
  // The stand-in application: what it was given, and STANDIN_SECONDS (default 5) from the default
  // microphone and the default speakers' monitor.
  writeFileSync(join(work, 'app'), `#!/bin/sh
echo "$PULSE_SERVER" > "${work}/server"
node "${work}/probe.mjs"
timeout "\${STANDIN_SECONDS:-5}" parecord --device=@DEFAULT_SOURCE@ --rate=16000 --channels=1 --format=s16le --file-format=wav "${work}/heard.wav" &
timeout "\${STANDIN_SECONDS:-5}" parecord --device=@DEFAULT_MONITOR@ --rate=16000 --channels=1 --format=s16le --file-format=wav "${work}/played.wav" &
wait
ls -d /tmp/orvane-demo-pulse.* > "${work}/pulse-dirs" 2>/dev/null
node "${work}/fetch-bundle.mjs"
[ -z "\${WHISPER_CHECK:-}" ] || node "${work}/whisper-check.mjs"
exit 0
`);
  // What the backend does at the first login with the demo's settings (a data folder of its own,
  // so it always starts without the model): the statuses until the model is loaded.
  writeFileSync(join(work, 'whisper-check.mjs'), `
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
const backend = spawn(${JSON.stringify(join(root, 'build', 'bin', 'python_backend'))}, [], {
  env: { ...process.env, XDG_DATA_HOME: ${JSON.stringify(join(work, 'backend-data'))} }, stdio: ['pipe', 'pipe', 'ignore'] });
const statuses = [];
const timer = setTimeout(() => backend.kill(), 90000);
createInterface({ input: backend.stdout }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.type === 'status') statuses.push(m.text);
  if (m.text === 'Model loaded — Ready') { clearTimeout(timer); backend.stdin.end(); }
});
backend.on('close', () => writeFileSync(${JSON.stringify(join(work, 'whisper.json'))}, JSON.stringify({ statuses, hub: process.env.ORVANE_WHISPER_HUB_URL ?? null })));
`);
  // What the login window does first: the page's internet probe, which the demo waits for.
  writeFileSync(join(work, 'probe.mjs'), `
import { readFileSync } from 'node:fs';
const page = JSON.parse(readFileSync(process.env.ORVANE_CONFIG, 'utf8')).page;
await fetch(page.INTERNET_CHECK_URL, { signal: AbortSignal.timeout(10000) });
`);
  // What the app would install on first login: the bundle the demo serves, against the digest it names.
  writeFileSync(join(work, 'fetch-bundle.mjs'), `
import { readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
const page = JSON.parse(readFileSync(process.env.ORVANE_CONFIG, 'utf8')).page;
const out = { url: page.BACKEND_BUNDLE_URL ?? null, want: page.BACKEND_BUNDLE_SHA256 ?? null };
if (out.url) {
  const body = Buffer.from(await (await fetch(out.url, { signal: AbortSignal.timeout(30000) })).arrayBuffer());
  Object.assign(out, { got: createHash('sha256').update(body).digest('hex'), bytes: body.length, zip: body.subarray(0, 2).toString('latin1') });
}
writeFileSync(${JSON.stringify(join(work, 'bundle.json'))}, JSON.stringify(out));
`);
  chmodSync(join(work, 'app'), 0o755);
});

after(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

async function runDemo(env) {
  const demo = startDemo({
    demoDir: join(work, 'demo'),
    env: { ORVANE_DEMO_APP: join(work, 'app'), ORVANE_ADMIN_PASSWORD: 'demo-password-1', ...env },
  });
  return { code: await demo.closed(120_000), output: demo.output() };
}

// The loudest tenth of a second of a 16-bit mono WAV file, as a root-mean-square level.
function level(file) {
  const bytes = readFileSync(file);
  const data = bytes.indexOf('data') + 8;
  const window = 1600 * 2;
  let loudest = 0;
  for (let at = data; at + window <= bytes.length; at += window) {
    let sum = 0;
    for (let i = at; i < at + window; i += 2) sum += bytes.readInt16LE(i) ** 2;
    loudest = Math.max(loudest, Math.sqrt(sum / 1600));
  }
  return loudest;
}

// The consultation's audio is made before the demo runs, so the demo's own run finds it made.
before(async () => { await synthesiseConsultations(); }, { timeout: 600_000 });

// Visit 1's patient first speaks 5.8 s into the consultation: eight seconds hear them.
const cases = [
  { name: 'no audio server, DEMO_SPEECH=1: a private server, and the consultation on both sides while recording', speech: '1', seconds: '8', mic: true, speakers: true },
  { name: 'no audio server: a private server with a silent microphone', speech: '', seconds: '5', mic: false, speakers: false },
];
for (const c of cases) {
  test(c.name, async () => {
    const { code, output } = await runDemo({ PULSE_SERVER: 'unix:/nonexistent/orvane-no-server', DEMO_SPEECH: c.speech, STANDIN_SECONDS: c.seconds });
    assert.equal(code, 0, output);
    assert.match(output, /\n {2}Recording: {5}no audio server was reachable; started a private PulseAudio server/);
    const server = readFileSync(join(work, 'server'), 'utf8');
    assert.match(server, /^unix:\/tmp\/orvane-demo-pulse\.\w+\/native\n$/);
    if (c.speech) assert.match(output, /"Diabetes review with new tingling in the feet" plays: the clinician into the virtual microphone, the patient into the speakers/);
    for (const [file, loud] of [['heard.wav', c.mic], ['played.wav', c.speakers]]) {
      const heard = level(join(work, file));
      if (loud) assert.ok(heard > 300, `${file}: speech level ${heard}`);
      else assert.ok(heard < 50, `${file}: silence level ${heard}`);
    }
    // The first login would install the backend from the bundle served on loopback.
    const bundle = JSON.parse(readFileSync(join(work, 'bundle.json'), 'utf8'));
    assert.match(bundle.url, /^http:\/\/127\.0\.0\.1:\d+\//);
    assert.equal(bundle.got, bundle.want);
    assert.equal(bundle.zip, 'PK');
    // This demo's own folder, not a listing of /tmp, which another run's demo may share.
    const folder = server.trim().replace(/^unix:/, '').replace(/\/native$/, '');
    assert.equal(existsSync(folder), false, 'the private server is gone with the demo');
  });
}

test("a machine's own audio server is used as it is, without speech", async () => {
  const own = mkdtempSync(join(tmpdir(), 'orvane-own-pulse-'));
  const pulse = await startPrivatePulse(own);
  try {
    const { code, output } = await runDemo({ PULSE_SERVER: pulse.server, DEMO_SPEECH: '1', DEMO_PREINSTALLED: '1', WHISPER_CHECK: '1', DEMO_MODEL_SECONDS: '0' });
    assert.equal(code, 0, output);
    // The backend downloads the Whisper model base from the demo's loopback mirror, then loads it.
    const whisper = JSON.parse(readFileSync(join(work, 'whisper.json'), 'utf8'));
    assert.match(whisper.hub, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.deepEqual(whisper.statuses.slice(0, 1), ['Downloading Whisper model base…'], output);
    assert.equal(whisper.statuses.at(-1), 'Model loaded — Ready', output);
    // DEMO_PREINSTALLED=1: no bundle is served; the copy beside the app runs.
    assert.deepEqual(JSON.parse(readFileSync(join(work, 'bundle.json'), 'utf8')), { url: null, want: null });
    assert.match(output, /\n {2}Recording: {5}through this machine's audio server \(DEMO_SPEECH plays only into the demo's own virtual microphone; speak into yours\)\n/);
    assert.doesNotMatch(output, /started a private PulseAudio server/);
    assert.equal(readFileSync(join(work, 'server'), 'utf8'), `${pulse.server}\n`);
    assert.ok(existsSync(join(own, 'native')));
  } finally {
    pulse.stop();
    rmSync(own, { recursive: true, force: true });
  }
});
