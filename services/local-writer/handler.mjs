// The writer's HTTP routes: GET /v1/models and POST /v1/chat/completions, answered as OpenAI
// answers them. One generation at a time (createJobQueue); a client that goes away stops its
// generation, or leaves the line, so the model is free for the next.
import { parseJsonObject, readBody } from '../request-body.mjs';
import { createJobQueue } from './job-queue.mjs';
import { collapseRepeatedRuns } from './repeated-lines.mjs';
import { chunkBody, completionBody, completionId, errorBody, parseChatRequest, sseEvent, usageOf } from './openai-format.mjs';

// What a busy answer suggests; a report takes about this long on a small machine.
const RETRY_AFTER_SECONDS = 30;

const predictionNote = ({ validated = 0, refuted = 0 } = {}) => (validated + refuted ? `, ${validated} of ${validated + refuted} predicted tokens right` : '');

function sendJson(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

/**
 * engine: { generate, contextSize } (writer-engine.mjs); modelId: the name answers carry;
 * settings: { queueLimit, bodyLimitBytes, timeoutMs, maxTokens, collapseRepeats }; log(text).
 */
export function createHandler({ engine, modelId, settings, log = () => {}, now = () => Date.now() }) {
  const queue = createJobQueue(settings.queueLimit);
  const created = Math.floor(now() / 1000);

  async function chat(req, res) {
    const body = await readBody(req, settings.bodyLimitBytes);
    if (body.aborted) return;
    if (body.tooLarge) return sendJson(res, 413, errorBody(`The request is larger than ${settings.bodyLimitBytes} bytes.`, 'invalid_request_error'));
    const json = parseJsonObject(body.raw);
    if (!json) return sendJson(res, 400, errorBody('The body must be a JSON object.', 'invalid_request_error'));
    const request = parseChatRequest(json);
    if (request.error) return sendJson(res, 400, errorBody(request.error, 'invalid_request_error'));

    const controller = new AbortController();
    res.on('close', () => { if (!res.writableFinished) controller.abort(); });
    const waiting = queue.acquire(controller.signal);
    if (!waiting) {
      return sendJson(res, 503, errorBody('The local writer is busy with other reports; try again shortly.', 'server_busy'),
        { 'Retry-After': String(RETRY_AFTER_SECONDS) });
    }
    const release = await waiting;
    if (!release) return; // the client left while waiting
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; controller.abort(); }, settings.timeoutMs);
    const meta = { id: completionId(), created: Math.floor(now() / 1000), model: modelId, includeUsage: request.includeUsage };
    // Stream headers wait for the first words, so a request refused before any (too long) still
    // gets a plain error answer.
    let streaming = false;
    const startStream = () => {
      if (streaming) return;
      streaming = true;
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
      res.write(sseEvent(chunkBody(meta, { delta: { role: 'assistant', content: '' } })));
    };
    const started = now();
    try {
      const result = await engine.generate({
        messages: settings.collapseRepeats
          ? request.messages.map((m) => ({ ...m, text: collapseRepeatedRuns(m.text).text }))
          : request.messages,
        maxTokens: request.maxTokens ?? settings.maxTokens,
        temperature: request.temperature,
        signal: controller.signal,
        onText: request.stream ? (text) => { if (!text) return; startStream(); res.write(sseEvent(chunkBody(meta, { delta: { content: text } }))); } : null,
      });
      if (result.error) {
        const status = result.tooLong ? 400 : 500;
        const error = errorBody(result.error, result.tooLong ? 'invalid_request_error' : 'server_error', result.tooLong ? 'context_length_exceeded' : null);
        if (streaming) res.end(sseEvent(error));
        else sendJson(res, status, error);
        return;
      }
      if (timedOut) {
        const error = errorBody(`The local writer did not finish within ${Math.round(settings.timeoutMs / 1000)} s.`, 'timeout');
        if (streaming) res.end(sseEvent(error));
        else sendJson(res, 504, error);
        return;
      }
      if (result.aborted) {
        log(`request ${meta.id} cancelled by the client after ${now() - started} ms`);
        return;
      }
      const usage = usageOf(result.promptTokens, result.completionTokens, result.reusedTokens);
      log(`request ${meta.id}: ${usage.prompt_tokens} + ${usage.completion_tokens} tokens in ${now() - started} ms`
        + ` (${result.reusedTokens} prompt tokens reused${predictionNote(result.predictions)})`);
      if (!request.stream) {
        sendJson(res, 200, completionBody({ ...meta, text: result.text, finishReason: result.finishReason, usage }));
        return;
      }
      startStream();
      res.write(sseEvent(chunkBody(meta, { finishReason: result.finishReason })));
      if (request.includeUsage) res.write(sseEvent(chunkBody(meta, { usage })));
      res.end(sseEvent('[DONE]'));
    } finally {
      clearTimeout(timer);
      release();
    }
  }

  return async (req, res) => {
    const url = new URL(req.url, 'http://local');
    try {
      if (url.pathname === '/v1/models') {
        if (req.method !== 'GET') return sendJson(res, 405, errorBody('Use GET.', 'invalid_request_error'), { Allow: 'GET' });
        return sendJson(res, 200, { object: 'list', data: [{ id: modelId, object: 'model', created, owned_by: 'local' }] });
      }
      if (url.pathname === '/v1/chat/completions') {
        if (req.method !== 'POST') return sendJson(res, 405, errorBody('Use POST.', 'invalid_request_error'), { Allow: 'POST' });
        return await chat(req, res);
      }
      return sendJson(res, 404, errorBody(`No route ${url.pathname}.`, 'invalid_request_error'));
    } catch (err) {
      log(`unexpected failure: ${err.message}`);
      if (!res.headersSent) sendJson(res, 500, errorBody('The local writer failed unexpectedly.', 'server_error'));
      else res.destroy();
    }
  };
}
