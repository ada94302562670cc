// Reading a streamed chat completion: server-sent events whose `data:` lines carry chunks
// ("chat.completion.chunk") and end with "data: [DONE]". Pure: text in, state out. The page shows
// the report as it comes; the clinic access service reads the usage from the same events.

/** A fresh reader state. keepText off: only the length of the text is counted. */
export function newChatStream({ keepText = true } = {}) {
  return { keepText, pending: '', text: '', chars: 0, model: '', usage: null, finishReason: '', done: false, problem: '' };
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function readEvent(state, data) {
  if (state.done || state.problem) return '';
  if (data.trim() === '[DONE]') {
    state.done = true;
    return '';
  }
  let chunk;
  try {
    chunk = JSON.parse(data);
  } catch {
    chunk = null;
  }
  if (!isPlainObject(chunk)) {
    state.problem = 'The AI service sent a part of the report that could not be read.';
    return '';
  }
  if (isPlainObject(chunk.error)) {
    state.problem = typeof chunk.error.message === 'string' && chunk.error.message ? chunk.error.message : 'The AI service stopped with an error.';
    return '';
  }
  if (typeof chunk.model === 'string' && chunk.model.trim()) state.model = chunk.model.trim();
  if (isPlainObject(chunk.usage)) state.usage = chunk.usage;
  const choice = Array.isArray(chunk.choices) && isPlainObject(chunk.choices[0]) ? chunk.choices[0] : null;
  if (!choice) return '';
  if (typeof choice.finish_reason === 'string' && choice.finish_reason) state.finishReason = choice.finish_reason;
  const piece = isPlainObject(choice.delta) && typeof choice.delta.content === 'string' ? choice.delta.content : '';
  state.chars += piece.length;
  if (state.keepText) state.text += piece;
  return piece;
}

/** Feeds the next piece of the stream's text; → the report text it adds ('' when none). */
export function feedChatStream(state, text) {
  state.pending += text;
  let added = '';
  // An event ends at a blank line; the last, unfinished one waits for more.
  const events = state.pending.split(/\r?\n\r?\n/);
  state.pending = events.pop();
  for (const event of events) {
    const data = event.split(/\r?\n/).filter((l) => l.startsWith('data:')).map((l) => l.slice(5).replace(/^ /, '')).join('\n');
    if (data) added += readEvent(state, data);
  }
  return added;
}

export const BROKEN_STREAM_MESSAGE = 'The AI service stopped before the report was complete. Nothing was stored; try Save again.';

/**
 * The stream after its last byte: complete only with a finish reason and the closing [DONE].
 * → { ok: true, text, model, usage (or null) } | { ok: false, error }
 */
export function endChatStream(state) {
  if (state.pending.trim()) feedChatStream(state, '\n\n');
  if (state.problem) return { ok: false, error: state.problem };
  if (!state.done || !state.finishReason) return { ok: false, error: BROKEN_STREAM_MESSAGE };
  return { ok: true, text: state.text, model: state.model, usage: state.usage };
}

/** The words of a text, as the pane's count shows them. */
export function wordCount(text) {
  const words = String(text ?? '').trim().match(/\S+/g);
  return words ? words.length : 0;
}
