// The running usage totals of a clinic and of one of its users, added to after every answered
// report request. Atomic increments, so requests from many computers all count.
import { FieldValue } from 'firebase-admin/firestore';
import { normalizeOpenAiUsage } from '../src/features/reports/report-payload.js';
import { usageAdditions } from '../src/features/reports/report-record.js';
import { clinicApiUsageDocId, userApiUsageDocId } from '../src/core/store/ids.js';

export const USAGE_RECORDS = 'api_usage_records';

// usage: the chat-completion answer's `usage` object (absent: zeros, and the report still counts)
export async function recordReportUsage(db, { clinicId, userId, userName, usage, nowMs = Date.now() }) {
  const add = usageAdditions(normalizeOpenAiUsage(usage));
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
