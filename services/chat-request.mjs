// What of a report request goes on to the AI service: the clinic's model, the messages, one
// answer, a bounded length and, when streamed, the usage in the last event. Everything else the
// caller sent is dropped, so a signed-in member cannot spend the clinic's key on other work. Pure.

/** One chat-completions request body → { ok: true, body } | { ok: false, message }. */
export function reportRequestBody(given, { model, maxTokens }) {
  const messages = given.messages;
  if (!Array.isArray(messages) || !messages.length) return { ok: false, message: 'The request has no messages.' };
  const body = { model, messages };
  for (const field of ['max_tokens', 'max_completion_tokens']) {
    if (given[field] === undefined || given[field] === null) continue;
    const n = given[field];
    if (!Number.isSafeInteger(n) || n < 1) return { ok: false, message: `${field} must be a whole number of at least 1.` };
    body[field] = Math.min(n, maxTokens);
  }
  if (given.n !== undefined) body.n = 1;
  if (given.stream === true) {
    body.stream = true;
    // The usage arrives in a last event only when asked for; without it nothing could be counted.
    body.stream_options = { include_usage: true };
  }
  return { ok: true, body };
}

/** The characters of a request's messages, for an estimate of its prompt. */
export function promptChars(body) {
  let chars = 0;
  for (const m of body.messages) {
    const content = m && typeof m === 'object' ? m.content : m;
    chars += typeof content === 'string' ? content.length : JSON.stringify(content ?? '').length;
  }
  return chars;
}
