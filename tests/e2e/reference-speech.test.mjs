// Real speech end to end: the reference backend in the built shell with nothing set up but its
// built-in engine, recording from a private PulseAudio server whose microphone hears a recorded
// English sentence (Debian's pocketsphinx-testdata) played while the recording runs. The page's
// panes must then hold recognisable words of what was said.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { visible, SCREENSHOTS } from '../support/app-fixture.mjs';
import { startReferenceApp, waitUntilReady, choosePatient } from '../support/reference-app.mjs';

const projectId = `demo-e2e-reference-speech-${process.pid}`;
const LIBRIVOX = '/usr/share/pocketsphinx/test/data/librivox';
const SAID = { file: 'sense_and_sensibility_01_austen_64kb-0870.wav',
  words: 'and mister john dashwood had then leisure to consider how much there might be prudently in his power to do for them' };

let ctx;
let shell;

before(async () => {
  ctx = await startReferenceApp({ projectId, patients: [{ id: 'pat-s', name: 'Mara Quinn' }], pulse: { quietMic: true } });
  ({ shell } = ctx.app);
});

after(async () => {
  await ctx?.close();
});

function play(file, pulse) {
  return new Promise((resolve, reject) => {
    const child = spawn('paplay', [`--server=${pulse.server}`, `--device=${pulse.micFeed}`, file], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`paplay: ${code} ${stderr}`))));
  });
}

test('a spoken sentence played into the microphone comes out as its words', async () => {
  await ctx.app.login();
  // The built-in engine says what it is once it is ready.
  await shell.waitFor(visible('modalOverlay'), { timeoutMs: 30_000 });
  assert.equal(await shell.evaluate(`document.getElementById('modalTitle').textContent`), 'Speech-to-text engine');
  assert.match(await shell.evaluate(`document.getElementById('modalMsg').textContent`), /PocketSphinx.*modest.*whisper\.cpp/s);
  await shell.evaluate(`document.querySelector('#modalBtns button').click()`);
  await waitUntilReady(shell);
  await choosePatient(shell, 'pat-s', 'Mara Quinn');

  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('recordBtn').textContent === '⬛\\u00a0\\u00a0Stop Recording'`);
  // The built-in engine decodes as the audio comes, and the status line says so.
  await shell.waitFor(`document.getElementById('statusText').textContent === 'Transcribing as you speak'`);
  await shell.screenshot(join(SCREENSHOTS, 'dashboard-transcribing-as-you-speak.png'));
  await play(join(LIBRIVOX, SAID.file), ctx.pulse);
  await new Promise((r) => setTimeout(r, 800)); // the end of the sentence reaches the recorder
  await shell.clickElement('recordBtn');

  await shell.waitFor(`document.getElementById('originalText').value.length > 0`, { timeoutMs: 60_000 });
  const original = await shell.evaluate(`document.getElementById('originalText').value`);
  const medical = await shell.evaluate(`document.getElementById('medicalText').value`);
  await shell.waitFor(`document.getElementById('statusText').textContent === 'Ready'`);
  await shell.screenshot(join(SCREENSHOTS, 'dashboard-built-in-engine.png'));
  const heard = new Set(original.toLowerCase().match(/[a-z']+/g));
  const telling = SAID.words.split(' ').filter((w) => w.length >= 4);
  const found = telling.filter((w) => heard.has(w));
  assert.ok(found.length >= telling.length / 2, `heard ${found.length} of ${telling.length} words: ${original}`);
  assert.match(original, /^\[[^\]\n]+\]\n[^\n]+\n\n$/);
  assert.ok(medical.includes('leisure') || medical.includes('consider'), medical);
});
