// The scripted consultations: their facts agree with what is said, and the synthesised audio is
// consistent — two speaker tracks and their mix of one length, each track sounding only within its
// speaker's turns, the turns in order, apart except where a script marks an overlap; and a voice
// download is kept only with the size and digest it should have.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import {
  CONSULTATIONS_DIR, readFacts, readScript, readWav, synthesiseConsultations, visitNumbers,
} from '../support/consultations.mjs';

const root = resolve(CONSULTATIONS_DIR, '..', '..', '..');
const RATE = 16000;
const visits = visitNumbers();
let folder;

before(async () => {
  folder = await synthesiseConsultations();
});

test('three visits, each with a title and both speakers', () => {
  assert.deepEqual(visits, [1, 2, 3]);
  for (const n of visits) {
    const { title, turns } = readScript(n);
    assert.ok(title.length > 5, `visit ${n} title`);
    assert.deepEqual(new Set(turns.map((t) => t.speaker)), new Set(['clinician', 'patient']));
  }
});

test("every fact's groups and every medication are said in its visit", () => {
  for (const n of visits) {
    const said = readScript(n).turns.map((t) => t.text).join(' ').toLowerCase();
    const { facts, medications } = readFacts(n);
    assert.ok(facts.length >= 6, `visit ${n} facts`);
    for (const kind of ['medication', 'complaint', 'plan']) assert.ok(facts.some((f) => f.kind === kind), `visit ${n} ${kind}`);
    for (const fact of facts) {
      assert.ok(fact.text && Array.isArray(fact.match) && fact.match.length > 0, fact.text);
      for (const group of fact.match) {
        assert.ok(group.some((alt) => said.includes(alt.toLowerCase())), `visit ${n}: "${fact.text}": none of ${group} is said`);
      }
      if (fact.kind === 'medication') assert.ok(fact.match[0].some((alt) => medications.includes(alt)), `${fact.text} is listed`);
    }
    for (const drug of medications) assert.ok(said.includes(drug), `visit ${n}: ${drug} is said`);
  }
});

// Largest absolute sample in [from, to).
function peak(samples, from, to) {
  let max = 0;
  for (let i = Math.max(0, from); i < Math.min(samples.length, to); i++) max = Math.max(max, Math.abs(samples[i]));
  return max;
}

test('each visit: tracks of one length, turns in order and within bounds, silence outside them', () => {
  for (const n of visits) {
    const tracks = Object.fromEntries(['clinician', 'patient', 'mixed'].map((s) => [s, readWav(join(folder, `visit-${n}.${s}.wav`))]));
    for (const [name, wav] of Object.entries(tracks)) {
      assert.deepEqual([wav.rate, wav.channels], [RATE, 1], `visit ${n} ${name}`);
      assert.equal(wav.samples.length, tracks.mixed.samples.length, `visit ${n} ${name} length`);
    }
    const seconds = tracks.mixed.samples.length / RATE;
    assert.ok(seconds > 45 && seconds < 150, `visit ${n} lasts ${seconds} s`);

    const turns = JSON.parse(readFileSync(join(folder, `visit-${n}.turns.json`), 'utf8'));
    const script = readScript(n).turns;
    assert.deepEqual(turns.map((t) => [t.speaker, t.text]), script.map((t) => [t.speaker, t.text]));
    turns.forEach((t, i) => {
      assert.ok(t.start_seconds >= 0 && t.start_seconds < t.end_seconds && t.end_seconds <= seconds, `visit ${n} turn ${i}`);
      if (i === 0) return;
      const prev = turns[i - 1];
      assert.ok(t.start_seconds > prev.start_seconds, `visit ${n} turn ${i} in order`);
      if (script[i].overlaps) assert.ok(t.start_seconds < prev.end_seconds, `visit ${n} turn ${i} overlaps as marked`);
      else assert.ok(t.start_seconds >= prev.end_seconds, `visit ${n} turn ${i} apart`);
    });

    for (const speaker of ['clinician', 'patient']) {
      const { samples } = tracks[speaker];
      const own = turns.filter((t) => t.speaker === speaker).map((t) => [Math.floor(t.start_seconds * RATE), Math.ceil(t.end_seconds * RATE)]);
      for (const [from, to] of own) assert.ok(peak(samples, from, to) > 8000, `visit ${n} ${speaker} speaks at ${from / RATE} s`);
      let outside = 0;
      let at = 0;
      for (const [from, to] of own) { outside = Math.max(outside, peak(samples, at, from)); at = Math.max(at, to); }
      outside = Math.max(outside, peak(samples, at, samples.length));
      assert.equal(outside, 0, `visit ${n} ${speaker} is silent outside its turns`);
    }
    // The mix is the two tracks (to a sample's rounding, clipped where an overlap is loud).
    const { clinician, patient, mixed } = tracks;
    for (let i = 0; i < mixed.samples.length; i += 97) {
      const sum = Math.max(-32767, Math.min(32767, clinician.samples[i] + patient.samples[i]));
      assert.ok(Math.abs(mixed.samples[i] - sum) <= 2, `visit ${n} mixed sample ${i}`);
    }
  }
});

test('the German clip: speech with its text', () => {
  const { rate, channels, samples } = readWav(join(folder, 'visit-de.wav'));
  assert.deepEqual([rate, channels], [RATE, 1]);
  assert.ok(samples.length / RATE > 1.5 && peak(samples, 0, samples.length) > 8000);
  assert.match(readFileSync(join(folder, 'visit-de.txt'), 'utf8'), /Fieber/);
});

test('a second run makes nothing and names the same folder', async () => {
  assert.equal(await synthesiseConsultations({ timeoutMs: 120_000 }), folder);
  assert.ok(existsSync(join(folder, '.complete')));
});

test('a voice file is kept only with its size and digest; a good copy is not fetched again', async () => {
  const venv = execFileSync('bash', [join(root, 'scripts/lib/python-env.sh'), 'piper-tts', join(CONSULTATIONS_DIR, 'requirements.txt')], { encoding: 'utf8' }).trim();
  const body = Buffer.from('a voice, byte for byte');
  const digest = createHash('sha256').update(body).digest('hex');
  let requests = 0;
  const server = createServer((req, res) => { requests++; res.end(req.url === '/good' ? body : Buffer.concat([body, Buffer.from('!')])); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const dir = mkdtempSync(join(tmpdir(), 'orvane-voice-'));
  const fetchChecked = (path, size) => new Promise((resolvePromise) => {
    const code = `import sys; sys.path.insert(0, ${JSON.stringify(CONSULTATIONS_DIR)}); import synthesise, pathlib
synthesise.fetch_checked(${JSON.stringify(base + path)}, pathlib.Path(${JSON.stringify(join(dir, 'voice.onnx'))}), ${size}, ${JSON.stringify(digest)})`;
    execFile(join(venv, 'bin', 'python'), ['-c', code], { timeout: 60_000, env: { ...process.env, PYTHONDONTWRITEBYTECODE: '1' } }, (err, _out, stderr) => resolvePromise({ code: err ? err.code : 0, stderr }));
  });
  try {
    const cases = [
      ['/bad', body.length + 1, 1, /SHA-256/],
      ['/bad', body.length, 1, /got 23 bytes/],
      ['/good', body.length, 0, /^$/],
    ];
    for (const [path, size, code, said] of cases) {
      const r = await fetchChecked(path, size);
      assert.equal(r.code, code, `${path} ${size}: ${r.stderr}`);
      assert.match(r.stderr, said);
      assert.deepEqual(readdirSync(dir), code === 0 ? ['voice.onnx'] : [], 'nothing of a refused download is left');
    }
    assert.equal(readFileSync(join(dir, 'voice.onnx')).toString(), body.toString());
    const before = requests;
    assert.equal((await fetchChecked('/good', body.length)).code, 0);
    assert.equal(requests, before, 'a good copy is not fetched again');
  } finally {
    server.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
