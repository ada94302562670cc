// The call to the OpenAI chat-completions service (or any server speaking its protocol), and
// reading the credential from the store. Results are values: { ok: true, … } | { ok: false, error }.
import { currentIdToken, queryDocs } from '../../core/store/cloud.js';
import { isSecuredMode } from '../../core/session/clinic-access.js';
import { errorMessage } from '../../core/frame/text.js';
import { logReportFlow, logToTerminal } from './report-flow-log.js';
import { reportSettings } from './report-settings.js';
import {
  buildChatRequestBody, buildQuotaMessage, buildReportGenerationPayload, describeApiKeyDocs,
  describeChatError, EMPTY_RESPONSE_MESSAGE, isQuotaError, maskSecret, parseJsonBody,
  pickOpenAiApiKey, previewText, readChatSuccess,
} from './report-payload.js';
import { getReportContext } from './report-context.js';
import { BROKEN_STREAM_MESSAGE, endChatStream, feedChatStream, newChatStream } from './chat-stream.js';

/** The credential from the `api_key` collection. */
export async function loadOpenAiApiKeyFromFirestore() {
  logReportFlow('Firestore → api_key', { query: 'collection(api_key), limit(5)' });
  let docs;
  try {
    docs = await queryDocs('api_key', { limit: 5 });
  } catch (err) {
    return { ok: false, error: errorMessage(err) };
  }
  logReportFlow('Firestore ← api_key', describeApiKeyDocs(docs));
  const picked = pickOpenAiApiKey(docs);
  if (picked.ok) logReportFlow('API key loaded', { documentId: picked.documentId, apiKey: maskSecret(picked.apiKey) });
  return picked;
}

// In the secured mode the clinic access service adds the clinic's key on its way to the AI
// service; the page shows it who asks with the user's ID token and never sees the key.
async function loadPassThroughCredential() {
  try {
    return { ok: true, apiKey: await currentIdToken() };
  } catch (err) {
    return { ok: false, error: errorMessage(err) };
  }
}

/** The credential for the chat-completions request, whichever mode the page runs in. */
export const loadChatCredential = () => (isSecuredMode() ? loadPassThroughCredential() : loadOpenAiApiKeyFromFirestore());

export const MAX_ANSWER_CHARS = 4 * 1024 * 1024;

export function answerTooLargeText(chars) {
  return `The AI service sent an answer of ${(chars / (1024 * 1024)).toFixed(1)} MB, far more than a report can hold. Try Save again.`;
}

export function timeoutText(ms) {
  const minutes = ms / 60000;
  const span = ms >= 60000 && Number.isInteger(minutes)
    ? `${minutes} minute${minutes === 1 ? '' : 's'}`
    : `${Math.round(ms / 1000)} seconds`;
  return `The AI service did not answer within ${span}. Check the internet connection (or the service address) and try Save again.`;
}

// The answer's text, read piece by piece: past MAX_ANSWER_CHARS only its size is counted, so a
// runaway answer costs neither the memory nor the time of a string it could never be.
// → { text } or { tooLarge: size }
async function readAnswer(res) {
  const declared = Number(res.headers.get('Content-Length'));
  if (Number.isFinite(declared) && declared > MAX_ANSWER_CHARS) return { tooLarge: declared };
  if (!res.body || typeof res.body.getReader !== 'function') {
    const text = await res.text();
    return text.length > MAX_ANSWER_CHARS ? { tooLarge: text.length } : { text };
  }
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes += value.byteLength;
    if (bytes <= MAX_ANSWER_CHARS) text += decoder.decode(value, { stream: true });
  }
  if (bytes > MAX_ANSWER_CHARS) return { tooLarge: bytes };
  return { text: text + decoder.decode() };
}

// A streamed answer read event by event; `onText` gets the report as it grows. A connection that
// drops is a broken stream; an abort (Cancel, the time limit) is thrown to the caller.
// → { streamed: the stream's outcome } or { tooLarge: size }
async function readStreamedAnswer(res, onText, signal) {
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const state = newChatStream();
  let bytes = 0;
  for (;;) {
    let step;
    try {
      step = await reader.read();
    } catch (err) {
      if (signal.aborted) throw err;
      return { streamed: { ok: false, error: BROKEN_STREAM_MESSAGE } };
    }
    if (step.done) break;
    bytes += step.value.byteLength;
    if (bytes > MAX_ANSWER_CHARS) return { tooLarge: bytes };
    if (feedChatStream(state, decoder.decode(step.value, { stream: true }))) onText?.(state.text);
  }
  feedChatStream(state, decoder.decode());
  return { streamed: endChatStream(state) };
}

// POSTs the body; resolves with { status, statusText, text } (or { tooLarge }, or { streamed }
// for an answer sent as events) or a failure, within the time limit or when `signal` aborts.
async function postJson(url, apiKey, body, timeoutMs, signal, onText) {
  const ctrl = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; ctrl.abort(); }, timeoutMs);
  if (signal?.aborted) ctrl.abort();
  else signal?.addEventListener('abort', () => ctrl.abort(), { once: true });
  try {
    const res = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${apiKey}` },
      body: JSON.stringify(body),
      signal: ctrl.signal,
    });
    const events = body.stream && res.ok && res.body && /text\/event-stream/i.test(res.headers.get('Content-Type') || '');
    const answer = events ? await readStreamedAnswer(res, onText, ctrl.signal) : await readAnswer(res);
    if (answer.tooLarge !== undefined) {
      ctrl.abort();
      return { ok: true, tooLarge: answer.tooLarge };
    }
    // A stream that broke off is left behind: the server stops writing when the connection goes.
    if (answer.streamed && !answer.streamed.ok) ctrl.abort();
    return { ok: true, status: res.status, statusText: res.statusText, success: res.ok, text: answer.text, streamed: answer.streamed };
  } catch (err) {
    return { ok: false, error: timedOut ? timeoutText(timeoutMs) : errorMessage(err) };
  } finally {
    clearTimeout(timer);
  }
}

// A complete stream read as the answer body it stands for.
const streamedBody = (r) => ({ model: r.model, choices: [{ message: { content: r.text } }], ...(r.usage ? { usage: r.usage } : {}) });

/**
 * One chat completion with the two messages; `signal` (optional) abandons the request; with
 * streaming on, `onText` (optional) gets the report text each time it grows.
 * → { ok, text, model, usage } | { ok: false, error }
 */
export async function callOpenAiChatCompletion({ apiKey, systemMessage, userMessage, signal, onText }) {
  const cfg = reportSettings();
  const key = String(apiKey ?? '');
  const masked = maskSecret(key);
  logReportFlow('OpenAI → chat/completions', {
    endpoint: cfg.endpoint,
    model: cfg.model,
    apiKey: masked,
    systemChars: systemMessage.length,
    userChars: userMessage.length,
    userPreview: previewText(userMessage, 200),
    ...(cfg.stream ? { stream: true } : {}),
  });
  await logToTerminal('OpenAI PROMPT (system)', `model: ${cfg.model}\napiKey: ${masked}\n\n--- SYSTEM ---\n${systemMessage}`);
  await logToTerminal('OpenAI PROMPT (user)', userMessage);

  const request = buildChatRequestBody(cfg.model, systemMessage, userMessage, { stream: cfg.stream });
  const res = await postJson(cfg.endpoint, key, request, cfg.timeoutMs, signal, onText);
  if (!res.ok) return res;
  // No report is megabytes long, and the store could not hold one: a runaway answer is refused
  // before it is parsed, logged or written anywhere.
  if (res.tooLarge !== undefined) return { ok: false, error: answerTooLargeText(res.tooLarge) };
  if (res.streamed && !res.streamed.ok) {
    logReportFlow('OpenAI ← stream broken', { status: res.status, error: res.streamed.error });
    return { ok: false, error: res.streamed.error };
  }
  const body = res.streamed ? streamedBody(res.streamed) : parseJsonBody(res.text);

  if (!res.success) {
    const e = describeChatError(res.status, res.statusText, body);
    logReportFlow('OpenAI ← error', { status: res.status, type: e.type, error: e.text });
    await logToTerminal('OpenAI RESPONSE (error)',
      `HTTP ${res.status}\ntype: ${e.type || '(none)'}\n\n${JSON.stringify(e.errorObject, null, 2)}`);
    if (isQuotaError(e.type, e.text)) {
      return {
        ok: false,
        error: buildQuotaMessage({
          errorText: e.text, errorType: e.type, apiKey: key, billingUrl: cfg.billingUrl, playgroundUrl: cfg.playgroundUrl,
        }),
      };
    }
    return { ok: false, error: e.text };
  }

  const r = readChatSuccess(body, cfg.model);
  logReportFlow('OpenAI ← success', {
    status: res.status, model: r.model, usage: r.usage, responseChars: r.text.length, preview: previewText(r.text, 300),
  });
  await logToTerminal('OpenAI RESPONSE (success)',
    `HTTP ${res.status}\nmodel: ${r.bodyModel}\nusage: ${JSON.stringify(r.usage, null, 2)}\n\n--- CONTENT ---\n${r.text}`);
  if (!r.text) return { ok: false, error: EMPTY_RESPONSE_MESSAGE };
  return { ok: true, text: r.text, model: r.model, usage: r.usage };
}

/**
 * Builds the messages for the chosen format and calls the service. `context` names the patient
 * (the dashboard's by default); `signal` abandons the request; `onText` follows a streamed report.
 */
export async function generateReportWithOpenAI(apiKey, formatRow, transcripts, { context = getReportContext(), signal, onText } = {}) {
  const payload = buildReportGenerationPayload(formatRow, transcripts, context);
  return callOpenAiChatCompletion({ apiKey, systemMessage: payload.systemMessage, userMessage: payload.userMessage, signal, onText });
}
