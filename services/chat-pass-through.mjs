// POST /v1/chat/completions: the page's report request, sent on to OpenAI with the clinic's key,
// which never leaves the service. The upstream status and body come back unchanged (streamed as
// they arrive); after a successful JSON answer the usage is added to the clinic's and the user's
// totals, as the page used to do after saving a report.
import { normalizeOpenAiApiKey } from '../src/features/reports/report-payload.js';
import { identifyCaller } from './caller.mjs';
import { identityText, memberClinicId, userIdOf } from './user-record.mjs';
import { recordReportUsage } from './usage-totals.mjs';

export const SECRETS = 'clinic_secrets';
export const DEFAULT_SECRET = '_default';
export const NO_KEY_MESSAGE = 'No OpenAI API key is configured for this clinic.';
// How much of an answer is kept to read its usage; a larger answer is passed on but not counted.
const KEEP_BYTES = 8 * 1024 * 1024;

const openAiError = (status, message, type) => ({ status, json: { error: { message, type } } });

/** The clinic's own key, else the shared one; '' when neither is set. */
export async function clinicApiKey(db, clinicId) {
  const snaps = await db.getAll(db.collection(SECRETS).doc(clinicId), db.collection(SECRETS).doc(DEFAULT_SECRET));
  const byId = new Map(snaps.map((s) => [s.id, s.exists ? normalizeOpenAiApiKey(s.get('openaiApiKey')) : '']));
  return byId.get(clinicId) || byId.get(DEFAULT_SECRET) || '';
}

// A successful answer's JSON body, or null when it is not one.
function answeredBody(status, bytes) {
  if (status !== 200 || bytes === null) return null;
  try {
    const body = JSON.parse(bytes.toString('utf8'));
    return body && typeof body === 'object' && !Array.isArray(body) ? body : null;
  } catch {
    return null;
  }
}

/**
 * headers, rawBody (the request as the page sent it, already checked to be JSON);
 * deps: { db, auth, settings: { openaiBaseUrl, openaiTimeoutMs }, fetchImpl, clientSignal, now, log }
 * → { status, json } or a streamed answer { status, headers, chunks, finish }
 */
export async function passThroughChat(headers, rawBody, { db, auth, settings, fetchImpl = fetch, clientSignal, now = Date.now, log }) {
  const caller = await identifyCaller(headers, { db, auth });
  if (!caller) return openAiError(401, 'Your sign-in is no longer valid. Please log in again.', 'invalid_request_error');
  const clinicId = memberClinicId(caller.claims, caller.data);
  if (!clinicId) return openAiError(403, 'Your account may not generate reports for this clinic.', 'permission_error');
  const apiKey = await clinicApiKey(db, clinicId);
  if (!apiKey) return openAiError(503, NO_KEY_MESSAGE, 'server_error');

  const timeout = AbortSignal.timeout(settings.openaiTimeoutMs);
  const signal = clientSignal ? AbortSignal.any([timeout, clientSignal]) : timeout;
  let upstream;
  try {
    upstream = await fetchImpl(`${settings.openaiBaseUrl}/v1/chat/completions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${apiKey}` },
      body: rawBody,
      signal,
    });
  } catch (err) {
    if (timeout.aborted) {
      return openAiError(504, `The AI service did not answer within ${Math.round(settings.openaiTimeoutMs / 1000)} seconds.`, 'timeout');
    }
    const reason = (err.cause && (err.cause.code || err.cause.message)) || err.message;
    return openAiError(502, `The AI service could not be reached (${reason}).`, 'server_error');
  }

  const kept = [];
  let keptBytes = 0;
  async function* chunks() {
    if (!upstream.body) return;
    for await (const chunk of upstream.body) {
      const buf = Buffer.from(chunk);
      if (keptBytes <= KEEP_BYTES) {
        keptBytes += buf.length;
        kept.push(buf);
      }
      yield buf;
    }
  }
  async function finish() {
    const body = answeredBody(upstream.status, keptBytes <= KEEP_BYTES ? Buffer.concat(kept) : null);
    if (!body) return;
    try {
      await recordReportUsage(db, {
        clinicId, userId: userIdOf(caller.uid, caller.data), userName: identityText(caller.data), usage: body.usage, nowMs: now(),
      });
    } catch (err) {
      log(`chat: usage of clinic ${clinicId} not recorded: ${err.message}`);
    }
  }
  return {
    status: upstream.status,
    headers: { 'Content-Type': upstream.headers.get('content-type') || 'application/json' },
    chunks: chunks(),
    finish,
  };
}
