// The chat-completions API's shapes, as OpenAI writes them: the request read into what the
// writer needs, and the answer, stream chunks and errors it sends back.
import { randomBytes } from 'node:crypto';

const ROLES = new Set(['system', 'developer', 'user', 'assistant']);

// Message content: a text, or an array of parts of which the text parts count.
function contentText(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content) && content.every((p) => p && typeof p === 'object')) {
    return content.filter((p) => p.type === 'text' && typeof p.text === 'string').map((p) => p.text).join('');
  }
  return null;
}

const optionalNumber = (value, min, max) => value === undefined || value === null
  || (typeof value === 'number' && Number.isFinite(value) && value >= min && value <= max);

/**
 * A request body (object) → { messages: [{ role, text }], stream, includeUsage, maxTokens,
 * temperature } or { error } (a sentence for the 400 answer). Unknown fields are ignored, as
 * OpenAI-compatible servers do.
 */
export function parseChatRequest(body) {
  if (!Array.isArray(body.messages) || body.messages.length === 0) return { error: '`messages` must be a non-empty array.' };
  const messages = [];
  for (const [i, m] of body.messages.entries()) {
    if (!m || typeof m !== 'object' || !ROLES.has(m.role)) return { error: `messages[${i}].role must be one of ${[...ROLES].join(', ')}.` };
    const text = contentText(m.content);
    if (text === null) return { error: `messages[${i}].content must be text.` };
    messages.push({ role: m.role === 'developer' ? 'system' : m.role, text });
  }
  if (!messages.some((m) => m.role === 'user')) return { error: 'At least one message must have the role "user".' };
  if (body.stream !== undefined && typeof body.stream !== 'boolean') return { error: '`stream` must be true or false.' };
  const maxTokens = body.max_completion_tokens ?? body.max_tokens;
  if (!optionalNumber(maxTokens, 1, Number.MAX_SAFE_INTEGER) || (maxTokens != null && !Number.isInteger(maxTokens))) {
    return { error: '`max_tokens` must be a positive whole number.' };
  }
  if (!optionalNumber(body.temperature, 0, 2)) return { error: '`temperature` must be a number from 0 to 2.' };
  return {
    messages,
    stream: body.stream === true,
    includeUsage: body.stream === true && body.stream_options?.include_usage === true,
    maxTokens: maxTokens ?? null,
    temperature: body.temperature ?? null,
  };
}

export const completionId = () => `chatcmpl-${randomBytes(12).toString('hex')}`;

export function usageOf(promptTokens, completionTokens, cachedTokens = 0) {
  return {
    prompt_tokens: promptTokens,
    completion_tokens: completionTokens,
    total_tokens: promptTokens + completionTokens,
    // As OpenAI reports a reused prompt prefix: the tokens read for an earlier request.
    prompt_tokens_details: { cached_tokens: cachedTokens },
  };
}

/** The whole answer of a request without streaming. */
export function completionBody({ id, created, model, text, finishReason, usage }) {
  return {
    id, object: 'chat.completion', created, model,
    choices: [{ index: 0, message: { role: 'assistant', content: text }, logprobs: null, finish_reason: finishReason }],
    usage,
  };
}

/** One chunk of a streamed answer; with include_usage every chunk carries `usage: null` but the last. */
export function chunkBody({ id, created, model, includeUsage }, { delta = {}, finishReason = null, usage } = {}) {
  const chunk = { id, object: 'chat.completion.chunk', created, model };
  chunk.choices = usage ? [] : [{ index: 0, delta, logprobs: null, finish_reason: finishReason }];
  if (includeUsage) chunk.usage = usage || null;
  return chunk;
}

export const sseEvent = (value) => `data: ${typeof value === 'string' ? value : JSON.stringify(value)}\n\n`;

export const errorBody = (message, type, code = null) => ({ error: { message, type, param: null, code } });
