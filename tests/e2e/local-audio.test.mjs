// Recordings streamed by the built shell under the page's origin: a range request is answered
// with exactly the asked bytes, from a file far too large to be read whole, and nothing outside
// the recordings folder, no link leading out of it and no network path is served.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, ftruncateSync, mkdirSync, openSync, symlinkSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { launchShell, makeShellSandbox } from '../support/shell-driver.mjs';

// A WAV file of 64 GiB that takes no disk space: the header, holes, and a marker at the end. Read
// whole, it would not arrive within the test's time limits, nor fit in memory.
const SIZE = 64 * 1024 ** 3;
const MARKER = Buffer.from('end-of-recording');

let sandbox;
let shell;
let recording;
let outside;

function wavHeader() {
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(0xffffffff, 4); h.write('WAVEfmt ', 8); h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(16000, 24); h.writeUInt32LE(32000, 28);
  h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34); h.write('data', 36); h.writeUInt32LE(0xffffffff - 36, 40);
  return h;
}

// The answer to a GET of the recording's address, with an optional Range header, as the page sees it.
const fetchAudio = (path, range) => shell.evaluate(`new Promise((ok) => {
  const x = new XMLHttpRequest();
  x.open('GET', '/local-audio?path=' + encodeURIComponent(${JSON.stringify(path)}));
  ${range ? `x.setRequestHeader('Range', ${JSON.stringify(range)});` : ''}
  x.responseType = 'arraybuffer';
  x.onload = () => ok({ status: x.status, type: x.getResponseHeader('content-type'), range: x.getResponseHeader('content-range'),
    bytes: Array.from(new Uint8Array(x.response || new ArrayBuffer(0))) });
  x.onerror = () => ok({ error: true });
  x.send();
})`, { timeoutMs: 30_000 });

const text = (answer) => Buffer.from(answer.bytes).toString('utf8');

before(async () => {
  sandbox = makeShellSandbox();
  const folder = join(sandbox.appDataDir, 'recordings', '2026-03-01_09-30-00');
  mkdirSync(folder, { recursive: true });
  recording = join(folder, 'mixed.wav');
  const fd = openSync(recording, 'w');
  writeSync(fd, wavHeader(), 0, 44, 0);
  ftruncateSync(fd, SIZE);
  writeSync(fd, MARKER, 0, MARKER.length, SIZE - MARKER.length);
  closeSync(fd);
  outside = join(sandbox.dir, 'outside.wav');
  writeFileSync(outside, Buffer.concat([wavHeader(), Buffer.alloc(3200)]));
  symlinkSync(outside, join(folder, 'link-out.wav'));
  shell = await launchShell({ binary: sandbox.binary, dataHome: sandbox.dataHome, env: { BROWSER: 'true' } });
  await shell.waitForLoad();
});

after(async () => {
  await shell?.quit();
  sandbox?.remove();
});

test('a range request gets 206 with exactly the asked bytes, from a file too large to be read whole', async () => {
  const cases = [
    { range: 'bytes=0-11', start: 0, expected: Buffer.from('RIFF\xff\xff\xff\xffWAVE', 'latin1') },
    { range: `bytes=${SIZE - MARKER.length}-${SIZE - 1}`, start: SIZE - MARKER.length, expected: MARKER },
    { range: `bytes=${SIZE / 2}-${SIZE / 2 + 99}`, start: SIZE / 2, expected: Buffer.alloc(100) },
  ];
  for (const c of cases) {
    const answer = await fetchAudio(recording, c.range);
    assert.equal(answer.status, 206, c.range);
    assert.equal(answer.type, 'audio/wav', c.range);
    assert.equal(answer.range, `bytes ${c.start}-${c.start + c.expected.length - 1}/${SIZE}`, c.range);
    assert.deepEqual(Buffer.from(answer.bytes), c.expected, c.range);
  }
});

test('only the recordings folder is served: no file outside it, no link out of it, no network path', async () => {
  const cases = [
    [outside, `Not a recording of this app: ${outside}`],
    [join(sandbox.appDataDir, 'recordings', '2026-03-01_09-30-00', 'link-out.wav'),
      `Not a recording of this app: ${join(sandbox.appDataDir, 'recordings', '2026-03-01_09-30-00', 'link-out.wav')}`],
    [`/${recording}`, `Not a local file: /${recording}`],
    ['\\\\server\\share\\mixed.wav', 'Not a local file: \\\\server\\share\\mixed.wav'],
  ];
  for (const [path, reason] of cases) {
    const answer = await fetchAudio(path);
    assert.equal(answer.type, 'text/plain', path);
    assert.equal(text(answer), reason, path);
  }
  // The page's own check agrees: a network path is never looked up.
  const kept = await shell.evaluate(`orvaneBridge.invoke('existing_paths', { paths: [${JSON.stringify(recording)}, ${JSON.stringify('/' + recording)}] })`);
  assert.deepEqual(kept, [recording]);
});
