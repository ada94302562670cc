// `make run`'s demo records on any machine: scripts/run-demo.sh is run whole (its own Firestore
// emulator and clinic), with the application replaced by a small stand-in that records five
// seconds from the default microphone the way the backend does and keeps what it heard. Without
// a reachable audio server the demo starts a private one, with DEMO_SPEECH=1 speech is heard
// while recording, and all of it is gone when the demo ends; a machine's own server is left as it is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPrivatePulse } from '../support/private-pulse.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
let work;

before(() => {
  work = mkdtempSync(join(tmpdir(), 'orvane-demo-audio-'));
  // The stand-in application: what it was given, and five seconds from the default microphone.
  writeFileSync(join(work, 'app'), `#!/bin/sh
echo "$PULSE_SERVER" > "${work}/server"
timeout 5 parecord --device=@DEFAULT_SOURCE@ --rate=16000 --channels=1 --format=s16le --file-format=wav "${work}/heard.wav"
ls -d /tmp/orvane-demo-pulse.* > "${work}/pulse-dirs" 2>/dev/null
node "${work}/fetch-bundle.mjs"
exit 0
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

function runDemo(env) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn('bash', [join(root, 'scripts', 'run-demo.sh')], {
      cwd: root,
      env: { ...process.env, ORVANE_DEMO_APP: join(work, 'app'), ORVANE_ADMIN_PASSWORD: 'demo-password-1', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => { child.kill('SIGTERM'); reject(new Error(`the demo did not end:\n${output}`)); }, 120_000);
    // 'close', not 'exit': the output is complete only once both pipes have ended.
    child.on('close', (code) => { clearTimeout(timer); resolvePromise({ code, output }); });
  });
}

// Root-mean-square level of a 16-bit mono WAV file's samples.
function level(file) {
  const bytes = readFileSync(file);
  const data = bytes.indexOf('data') + 8;
  let sum = 0;
  let n = 0;
  for (let i = data; i + 1 < bytes.length; i += 2, n++) sum += bytes.readInt16LE(i) ** 2;
  return n ? Math.sqrt(sum / n) : 0;
}

const demoDirs = () => readdirSync('/tmp').filter((n) => n.startsWith('orvane-demo-pulse.'));

const cases = [
  { name: 'no audio server, DEMO_SPEECH=1: a private server, and speech while recording', speech: '1', loud: true },
  { name: 'no audio server: a private server with a silent microphone', speech: '', loud: false },
];
for (const c of cases) {
  test(c.name, async () => {
    const before = demoDirs();
    const { code, output } = await runDemo({ PULSE_SERVER: 'unix:/nonexistent/orvane-no-server', DEMO_SPEECH: c.speech });
    assert.equal(code, 0, output);
    assert.match(output, /no audio server was reachable; started a private PulseAudio server/);
    assert.match(readFileSync(join(work, 'server'), 'utf8'), /^unix:\/tmp\/orvane-demo-pulse\.\w+\/native\n$/);
    const heard = level(join(work, 'heard.wav'));
    if (c.loud) assert.ok(heard > 300, `speech level ${heard}`);
    else assert.ok(heard < 50, `silence level ${heard}`);
    // The first login would install the backend from the bundle served on loopback.
    const bundle = JSON.parse(readFileSync(join(work, 'bundle.json'), 'utf8'));
    assert.match(bundle.url, /^http:\/\/127\.0\.0\.1:\d+\//);
    assert.equal(bundle.got, bundle.want);
    assert.equal(bundle.zip, 'PK');
    assert.deepEqual(demoDirs(), before, 'the private server is gone with the demo');
  });
}

test("a machine's own audio server is used as it is, without speech", async () => {
  const own = mkdtempSync(join(tmpdir(), 'orvane-own-pulse-'));
  const pulse = await startPrivatePulse(own);
  try {
    const { code, output } = await runDemo({ PULSE_SERVER: pulse.server, DEMO_SPEECH: '1', DEMO_PREINSTALLED: '1' });
    assert.equal(code, 0, output);
    // DEMO_PREINSTALLED=1: no bundle is served; the copy beside the app runs.
    assert.deepEqual(JSON.parse(readFileSync(join(work, 'bundle.json'), 'utf8')), { url: null, want: null });
    assert.match(output, /recording through this machine's audio server/);
    assert.doesNotMatch(output, /started a private PulseAudio server/);
    assert.equal(readFileSync(join(work, 'server'), 'utf8'), `${pulse.server}\n`);
    assert.ok(existsSync(join(own, 'native')));
  } finally {
    pulse.stop();
    rmSync(own, { recursive: true, force: true });
  }
});
