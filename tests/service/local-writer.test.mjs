// The local report writer with a real (small) model: OpenAI's answer and stream formats, usage,
// one generation at a time (busy 503, a cancelled stream freeing the model), its limits, and a
// damaged model file reported at start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, open, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { pollUntil } from '../support/process-output.mjs';
import { postChat, readEvents, startLocalWriter, TEST_WRITER_MODEL } from '../support/local-writer.mjs';
import { readScript } from '../support/consultations.mjs';
import { DEMO_REPORT_FORMATS } from '../../scripts/lib/demo-report-formats.mjs';
import { buildChatRequestBody, buildReportGenerationPayload } from '../../src/features/reports/report-payload.js';

const root = path.resolve(import.meta.dirname, '../..');
const ask = (content, extra = {}) => ({ model: 'gpt-5-mini', messages: [{ role: 'system', content: 'Answer briefly.' }, { role: 'user', content }], ...extra });
// Long enough (half a minute or more) to be still writing when the test acts on it.
const LONG = ask('Count from 1 to 1000, one number per line.', { max_tokens: 3000 });
const cancellations = () => (writer.output().match(/cancelled by the client/g) || []).length;
// A cancellation is logged as soon as the generation has stopped.
async function waitForCancellation(count) {
  const seen = await pollUntil(cancellations, { done: (n) => n > count, timeoutMs: 15_000 });
  assert.ok(seen > count, `no cancellation logged:\n${writer.output()}`);
}

let writer; // queue limit 0: a second request while one runs is refused
let strict; // small limits
let dir;

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), 'local-writer-'));
  writer = await startLocalWriter({ env: { LOCAL_WRITER_QUEUE_LIMIT: '0' } });
  strict = await startLocalWriter({ env: { LOCAL_WRITER_TIMEOUT_MS: '800', LOCAL_WRITER_CONTEXT_SIZE: '1024', LOCAL_WRITER_BODY_LIMIT_BYTES: '16384', LOCAL_WRITER_MAX_TOKENS: '6' } });
});
after(async () => {
  await writer?.stop();
  await strict?.stop();
  await rm(dir, { recursive: true, force: true });
});

test('GET /v1/models names the loaded model', async () => {
  const res = await fetch(`${writer.url}/v1/models`);
  assert.equal(res.status, 200);
  const body = await res.json();
  assert.equal(body.object, 'list');
  assert.deepEqual(body.data.map((m) => [m.id, m.object]), [[TEST_WRITER_MODEL, 'model']]);
});

test('a request as the page sends it gets an OpenAI completion with its usage', async () => {
  const res = await postChat(writer.url, ask('Name one fruit.'));
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^application\/json/);
  const body = await res.json();
  assert.equal(body.object, 'chat.completion');
  assert.match(body.id, /^chatcmpl-/);
  assert.equal(body.model, TEST_WRITER_MODEL);
  assert.equal(body.choices.length, 1);
  assert.equal(body.choices[0].message.role, 'assistant');
  assert.ok(body.choices[0].message.content.trim().length > 0);
  assert.equal(body.choices[0].finish_reason, 'stop');
  const u = body.usage;
  assert.ok(u.prompt_tokens > 10 && u.completion_tokens > 0, JSON.stringify(u));
  assert.equal(u.total_tokens, u.prompt_tokens + u.completion_tokens);
});

test('streaming: OpenAI chunks, the finish chunk, a final usage chunk, then [DONE]', async () => {
  for (const [name, includeUsage] of [['with usage', true], ['without usage', false]]) {
    const extra = { stream: true, max_tokens: 12, ...(includeUsage ? { stream_options: { include_usage: true } } : {}) };
    const res = await postChat(writer.url, ask('Say hello.', extra));
    assert.equal(res.status, 200, name);
    assert.match(res.headers.get('content-type'), /^text\/event-stream/, name);
    const events = await readEvents(res);
    assert.equal(events.at(-1), '[DONE]', name);
    const chunks = events.slice(0, -1);
    const ids = new Set(chunks.map((c) => c.id));
    assert.equal(ids.size, 1, name);
    assert.ok(chunks.every((c) => c.object === 'chat.completion.chunk' && c.model === TEST_WRITER_MODEL), name);
    assert.deepEqual(chunks[0].choices[0].delta, { role: 'assistant', content: '' }, name);
    const usageChunk = includeUsage ? chunks.pop() : null;
    const finish = chunks.pop();
    assert.deepEqual(finish.choices[0].delta, {}, name);
    assert.equal(finish.choices[0].finish_reason, 'length', name); // max_tokens 12 cuts it
    const text = chunks.slice(1).map((c) => c.choices[0].delta.content).join('');
    assert.ok(text.length > 0 && chunks.slice(1).every((c) => c.choices[0].finish_reason === null), name);
    if (includeUsage) {
      assert.deepEqual(usageChunk.choices, [], name);
      assert.equal(usageChunk.usage.completion_tokens, 12, name);
      assert.equal(usageChunk.usage.total_tokens, usageChunk.usage.prompt_tokens + 12, name);
      assert.ok([finish, ...chunks].every((c) => c.usage === null), name);
    } else {
      assert.ok(chunks.every((c) => !('usage' in c)), name);
    }
  }
});

// Reads a stream until its first words arrive; → { reader, controller }.
async function startLongStream(url) {
  const controller = new AbortController();
  const res = await postChat(url, { ...LONG, stream: true }, { signal: controller.signal });
  assert.equal(res.status, 200);
  const reader = res.body.getReader();
  let seen = '';
  while (!seen.includes('"content":"1')) {
    const { value, done } = await reader.read();
    assert.ok(!done, `the stream ended early: ${seen}`);
    seen += Buffer.from(value).toString();
  }
  return { reader, controller };
}

test('while one generation runs another request is answered 503 with Retry-After', async () => {
  const count = cancellations();
  const first = await startLongStream(writer.url);
  const res = await postChat(writer.url, ask('Hi.'));
  assert.equal(res.status, 503);
  assert.ok(Number(res.headers.get('retry-after')) > 0);
  assert.equal((await res.json()).error.type, 'server_busy');
  first.controller.abort();
  await waitForCancellation(count);
});

test('a client leaving mid-stream stops its generation and frees the model for the next', async () => {
  const count = cancellations();
  const first = await startLongStream(writer.url);
  first.controller.abort();
  await waitForCancellation(count);
  // The queue holds no one waiting: had the cancelled one kept the model, this would be 503.
  const res = await postChat(writer.url, ask('Name one colour.', { max_tokens: 8 }));
  assert.equal(res.status, 200);
  assert.ok((await res.json()).choices[0].message.content.length > 0);
});

test('requests the writer refuses, with OpenAI-shaped errors', async () => {
  const cases = [
    ['a body over the size limit', () => postChat(strict.url, ask('x'.repeat(20000))), 413, 'invalid_request_error'],
    ['a body that is not JSON', () => fetch(`${strict.url}/v1/chat/completions`, { method: 'POST', body: '{nope' }), 400, 'invalid_request_error'],
    ['no messages', () => postChat(strict.url, { model: 'm' }), 400, 'invalid_request_error'],
    ['no user message', () => postChat(strict.url, { messages: [{ role: 'system', content: 'x' }] }), 400, 'invalid_request_error'],
    ['messages longer than the context', () => postChat(strict.url, ask('word '.repeat(1500))), 400, 'invalid_request_error'],
    ['a generation over the time limit', () => postChat(strict.url, LONG), 504, 'timeout'],
    ['another path', () => fetch(`${strict.url}/v1/embeddings`, { method: 'POST', body: '{}' }), 404, 'invalid_request_error'],
    ['GET on the chat path', () => fetch(`${strict.url}/v1/chat/completions`), 405, 'invalid_request_error'],
  ];
  for (const [name, send, status, type] of cases) {
    const res = await send();
    assert.equal(res.status, status, name);
    const body = await res.json();
    assert.equal(body.error.type, type, name);
    assert.ok(body.error.message.length > 0, name);
  }
  // After the time limit the model serves the next request.
  const res = await postChat(strict.url, ask('Hi.', { max_tokens: 2 }));
  assert.equal(res.status, 200);
});

// The page's request for a visit: the format, the context, both transcript panes.
function pageRequest(n, { original } = {}) {
  const transcript = readScript(n).turns.map((t) => `${t.speaker === 'clinician' ? 'Clinician' : 'Patient'}: ${t.text}`).join('\n');
  const p = buildReportGenerationPayload(DEMO_REPORT_FORMATS[0], { medical: transcript, original: original ?? transcript },
    { patient: 'Test Patient', provider: 'Dr Test', clinicName: 'Test Clinic', dateOnly: '2026-01-04' });
  return { transcript, body: buildChatRequestBody('gpt-5-mini', p.systemMessage, p.userMessage) };
}

test('the page\'s requests: a second Save reads only what differs, two alike panes are read once, a copied prompt ends the note', async () => {
  const first = pageRequest(1);
  const a = await (await postChat(writer.url, first.body)).json();
  const b = await (await postChat(writer.url, first.body)).json();
  // The same system message and template again: only the rest is read anew.
  assert.equal(a.usage.prompt_tokens, b.usage.prompt_tokens);
  assert.ok(b.usage.prompt_tokens_details.cached_tokens > 0.9 * b.usage.prompt_tokens, JSON.stringify(b.usage));
  const other = pageRequest(2);
  const c = await (await postChat(writer.url, other.body)).json();
  const template = DEMO_REPORT_FORMATS[0].formatTemplateText.length / 4; // about 4 characters a token
  assert.ok(c.usage.prompt_tokens_details.cached_tokens > template, JSON.stringify(c.usage));
  assert.ok(c.usage.prompt_tokens_details.cached_tokens < c.usage.prompt_tokens / 2, JSON.stringify(c.usage));

  // Panes that differ are both read; alike ones once.
  const differing = await (await postChat(writer.url, pageRequest(1, { original: first.transcript.toLowerCase() }).body)).json();
  assert.ok(differing.usage.prompt_tokens > a.usage.prompt_tokens * 1.3, `${differing.usage.prompt_tokens} vs ${a.usage.prompt_tokens}`);

  // This small model copies the prompt back after the headings: the note ends before the copy.
  for (const [name, body, transcript] of [['visit 1', a, first.transcript], ['visit 2', c, other.transcript]]) {
    const lines = transcript.split('\n');
    const note = body.choices[0].message.content;
    const copied = lines.some((l, i) => i + 1 < lines.length && note.includes(`${l}\n${lines[i + 1]}`));
    assert.equal(copied, false, `${name}: ${note}`);
    assert.ok(note.trim(), `${name}: the headings it wrote are kept`);
    assert.equal(body.choices[0].finish_reason, 'stop', name);
  }
});

test('with a token predictor (input lookup, a draft model) the writer answers as without one', async () => {
  const request = ask('List the days of the week, one per line.', { max_tokens: 40 });
  const plain = (await (await postChat(writer.url, request)).json()).choices[0].message.content;
  for (const predictor of ['input-lookup', 'draft']) {
    const other = await startLocalWriter({ env: { LOCAL_WRITER_TOKEN_PREDICTOR: predictor } });
    try {
      const body = await (await postChat(other.url, request)).json();
      assert.equal(body.choices[0].message.content.split('\n')[0], plain.split('\n')[0], predictor);
      assert.match(other.output(), new RegExp(`token prediction: ${predictor}`));
    } finally {
      await other.stop();
    }
  }
});

test('a request without a length limit gets the writer\'s own', async () => {
  const body = await (await postChat(strict.url, ask('Tell me about the history of medicine.'))).json();
  assert.equal(body.usage.completion_tokens, 6);
  assert.equal(body.choices[0].finish_reason, 'length');
});

const runServer = (env) => promisify(execFile)(process.execPath, [path.join(root, 'services/local-writer/server.mjs')], {
  cwd: root, env: { ...process.env, LOCAL_WRITER_PORT: '0', ...env }, timeout: 60_000,
}).then(() => ({ code: 0, stderr: '' }), (err) => ({ code: err.code, stderr: err.stderr }));

test('a model file that cannot be used, or a bad setting, stops the writer at start with a clear message', async () => {
  const notGguf = path.join(dir, 'notes.gguf');
  await writeFile(notGguf, 'just some text\n');
  const garbled = path.join(dir, 'garbled.gguf');
  await writeFile(garbled, Buffer.concat([Buffer.from('GGUF'), Buffer.alloc(4096, 0xa7)]));
  // A real model cut short, as an interrupted copy leaves it.
  const { stdout } = await promisify(execFile)('bash', ['-c', 'ls ~/.cache/orvane/models/HuggingFaceTB/SmolLM2-135M-Instruct/model-q8_0.gguf']);
  const truncated = path.join(dir, 'truncated.gguf');
  const whole = await open(stdout.trim());
  const { buffer } = await whole.read(Buffer.alloc(40_000_000), 0, 40_000_000, 0);
  await whole.close();
  await writeFile(truncated, buffer);
  const cases = [
    ['no such file', { LOCAL_WRITER_MODEL_PATH: path.join(dir, 'missing.gguf') }, 1, /the model file .*missing\.gguf cannot be read \(ENOENT\)/],
    ['not a GGUF file', { LOCAL_WRITER_MODEL_PATH: notGguf }, 1, /notes\.gguf is not a GGUF model file/],
    ['a garbled GGUF file', { LOCAL_WRITER_MODEL_PATH: garbled }, 1, /the model file .*garbled\.gguf could not be loaded/],
    ['a truncated model', { LOCAL_WRITER_MODEL_PATH: truncated }, 1, /the model file .*truncated\.gguf could not be loaded/],
    ['a bad model reference', { LOCAL_WRITER_MODEL: '../etc/passwd' }, 1, /LOCAL_WRITER_MODEL must be/],
    ['a non-loopback address without consent', { LOCAL_WRITER_HOST: '0.0.0.0' }, 2, /LOCAL_WRITER_ALLOW_REMOTE=1/],
    ['a malformed number', { LOCAL_WRITER_THREADS: 'many' }, 2, /LOCAL_WRITER_THREADS must be a whole number/],
    ['an unknown token predictor', { LOCAL_WRITER_TOKEN_PREDICTOR: 'magic' }, 2, /LOCAL_WRITER_TOKEN_PREDICTOR must be one of none, input-lookup, draft/],
    ['an unknown conversion type', { LOCAL_WRITER_QUANTIZATION: 'q2_k' }, 2, /LOCAL_WRITER_QUANTIZATION must be one of q8_0, q4_0/],
    ['an unknown way with prompt copies', { LOCAL_WRITER_PROMPT_COPIES: 'hide' }, 2, /LOCAL_WRITER_PROMPT_COPIES must be one of drop, keep/],
    ['an 8-bit cache without flash attention', { LOCAL_WRITER_FLASH_ATTENTION: '0', LOCAL_WRITER_KV_CACHE_TYPE: 'q8_0' }, 2, /needs LOCAL_WRITER_FLASH_ATTENTION=1/],
    ['a repeat penalty out of range', { LOCAL_WRITER_REPEAT_PENALTY: '0.5' }, 2, /LOCAL_WRITER_REPEAT_PENALTY must be a number from 1 to 2/],
  ];
  for (const [name, env, code, message] of cases) {
    const got = await runServer(env);
    assert.equal(got.code, code, `${name}: ${got.stderr}`);
    assert.match(got.stderr, message, name);
  }
});
