// The built shell with the scripted speech backend beside it, driven from inside its page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import { launchShell, makeShellSandbox } from '../support/shell-driver.mjs';
import { placeScriptedBackend } from '../scripted_backend/install.mjs';

const BAR = 'Transcribing:  45%|####      | 4/9 [00:01<00:01,  3.1it/s]\r';
const scenario = {
  echoStdin: true,
  onStart: [
    { stdout: { type: 'backend_ready' } },
    { stdout: { type: 'status', text: 'one', fg: 'green' } },
    { stdoutRaw: 'this line is no JSON\n' },
    { stdoutRaw: '   \r\n' },
    { stdoutRaw: '42\n' },
    { stdoutRaw: '{"type":"status",' },
    { sleep: 30 },
    { stdoutRaw: '"text":"two","fg":"green"}\n' },
  ],
  on: {
    refresh_devices: [[{ stderr: BAR }, { stderr: BAR }, { stderr: 'no bar here\n' }, { stdout: { type: 'status', text: 'after bars' } }]],
    toggle_recording: [[{ exit: 3, stderr: '  word\n' }]],
    '*': [[]],
  },
  onStdinEnd: [{ exit: 0 }],
};

let sandbox;
let shell;
let otherOrigin;

// Children of the shell that run the backend program.
function backendProcesses(shellPid) {
  const out = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (ppid === shellPid && state !== 'Z' && cmd.includes('python_backend')) out.push(Number(pid));
    } catch { /* gone meanwhile */ }
  }
  return out;
}

const messages = () => shell.evaluate('window.__events');
async function waitForEvent(predicateSource, label) {
  return shell.waitFor(`window.__events.find(${predicateSource})`, { timeoutMs: 20_000 }).catch((e) => {
    throw new Error(`${label}: ${e.message}`);
  });
}

before(async () => {
  sandbox = makeShellSandbox();
  const placed = await placeScriptedBackend(sandbox.binDir, { scenario, outputDir: `${sandbox.dir}/recordings` });
  otherOrigin = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><p>another origin</p>');
  });
  await new Promise((r) => otherOrigin.listen(0, '127.0.0.1', r));
  shell = await launchShell({ binary: sandbox.binary, dataHome: sandbox.dataHome, env: { ...placed.env, BROWSER: 'true' } });
  await shell.waitForLoad();
  await shell.evaluate(`(async () => {
    window.__events = [];
    await orvaneBridge.listen('python-message', (e) => __events.push({ kind: 'message', payload: e.payload }));
    await orvaneBridge.listen('python-terminated', (e) => __events.push({ kind: 'terminated', payload: e.payload }));
    return true;
  })()`);
});

after(async () => {
  for (const pid of shell ? backendProcesses(shell.process.pid) : []) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  await shell?.quit();
  otherOrigin?.closeAllConnections();
  otherOrigin?.close();
  sandbox?.remove();
});

test('a relay command before start_backend resolves null and reports "Backend Not Ready"', async () => {
  const result = await shell.evaluate(`orvaneBridge.invoke('toggle_recording', {})`);
  assert.equal(result, null);
  const event = await waitForEvent(`(e) => e.payload && e.payload.title === 'Backend Not Ready'`, 'not-ready event');
  assert.deepEqual(event.payload, {
    type: 'error',
    title: 'Backend Not Ready',
    message: 'Python backend process is not running (child handle is None).',
  });
});

test('start_backend twice starts one process whose stdout lines arrive in order', async () => {
  const results = await shell.evaluate(`(async () => [await orvaneBridge.invoke('start_backend'), await orvaneBridge.invoke('start_backend', {})])()`);
  assert.deepEqual(results, [null, null]);
  await waitForEvent(`(e) => e.payload && e.payload.text === 'two'`, 'second status line');
  assert.equal(backendProcesses(shell.process.pid).length, 1);

  const forwarded = (await messages()).filter((e) => e.kind === 'message' && (typeof e.payload !== 'object' || e.payload.type !== 'info'));
  const sequence = forwarded.map((e) => (typeof e.payload === 'object' ? e.payload.type + ':' + (e.payload.text ?? '') : e.payload));
  assert.deepEqual(sequence.slice(-4), ['backend_ready:', 'status:one', 42, 'status:two']);
  await shell.waitForStderr(/\[python stdout\] this line is no JSON\n/);
  // Passed on unchanged, down to the order of the keys.
  const second = forwarded.find((e) => e.payload && e.payload.text === 'two');
  assert.deepEqual(Object.keys(second.payload), ['type', 'text', 'fg']);
});

test('relay commands write their exact lines to the backend', async () => {
  await shell.evaluate(`orvaneBridge.invoke('set_language', { code: 'de', name: 'Deutsch "Ü" \\\\ tab\\t' })`);
  const echoed = await waitForEvent(`(e) => e.payload && e.payload.title === 'received' && e.payload.message.includes('set_language')`, 'echo');
  assert.equal(echoed.payload.message, '{"action":"set_language","code":"de","name":"Deutsch \\"Ü\\" \\\\ tab\\t"}');
});

test('a progress bar on stderr becomes one progress event, not one per redraw', async () => {
  await shell.evaluate(`orvaneBridge.invoke('refresh_devices')`);
  await waitForEvent(`(e) => e.payload && e.payload.text === 'after bars'`, 'status after the bars');
  const progress = (await messages()).filter((e) => e.payload && e.payload.source === 'stderr_tqdm');
  assert.deepEqual(progress.map((e) => e.payload), [
    { type: 'progress', mode: 'percent', value: 45, source: 'stderr_tqdm', text: 'Transcribing… 45%', fg: 'orange' },
  ]);
  assert.deepEqual(Object.keys(progress[0].payload), ['type', 'mode', 'value', 'source', 'text', 'fg']);
  await shell.waitForStderr(/\[python stderr\] Transcribing:  45%/);
});

test('the backend ending with code 3 and one word on stderr is reported, and a new one can start', async () => {
  await shell.evaluate(`orvaneBridge.invoke('toggle_recording')`);
  const ended = await waitForEvent(`(e) => e.kind === 'terminated'`, 'terminated event');
  assert.equal(ended.payload.code, 3);
  // The tail holds everything the backend wrote on stderr, trimmed: the bars and the last word.
  assert.match(ended.payload.stderr, /word$/);
  await shell.waitForStderr(/\[python\] process terminated: /);

  await shell.evaluate(`window.__events.length = 0; orvaneBridge.invoke('set_model', { model: 'small' })`);
  await waitForEvent(`(e) => e.payload && e.payload.title === 'Backend Not Ready'`, 'not ready after the end');

  await shell.evaluate(`orvaneBridge.invoke('start_backend')`);
  await waitForEvent(`(e) => e.payload && e.payload.type === 'backend_ready'`, 'second backend ready');
  assert.equal(backendProcesses(shell.process.pid).length, 1);

  // The new process has a stderr tail of its own: only the word.
  await shell.evaluate(`window.__events.length = 0; orvaneBridge.invoke('toggle_recording')`);
  const second = await waitForEvent(`(e) => e.kind === 'terminated'`, 'second terminated event');
  assert.deepEqual(second.payload, { code: 3, stderr: 'word' });
});

test('the bridge refuses names outside the table and missing arguments', async () => {
  const refusals = await shell.evaluate(`(async () => {
    const out = {};
    for (const [name, args] of [['delete_everything', {}], ['existing_paths', {}], ['existing_paths', { paths: 'x' }], ['Start_Backend', {}]]) {
      try { out[name + JSON.stringify(args)] = { resolved: await orvaneBridge.invoke(name, args) }; }
      catch (e) { out[name + JSON.stringify(args)] = { rejected: String(e) }; }
    }
    return out;
  })()`);
  for (const [call, outcome] of Object.entries(refusals)) assert.ok(outcome.rejected, `${call} was not refused`);
  assert.match(refusals['delete_everything{}'].rejected, /delete_everything/);
  assert.match(refusals['existing_paths{}'].rejected, /paths/);
  assert.match(refusals['existing_paths{}'].rejected, /existing_paths/);
});

test('huge and malformed arguments are refused or fail cleanly, and the shell goes on', async () => {
  const outcomes = await shell.evaluate(`(async () => {
    const settle = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: String(e) }));
    return {
      huge: await settle(orvaneBridge.invoke('existing_paths', { paths: ['x'.repeat(70 * 1024 * 1024)] })),
      longPath: await settle(orvaneBridge.invoke('read_file_base64', { path: '/' + 'a'.repeat(1024 * 1024) })),
      wrongType: await settle(orvaneBridge.invoke('set_model', { model: { nested: [1, 2] } })),
      notAnObject: await settle(orvaneBridge.invoke('log_to_terminal', 'text')),
      after: await settle(orvaneBridge.invoke('existing_paths', { paths: [] })),
    };
  })()`, { timeoutMs: 60_000 });
  assert.match(outcomes.huge.rejected, /too large/);
  assert.match(outcomes.longPath.rejected, /^Failed to read file: /);
  assert.match(outcomes.wrongType.rejected, /model/);
  assert.match(outcomes.notAnObject.rejected, /log_to_terminal/);
  assert.deepEqual(outcomes.after, { resolved: [] });
});

test('file and diagnostic commands answer through the bridge', async () => {
  const exe = sandbox.binary;
  const result = await shell.evaluate(`(async () => ({
    paths: await orvaneBridge.invoke('existing_paths', { paths: [${JSON.stringify(exe)}, '  ', '/no/such/file'] }),
    logged: await orvaneBridge.invoke('log_to_terminal', { label: 'Prompt', text: 'line one' }),
    readError: await orvaneBridge.invoke('read_file_base64', { path: '/no/such/file' }).catch((e) => 'rejected: ' + e),
  }))()`);
  assert.deepEqual(result.paths, [exe]);
  assert.equal(result.logged, null);
  assert.match(result.readError, /^rejected: Failed to read file: /);
  await shell.waitForStderr('\n========== Prompt ==========\nline one\n\n');
});

test('no other origin reaches the bridge', async () => {
  const other = `http://127.0.0.1:${otherOrigin.address().port}/`;
  const frames = await shell.evaluate(`(async () => {
    const load = (src) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.src = src;
      addEventListener('message', (e) => resolve(e.data), { once: true });
      f.onload = () => setTimeout(() => resolve('loaded without answering'), 500);
      document.body.appendChild(f);
      setTimeout(() => resolve('never loaded'), 3000);
    });
    return {
      opaque: await load('data:text/html,<script>parent.postMessage(typeof window.orvaneBridge + "/" + typeof window.qt, "*")</script>'),
      remote: await load(${JSON.stringify(other)}),
    };
  })()`);
  assert.equal(frames.opaque, 'undefined/undefined');
  assert.notEqual(frames.remote, 'object/object');

  // The main frame refuses to leave the app's origin, whether the page or a debugger asks.
  await shell.evaluate(`location.href = ${JSON.stringify(other)}; true`);
  await shell.send('Page.navigate', { url: other });
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(await shell.evaluate(`({ origin: location.origin, bridge: typeof window.orvaneBridge })`), {
    origin: 'orvane://app',
    bridge: 'object',
  });
});
