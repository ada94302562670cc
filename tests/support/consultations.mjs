// The scripted consultations of tests/data/consultations/: their scripts, facts, and the audio that
// synthesise.sh makes once into ~/.cache/orvane/consultations/.
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const CONSULTATIONS_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'data', 'consultations');
export const OVERLAP_MARK = '[overlap]';

/** The visits' numbers, in order. */
export function visitNumbers() {
  return readdirSync(CONSULTATIONS_DIR)
    .map((name) => /^visit-(\d+)\.script\.txt$/.exec(name)?.[1])
    .filter(Boolean)
    .map(Number)
    .sort((a, b) => a - b);
}

/** A visit's script: its title and turns ({ speaker, text, overlaps }). */
export function readScript(n) {
  const [first, ...rest] = readFileSync(join(CONSULTATIONS_DIR, `visit-${n}.script.txt`), 'utf8')
    .split('\n').map((l) => l.trim()).filter(Boolean);
  const turns = rest.map((line) => {
    const m = /^(Clinician|Patient):\s*(.+)$/.exec(line);
    if (!m) throw new Error(`visit ${n}: not a turn: ${line}`);
    const overlaps = m[2].startsWith(OVERLAP_MARK);
    return { speaker: m[1].toLowerCase(), text: overlaps ? m[2].slice(OVERLAP_MARK.length).trim() : m[2], overlaps };
  });
  return { title: first.replace(/^# /, ''), turns };
}

export const readFacts = (n) => JSON.parse(readFileSync(join(CONSULTATIONS_DIR, `visit-${n}.facts.json`), 'utf8'));

/** Makes the audio (once; later runs find it made) and resolves to its folder. */
export function synthesiseConsultations({ timeoutMs = 600_000 } = {}) {
  return new Promise((resolvePromise, reject) => {
    execFile('bash', [join(CONSULTATIONS_DIR, 'synthesise.sh')], { timeout: timeoutMs, maxBuffer: 1 << 20 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`synthesise.sh failed: ${err.message}\n${stderr}`));
      else resolvePromise(stdout.trim().split('\n').pop());
    });
  });
}

/** A 16-bit PCM WAV file → { rate, channels, samples: Int16Array }. */
export function readWav(file) {
  const bytes = readFileSync(file);
  if (bytes.toString('latin1', 0, 4) !== 'RIFF' || bytes.toString('latin1', 8, 12) !== 'WAVE') throw new Error(`${file}: not a WAV file`);
  let rate = 0;
  let channels = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      channels = bytes.readUInt16LE(at + 10);
      rate = bytes.readUInt32LE(at + 12);
    } else if (id === 'data') {
      const data = bytes.subarray(at + 8, at + 8 + size);
      const samples = new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
      return { rate, channels, samples };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error(`${file}: no data chunk`);
}
