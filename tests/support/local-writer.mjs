// Starts the local report writer (services/local-writer/server.mjs) on a free loopback port for
// tests, benchmarks and the end-to-end suite, and waits until it answers GET /v1/models.
// The test model is the smallest that follows instructions: SmolLM2 135M, fetched and converted
// into ~/.cache/orvane/models once, reused afterwards.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { answersOk, freePort } from './detached-server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const TEST_WRITER_MODEL = 'HuggingFaceTB/SmolLM2-135M-Instruct';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * env: extra settings (LOCAL_WRITER_*) → { url, stop(), pid, output() }; output() is everything the
 * writer has written so far (it logs each request's end, a cancellation among them).
 */
export async function startLocalWriter({ env = {}, timeoutMs = 600_000 } = {}) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const child = spawn(process.execPath, [path.join(root, 'services/local-writer/server.mjs')], {
    cwd: root,
    env: { ...process.env, LOCAL_WRITER_MODEL: TEST_WRITER_MODEL, LOCAL_WRITER_THREADS: '2', ...env, LOCAL_WRITER_PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const keep = (chunk) => { output = (output + chunk).slice(-64_000); };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  let exited = null;
  child.on('exit', (code, signal) => { exited = { code, signal }; });
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);
  const stop = async () => {
    process.removeListener('exit', killOnExit);
    if (exited) return;
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const t = setTimeout(() => child.kill('SIGKILL'), 5000);
    await gone;
    clearTimeout(t);
  };
  // The first run downloads and converts the model, hence the long limit.
  const deadline = Date.now() + timeoutMs;
  while (!(await answersOk(`${url}/v1/models`))) {
    if (exited) throw new Error(`the local writer exited early (${JSON.stringify(exited)}):\n${output}`);
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`the local writer did not answer in time:\n${output}`);
    }
    await sleep(250);
  }
  return { url, stop, pid: child.pid, output: () => output };
}

/** Posts a chat request; → the fetch Response. */
export const postChat = (url, body, init = {}) => fetch(`${url}/v1/chat/completions`, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), ...init,
});

/** Reads a server-sent-events body into its `data:` payloads (JSON parsed, '[DONE]' kept). */
export async function readEvents(res) {
  const text = await res.text();
  return text.split('\n\n').filter((e) => e.startsWith('data: ')).map((e) => {
    const data = e.slice(6);
    return data === '[DONE]' ? data : JSON.parse(data);
  });
}
