// WAV files for the page's player: 16 kHz mono 16-bit, holding a quiet tone.

/** The bytes of a WAV of the given seconds (a tone of `hz`, `level` of full scale). */
export function wav(seconds, { hz = 440, level = 3000 } = {}) {
  const samples = Math.round(16000 * seconds);
  const b = Buffer.alloc(44 + samples * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + samples * 2, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36);
  b.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) b.writeInt16LE(Math.round(level * Math.sin((2 * Math.PI * hz * i) / 16000)), 44 + i * 2);
  return b;
}
