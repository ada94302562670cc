// The speech backend installed on first use, in the built shell: nothing sits beside the
// executable, the page's settings name a bundle served on loopback, and after login the shell
// downloads it, checks its digest, unpacks it under the application data folder and starts the
// installed copy. Once the copy is in place, installing again fetches nothing. After removing
// it, the bundle that `make backend-bundle` packs installs the reference backend, which runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, chmodSync, mkdtempSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { scriptedBackendSource } from '../scripted_backend/install.mjs';
import { REFERENCE_BACKEND, startApp, visible } from '../support/app-fixture.mjs';
import { collectOutput } from '../support/process-output.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

const projectId = `demo-e2e-install-${process.pid}`;

let app;
let shell;
let server;
let work;
const requests = [];
let referenceBundle;

// A bundle as a release would ship it: the program in a subfolder with a file of its own.
async function makeBundle() {
  work = mkdtempSync(join(tmpdir(), 'orvane-bundle-'));
  const content = join(work, 'content');
  mkdirSync(join(content, 'speech', 'models'), { recursive: true });
  copyFileSync(scriptedBackendSource, join(content, 'speech', 'python_backend'));
  chmodSync(join(content, 'speech', 'python_backend'), 0o755);
  writeFileSync(join(content, 'speech', 'models', 'README.txt'), 'models are fetched on first use\n');
  const zip = join(work, 'bundle.zip');
  await promisify(execFile)('7z', ['a', '-tzip', '-mm=Deflate', zip, 'speech'], { cwd: content });
  return readFileSync(zip);
}

// The reference backend packed by the script behind `make backend-bundle`, from the build's copy.
async function packReferenceBundle() {
  const output = join(work, 'reference.zip');
  // The bundle carries the diarization models when they are made; made once, then cached.
  await promisify(execFile)('bash', [join(root, 'backend', 'models', 'diarization-models.sh')], { cwd: root, timeout: 600_000 });
  const { stdout } = await promisify(execFile)('bash', [
    join(root, 'scripts', 'backend-bundle.sh'), '--no-build', '--output', output, 'linux',
  ], { cwd: root, timeout: 120_000 });
  const [sha, path] = stdout.trim().split('  ');
  assert.equal(path, output);
  return { body: readFileSync(output), sha };
}

before(async () => {
  const bundle = await makeBundle();
  referenceBundle = await packReferenceBundle();
  const served = { '/releases/backend.zip': bundle, '/releases/reference.zip': referenceBundle.body };
  server = http.createServer((req, res) => {
    requests.push({ url: req.url, userAgent: req.headers['user-agent'] });
    const body = served[req.url];
    if (!body) { res.statusCode = 404; res.end(); return; }
    res.setHeader('Content-Type', 'application/zip');
    res.setHeader('Content-Length', body.length);
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const sha = createHash('sha256').update(bundle).digest('hex').toUpperCase();
  app = await startApp({
    projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', backend: 'none',
    pageSettings: {
      BACKEND_BUNDLE_URL: `http://127.0.0.1:${server.address().port}/releases/backend.zip`,
      BACKEND_BUNDLE_SHA256: sha,
    },
  });
  ({ shell } = app);
  // Every installer report, kept by the page for the test to read.
  await app.keepEvents('backend-install-progress', '__installEvents');
});

after(async () => {
  await app?.close();
  server?.closeAllConnections();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const readyAndRecordable = `document.getElementById('statusText').textContent === 'Ready' && !document.getElementById('recordBtn').disabled`;

test('first login installs the bundle and starts the installed copy', async () => {
  await app.login();
  await shell.waitFor(readyAndRecordable, { timeoutMs: 60_000 });

  assert.equal(requests.length, 1);
  assert.equal(requests[0].userAgent, 'Orvane AI/1.0');

  const installed = join(app.sandbox.appDataDir, 'python_backend', 'python_backend');
  assert.ok(statSync(installed).mode & 0o100, 'the installed copy can be run');
  assert.ok(existsSync(join(app.sandbox.appDataDir, 'python_backend', 'speech', 'models', 'README.txt')));
  assert.equal(existsSync(join(app.sandbox.appDataDir, 'python_backend', 'backend_bundle.tmp.zip')), false);
  assert.equal(existsSync(join(app.sandbox.binDir, 'python_backend')), false, 'nothing beside the shell');

  const events = await shell.evaluate('window.__installEvents');
  const phases = events.map((e) => e.phase);
  assert.equal(phases[0], 'downloading');
  assert.equal(phases.at(-1), 'complete');
  assert.deepEqual(events.at(-1), { phase: 'complete', percent: 100 });
  const lastDownload = events.filter((e) => e.phase === 'downloading').at(-1);
  assert.equal(lastDownload.percent, 85);
  assert.equal(lastDownload.indeterminate, false);
  const lastExtract = events.filter((e) => e.phase === 'extracting').at(-1);
  assert.equal(lastExtract.current, lastExtract.total);
  assert.equal(lastExtract.percent, 100);
  // The bar is gone once the backend reports in.
  assert.equal(await shell.evaluate(visible('progressWrap')), false);
});

test('with the installed copy in place, installing again answers at once and fetches nothing', async () => {
  await shell.evaluate('window.__installEvents = []');
  const answer = await shell.evaluate(`window.orvaneBridge.invoke('ensure_backend_installed', {
    backendBundleUrl: 'http://127.0.0.1:9/unreachable.zip', backendBundleSha256: 'not a digest' })`);
  assert.equal(answer, null);
  assert.equal(requests.length, 1);
  assert.deepEqual(await shell.evaluate('window.__installEvents'), []);
});

test('the bundle of the reference backend installs, and the installed copy answers', async () => {
  assert.equal(await shell.evaluate(`window.orvaneBridge.invoke('remove_downloaded_backend')`), null);
  await shell.evaluate('window.__installEvents = []');
  const url = `http://127.0.0.1:${server.address().port}/releases/reference.zip`;
  const answer = await shell.evaluate(`window.orvaneBridge.invoke('ensure_backend_installed', {
    backendBundleUrl: ${JSON.stringify(url)}, backendBundleSha256: ${JSON.stringify(referenceBundle.sha)} })`);
  assert.equal(answer, null);
  assert.equal(requests.at(-1).url, '/releases/reference.zip');
  assert.deepEqual((await shell.evaluate('window.__installEvents')).at(-1), { phase: 'complete', percent: 100 });

  const folder = join(app.sandbox.appDataDir, 'python_backend');
  const installed = join(folder, 'python_backend');
  assert.ok(statSync(installed).mode & 0o100, 'the installed copy can be run');
  assert.ok(readFileSync(installed).equals(readFileSync(REFERENCE_BACKEND)), 'the installed copy is the built backend');
  assert.ok(existsSync(join(folder, 'README.md')), 'its README comes with it');
  for (const model of ['segmentation.onnx', 'embedding.onnx'])
    assert.ok(existsSync(join(folder, 'models', 'diarization', model)), `the diarization model ${model} comes with it`);
  assert.equal(existsSync(join(folder, 'backend_bundle.tmp.zip')), false);

  // Started as the shell starts it (from its folder, found first on PATH), with no engine and no
  // settings file, it announces itself and ends when its input closes.
  const child = spawn(installed, [], {
    env: {
      ...process.env, PATH: `${folder}:${process.env.PATH}`, XDG_DATA_HOME: app.sandbox.dataHome,
      ORVANE_STT_ENGINE: 'none', ORVANE_BACKEND_CONFIG: join(work, 'no-backend.json'),
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const exited = new Promise((r) => child.once('exit', (code) => r(code)));
  const output = collectOutput(child.stdout, 'the installed backend');
  collectOutput(child.stderr, 'its standard error');
  try {
    const [line] = await output.waitFor(/^.*\n/, { timeoutMs: 20_000 });
    assert.deepEqual(JSON.parse(line), { type: 'backend_ready' });
    child.stdin.end();
    await output.whole({ timeoutMs: 20_000 });
    assert.equal(await exited, 0);
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
});
