// POST /v1/chat/completions: the page's report request, sent on to the AI service with the
// clinic's key, which never leaves the service. Only what a report needs goes upstream
// (chat-request.mjs), and only for a member whose role may create reports. The upstream status
// and body come back unchanged (streamed as they arrive, server-sent events included); every
// successful answer adds its usage to the clinic's and the user's totals, estimated when the
// answer names none, so no answer goes uncounted.
import { StringDecoder } from 'node:string_decoder';
import { normalizeOpenAiApiKey, normalizeOpenAiUsage } from '../src/features/reports/report-payload.js';
import { feedChatStream, newChatStream } from '../src/features/reports/chat-stream.js';
import { identifyCaller } from './caller.mjs';
import { identityText, memberClinicId, userIdOf } from './user-record.mjs';
import { mayCreateReports } from './report-permission.mjs';
import { promptChars, reportRequestBody } from './chat-request.mjs';
import { estimatedUsage, recordReportUsage } from './usage-totals.mjs';

export const SECRETS = 'clinic_secrets';
export const DEFAULT_SECRET = '_default';
export const NO_KEY_MESSAGE = 'No OpenAI API key is configured for this clinic.';
export const NOT_ALLOWED_MESSAGE = 'Your role may not create reports in this clinic.';
// How much of a JSON answer is kept to read its usage; past it the usage is estimated.
const KEEP_BYTES = 8 * 1024 * 1024;

const openAiError = (status, message, type) => ({ status, json: { error: { message, type } } });
const text = (v) => (typeof v === 'string' ? v.trim() : '');
const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * The clinic's key and model from its own secrets document, else the shared one: → { apiKey
 * ('' when neither holds one), model (`openaiModel`, else `fallbackModel`) }.
 */
export async function clinicAiSettings(db, clinicId, fallbackModel) {
  const snaps = await db.getAll(db.collection(SECRETS).doc(clinicId), db.collection(SECRETS).doc(DEFAULT_SECRET));
  const byId = new Map(snaps.map((s) => [s.id, s.exists ? s.data() : {}]));
  const docs = [byId.get(clinicId) || {}, byId.get(DEFAULT_SECRET) || {}];
  const apiKey = docs.map((d) => normalizeOpenAiApiKey(d.openaiApiKey)).find(Boolean) || '';
  const model = docs.map((d) => text(d.openaiModel)).find(Boolean) || fallbackModel;
  return { apiKey, model };
}

// What a successful answer said about its usage, read from its bytes as they pass:
// → { add(buf), result() → { usage, estimated } }
function usageReader(sentBody, contentType) {
  const streamed = sentBody.stream === true && /text\/event-stream/i.test(contentType);
  const decoder = new StringDecoder('utf8');
  const events = newChatStream({ keepText: false });
  const kept = [];
  let bytes = 0;
  const add = (buf) => {
    bytes += buf.length;
    if (streamed) feedChatStream(events, decoder.write(buf));
    else if (bytes <= KEEP_BYTES) kept.push(buf);
  };
  // → { usage, answerChars }
  const read = () => {
    if (streamed) {
      feedChatStream(events, `${decoder.end()}\n\n`);
      return { usage: events.usage, answerChars: events.chars };
    }
    if (bytes > KEEP_BYTES) return { usage: null, answerChars: bytes };
    let body = null;
    try { body = JSON.parse(Buffer.concat(kept).toString('utf8')); } catch { /* counted by its size */ }
    const message = isPlainObject(body) && Array.isArray(body.choices) && isPlainObject(body.choices[0]) ? body.choices[0].message : null;
    const content = isPlainObject(message) && typeof message.content === 'string' ? message.content : null;
    return { usage: isPlainObject(body) ? body.usage : null, answerChars: content === null ? bytes : content.length };
  };
  return {
    add,
    result() {
      const { usage, answerChars } = read();
      // An answer that names no tokens still cost some: it is counted by its characters.
      if (normalizeOpenAiUsage(usage).totalTokens > 0) return { usage, estimated: false };
      return { usage: estimatedUsage(promptChars(sentBody), answerChars), estimated: true };
    },
  };
}

/**
 * headers, body (the request as the page sent it, parsed);
 * deps: { db, auth, settings: { openaiBaseUrl, openaiTimeoutMs, reportModel, chatMaxTokens },
 * fetchImpl, clientSignal, now, log } → { status, json } or a streamed answer { status, headers,
 * chunks, finish }; finish records the usage and must run however the relay ended.
 */
export async function passThroughChat(headers, body, { db, auth, settings, fetchImpl = fetch, clientSignal, now = Date.now, log }) {
  const caller = await identifyCaller(headers, { db, auth });
  if (!caller) return openAiError(401, 'Your sign-in is no longer valid. Please log in again.', 'invalid_request_error');
  const clinicId = memberClinicId(caller.claims, caller.data);
  if (!clinicId) return openAiError(403, 'Your account may not generate reports for this clinic.', 'permission_error');
  if (!(await mayCreateReports(db, clinicId, caller.data))) return openAiError(403, NOT_ALLOWED_MESSAGE, 'permission_error');
  const { apiKey, model } = await clinicAiSettings(db, clinicId, settings.reportModel);
  if (!apiKey) return openAiError(503, NO_KEY_MESSAGE, 'server_error');
  const request = reportRequestBody(body, { model, maxTokens: settings.chatMaxTokens });
  if (!request.ok) return openAiError(400, request.message, 'invalid_request_error');

  const userId = userIdOf(caller.uid, caller.data);
  const record = async ({ usage, estimated }, answered) => {
    if (estimated) log(`chat: the answer for clinic ${clinicId} named no usage; ${usage.total_tokens} tokens estimated`);
    try {
      await recordReportUsage(db, { clinicId, userId, userName: identityText(caller.data), usage, estimated, answered, nowMs: now() });
    } catch (err) {
      log(`chat: usage of clinic ${clinicId} not recorded: ${err.message}`);
    }
  };

  const timeout = AbortSignal.timeout(settings.openaiTimeoutMs);
  const signal = clientSignal ? AbortSignal.any([timeout, clientSignal]) : timeout;
  let upstream;
  try {
    upstream = await fetchImpl(`${settings.openaiBaseUrl}/v1/chat/completions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${apiKey}` },
      body: JSON.stringify(request.body),
      signal,
    });
  } catch (err) {
    // Sent, then given up (the caller left, or the time ran out): the AI service may have worked
    // on it, so its prompt is counted, though no report was answered.
    if (timeout.aborted || (clientSignal && clientSignal.aborted)) {
      await record({ usage: estimatedUsage(promptChars(request.body), 0), estimated: true }, false);
    }
    if (timeout.aborted) {
      return openAiError(504, `The AI service did not answer within ${Math.round(settings.openaiTimeoutMs / 1000)} seconds.`, 'timeout');
    }
    const reason = (err.cause && (err.cause.code || err.cause.message)) || err.message;
    return openAiError(502, `The AI service could not be reached (${reason}).`, 'server_error');
  }

  const contentType = upstream.headers.get('content-type') || 'application/json';
  const usage = usageReader(request.body, contentType);
  async function* chunks() {
    if (!upstream.body) return;
    for await (const chunk of upstream.body) {
      const buf = Buffer.from(chunk);
      usage.add(buf);
      yield buf;
    }
  }
  let finished = false;
  async function finish() {
    // Error answers are not charged; a successful one is, even when it broke off.
    if (finished || upstream.status !== 200) return;
    finished = true;
    await record(usage.result(), true);
  }
  return { status: upstream.status, headers: { 'Content-Type': contentType }, chunks: chunks(), finish };
}
