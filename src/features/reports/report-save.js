// Stores a generated report under the active patient and adds its usage to the clinic's and the
// user's running totals. Three writes in order; the first failure stops the sequence. In the
// secured mode the clinic access service records the totals as the answer passes through it, so
// they can be trusted, and the store refuses them from the page.
import { createDoc, increment, mergeDoc, serverTime } from '../../core/store/cloud.js';
import { clinicApiUsageDocId, generateTimeId, userApiUsageDocId } from '../../core/store/ids.js';
import { errorMessage } from '../../core/frame/text.js';
import { getCurrentClinicId, getCurrentUid, getSessionIdentity } from '../../core/session/state.js';
import { isSecuredMode } from '../../core/session/clinic-access.js';
import { getActivePatientId } from '../records/patients.js';
import { logReportFlow } from './report-flow-log.js';
import { missingForSave, reportDocumentFields, usageAdditions } from './report-record.js';

const added = (additions) => Object.fromEntries(Object.entries(additions).map(([k, n]) => [k, increment(n)]));

/**
 * → { ok: true, report } | { ok: false, error }. `patientId` defaults to the active patient; the
 * Save flow passes the one it started with, so a patient switched meanwhile gets no report.
 */
export async function saveGeneratedReportAndUsage({ formatRow, generatedText, model, usage, patientName, patientId: given }) {
  const clinicId = getCurrentClinicId();
  const patientId = given === undefined ? getActivePatientId() : String(given ?? '');
  const userId = getCurrentUid();
  const missing = missingForSave({ clinicId, patientId, userId, generatedText });
  if (missing) return { ok: false, error: missing };

  const nowMs = Date.now();
  const provider = getSessionIdentity();
  const fields = reportDocumentFields({
    clinicId, patientId, patientName, userId, provider, formatRow, model, generatedText, usage, nowMs,
  });
  const id = generateTimeId(nowMs);
  const sums = added(usageAdditions(fields));
  try {
    await createDoc('reports', id, { ...fields, createdAt: serverTime() });
    if (!isSecuredMode()) {
      await mergeDoc('clinic_api_usage', clinicApiUsageDocId(clinicId), {
        clinicId, ...sums, lastReportAtMs: nowMs, updatedAt: serverTime(),
      });
      await mergeDoc('user_api_usage', userApiUsageDocId(clinicId, userId), {
        clinicId, userId, userName: provider, ...sums, lastReportAtMs: nowMs, updatedAt: serverTime(),
      });
    }
  } catch (err) {
    return { ok: false, error: errorMessage(err) };
  }
  logReportFlow('Firestore saved', {
    reportId: id, clinicId, patientId,
    promptTokens: fields.promptTokens, completionTokens: fields.completionTokens, totalTokens: fields.totalTokens,
  });
  return { ok: true, report: { id, ...fields } };
}
