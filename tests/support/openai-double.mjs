// A loopback stand-in for the OpenAI chat-completions service: POST /v1/chat/completions with
// Bearer authorisation, CORS preflight answered as the real service does, every request recorded.
//
//   const ai = await startOpenAiDouble();
//   ai.url                      base address for OPENAI_BASE_URL
//   ai.next(answer)             the answer to the next request (then the default again)
//   ai.setDefault(answer)       the answer when none is queued
//   ai.requests                 [{ atMs, headers, body (parsed), raw, closedEarly, streamedText }] —
//                               closedEarly: the caller closed the connection before the answer was
//                               complete; streamedText: what a streamed answer sent
//   ai.responses                [{ atMs }] when each answer was sent
//   await ai.close()
//
// An answer: { status = 200, json | text, headers, gate } or { hang: true } (headers never sent);
// with gate (a promise) the answer waits for it.
// success({ content, usage, model }) builds a real-looking completion; streamed({ … }) a streamed
// one (server-sent events in OpenAI's chunk format, below).
import { startHttpServer } from '../page/support/harness.mjs';

export function success({ content = 'SUBJECTIVE\nHeadache for three days.', usage, model = 'gpt-5-mini-2025-08-07' } = {}) {
  const body = {
    id: 'chatcmpl-test', object: 'chat.completion', created: Math.floor(Date.now() / 1000), model,
    choices: [{ index: 0, message: { role: 'assistant', content, refusal: null }, finish_reason: 'stop' }],
  };
  if (usage !== undefined) body.usage = usage;
  return { status: 200, json: body };
}

/**
 * A streamed completion: `pieces` of content, one chunk each, then the chunk with `finish`
 * (null: none), the usage chunk when the request asked for it (stream_options.include_usage) and
 * `data: [DONE]` (done false: left out). holdAfter: { pieces: n, gate } waits for the promise after
 * n pieces; malformedAfter n: a chunk that is not JSON follows the n-th piece; dropAfter n: the
 * connection is cut after n pieces.
 */
export function streamed({ pieces = ['SUBJECTIVE\n', 'Headache.'], usage, model = 'gpt-5-mini-2025-08-07', finish = 'stop', done = true, holdAfter, malformedAfter, dropAfter } = {}) {
  return { status: 200, stream: { pieces, usage, model, finish, done, holdAfter, malformedAfter, dropAfter } };
}

export const errorAnswer = (status, message, type, code = null) => ({
  status, json: { error: { message, type, param: null, code } },
});

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  'Access-Control-Allow-Headers': 'authorization, content-type, openai-organization, openai-project, x-stainless-os',
  'Access-Control-Max-Age': '86400',
};

export async function startOpenAiDouble() {
  const queue = [];
  let fallback = success({ usage: { prompt_tokens: 100, completion_tokens: 50, total_tokens: 150 } });
  const requests = [];
  const hanging = new Set();
  const server = await startHttpServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'OPTIONS') {
      res.writeHead(200, CORS);
      res.end();
      return;
    }
    if (req.method !== 'POST' || url.pathname !== '/v1/chat/completions') {
      res.writeHead(404, { ...CORS, 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: { message: `Invalid URL (${req.method} ${url.pathname})`, type: 'invalid_request_error', param: null, code: null } }));
      return;
    }
    const atMs = Date.now();
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try { body = JSON.parse(raw); } catch { /* recorded as it came */ }
      const record = { atMs, headers: req.headers, body, raw, closedEarly: false, streamedText: '' };
      requests.push(record);
      res.on('close', () => { if (!res.writableFinished) record.closedEarly = true; });
      const answer = queue.length ? queue.shift() : fallback;
      if (!/^Bearer \S+$/.test(req.headers.authorization || '')) {
        send(res, errorAnswer(401, "You didn't provide an API key.", 'invalid_request_error'));
        return;
      }
      if (answer.hang) {
        hanging.add(res);
        return;
      }
      if (answer.stream) sendStream(res, answer.stream, record);
      else if (answer.gate) answer.gate.then(() => send(res, answer));
      else send(res, answer);
    });
  });
  const responses = [];
  const send = (res, a) => {
    responses.push({ atMs: Date.now() });
    const isJson = a.json !== undefined;
    res.writeHead(a.status ?? 200, { ...CORS, 'Content-Type': isJson ? 'application/json' : 'text/plain', ...(a.headers || {}) });
    res.end(isJson ? JSON.stringify(a.json) : (a.text ?? ''));
  };
  // Each event on its own, a moment apart, as a generating server sends them.
  const sendStream = async (res, st, record) => {
    const request = record.body;
    responses.push({ atMs: Date.now() });
    res.writeHead(200, { ...CORS, 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
    const withUsage = !!(request && request.stream_options && request.stream_options.include_usage);
    const base = { id: 'chatcmpl-stream', object: 'chat.completion.chunk', created: Math.floor(Date.now() / 1000), model: st.model, system_fingerprint: null };
    const chunk = (choices, extra = {}) => `data: ${JSON.stringify({ ...base, choices, ...(withUsage ? { usage: null } : {}), ...extra })}\n\n`;
    const put = async (text) => {
      if (res.destroyed) return false;
      record.streamedText += text;
      res.write(text);
      await new Promise((r) => setTimeout(r, 5));
      return !res.destroyed;
    };
    if (!await put(chunk([{ index: 0, delta: { role: 'assistant', content: '', refusal: null }, logprobs: null, finish_reason: null }]))) return;
    for (const [i, piece] of st.pieces.entries()) {
      if (!await put(chunk([{ index: 0, delta: { content: piece }, logprobs: null, finish_reason: null }]))) return;
      const n = i + 1;
      if (st.holdAfter && st.holdAfter.pieces === n) await st.holdAfter.gate;
      if (st.malformedAfter === n && !await put('data: {"id":"chatcmpl-stream","choices":[{"delta":{"content":"br\n\n')) return;
      if (st.dropAfter === n) {
        res.socket.destroy();
        return;
      }
    }
    if (st.finish && !await put(chunk([{ index: 0, delta: {}, logprobs: null, finish_reason: st.finish }]))) return;
    if (withUsage && st.usage && !await put(`data: ${JSON.stringify({ ...base, choices: [], usage: st.usage })}\n\n`)) return;
    if (st.done) await put('data: [DONE]\n\n');
    res.end();
  };
  return {
    url: server.url,
    port: server.port,
    requests,
    responses,
    next(answer) { queue.push(answer); },
    setDefault(answer) { fallback = answer; },
    clear() { requests.length = 0; queue.length = 0; },
    close: server.close,
  };
}
