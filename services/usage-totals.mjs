// The running usage totals of a clinic and of one of its users, added to after every answered
// report request. Atomic increments, so requests from many computers all count.
import { FieldValue } from 'firebase-admin/firestore';
import { normalizeOpenAiUsage } from '../src/features/reports/report-payload.js';
import { usageAdditions } from '../src/features/reports/report-record.js';
import { clinicApiUsageDocId, userApiUsageDocId } from '../src/core/store/ids.js';

export const USAGE_RECORDS = 'api_usage_records';

// About four characters of English text make one token; an estimate errs on the side of counting.
const CHARS_PER_TOKEN = 4;

/** A usage object estimated from the characters sent and received, for an answer that named none. */
export function estimatedUsage(promptChars, answerChars) {
  const prompt = Math.ceil(promptChars / CHARS_PER_TOKEN);
  const completion = Math.ceil(answerChars / CHARS_PER_TOKEN);
  return { prompt_tokens: prompt, completion_tokens: completion, total_tokens: prompt + completion };
}

// usage: the chat-completion answer's `usage` object; estimated: it is an estimate, counted as
// well in `estimatedReportCount`; answered off: no answer came (the tokens count, no report).
export async function recordReportUsage(db, { clinicId, userId, userName, usage, estimated = false, answered = true, nowMs = Date.now() }) {
  const add = {
    ...usageAdditions(normalizeOpenAiUsage(usage)),
    ...(answered ? {} : { reportCount: 0 }),
    ...(estimated ? { estimatedReportCount: 1 } : {}),
  };
  const totals = {
    ...Object.fromEntries(Object.entries(add).map(([k, n]) => [k, FieldValue.increment(n)])),
    lastReportAtMs: nowMs,
    updatedAt: FieldValue.serverTimestamp(),
  };
  const batch = db.batch();
  batch.set(db.collection('clinic_api_usage').doc(clinicApiUsageDocId(clinicId)), { clinicId, ...totals }, { merge: true });
  batch.set(db.collection('user_api_usage').doc(userApiUsageDocId(clinicId, userId)), { clinicId, userId, userName, ...totals }, { merge: true });
  // The answer's own record, which the Usage tab sums per month: no client can write one.
  batch.set(db.collection(USAGE_RECORDS).doc(), {
    clinicId, userId, createdAtMs: nowMs, promptTokens: add.totalPromptTokens, completionTokens: add.totalCompletionTokens, totalTokens: add.totalTokens,
  });
  await batch.commit();
}
