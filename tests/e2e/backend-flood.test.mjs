// The built shell with a backend that floods stdout and stderr as fast as the pipes take it: the
// page keeps receiving the backend's events and the window keeps answering commands meanwhile,
// and nothing the backend wrote on stdout is lost.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchShell, makeShellSandbox } from '../support/shell-driver.mjs';

const floodingBackend = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'flooding-backend.js');
const BYTES_PER_STREAM = 64 * 1024 * 1024;

let sandbox;
let shell;

before(async () => {
  sandbox = makeShellSandbox();
  const program = join(sandbox.binDir, 'python_backend');
  copyFileSync(floodingBackend, program);
  chmodSync(program, 0o755);
  shell = await launchShell({
    binary: sandbox.binary,
    dataHome: sandbox.dataHome,
    env: { ORVANE_FLOOD_BYTES: String(BYTES_PER_STREAM), BROWSER: 'true' },
  });
  await shell.waitForLoad();
  await shell.evaluate(`(async () => {
    window.__flood = { lines: 0, progress: 0, done: null, ended: null };
    await orvaneBridge.listen('python-message', (e) => {
      const p = e.payload;
      if (p.type === 'flood') __flood.lines++;
      else if (p.type === 'progress') __flood.progress++;
      else if (p.type === 'flood_done') __flood.done = p;
    });
    await orvaneBridge.listen('python-terminated', (e) => { __flood.ended = e.payload; });
    return true;
  })()`);
});

after(async () => {
  await shell?.quit();
  sandbox?.remove();
});

test('while the backend floods both streams, events keep arriving and the window answers commands', async () => {
  assert.equal(await shell.evaluate(`orvaneBridge.invoke('start_backend')`), null);
  await shell.waitFor('window.__flood.lines > 0', { timeoutMs: 30_000 });

  // Commands the window carries out itself, one after another while the flood runs; between two
  // answers the page has received more of the backend's lines.
  const answersDuringFlood = [];
  for (let round = 0; round < 5; round++) {
    const before = await shell.evaluate('window.__flood');
    if (before.done) break;
    const answer = await shell.evaluate(`orvaneBridge.invoke('set_model', { model: 'base' })`);
    assert.equal(answer, null);
    await shell.waitFor(`window.__flood.lines > ${before.lines} || window.__flood.done !== null`, { timeoutMs: 30_000 });
    answersDuringFlood.push(before.lines);
  }
  assert.ok(answersDuringFlood.length > 0, 'the flood ended before any command was answered; make it longer');

  const ended = await shell.waitFor('window.__flood.ended', { timeoutMs: 180_000 });
  assert.equal(ended.code, 0);
  const flood = await shell.evaluate('window.__flood');
  assert.ok(flood.done, 'the last stdout line arrived');
  assert.equal(flood.lines, flood.done.lines, 'every stdout line became an event');
  assert.ok(flood.progress > 0, 'the progress bars on stderr became progress events');
  // The window still answers after the flood.
  assert.equal(await shell.evaluate(`orvaneBridge.invoke('set_model', { model: 'base' })`), null);
});
