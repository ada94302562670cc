// Stored report edits: the replaced text goes to `report_revisions` before the report changes.
import { createDoc, queryDocs, readDoc, serverTime, updateDoc } from '../../core/store/cloud.js';
import { errorMessage } from '../../core/frame/text.js';
import { generateTimeId } from '../../core/store/ids.js';
import { getCurrentClinicId, getCurrentUid, getSessionIdentity } from '../../core/session/state.js';
import {
  reportBelongsToClinic, reportEditFields, reportUpdateProblem, revisionFields, REVISIONS_LIST_LIMIT,
} from './report-revision-rules.js';

/**
 * Stores an edited report text; the text it replaces is kept as a revision first, so a failed
 * revision write changes nothing; a text the report already holds writes nothing.
 * → { ok: true, updatedAtMs, generatedText } | { ok: true, unchanged: true } | { ok: false, error }
 */
export async function updateReportInFirestore(reportId, newText) {
  const clinicId = getCurrentClinicId();
  const id = String(reportId ?? '').trim();
  const problem = reportUpdateProblem({ clinicId, reportId: id, text: newText });
  if (problem) return { ok: false, error: problem };
  try {
    const found = await readDoc('reports', id);
    if (!found || !reportBelongsToClinic(found.data, clinicId)) return { ok: false, error: 'Report not found.' };
    const nowMs = Date.now();
    const userId = getCurrentUid();
    const userName = getSessionIdentity();
    const revision = revisionFields({ reportId: id, stored: found.data, newText, nowMs, userId, userName });
    // The stored text already reads so: nothing is written, and the report is not marked edited.
    if (!revision) return { ok: true, unchanged: true };
    await createDoc('report_revisions', generateTimeId(nowMs), { ...revision, createdAt: serverTime() });
    const fields = reportEditFields({ newText, nowMs, userId, userName });
    await updateDoc('reports', id, { ...fields, updatedAt: serverTime() });
    return { ok: true, ...fields };
  } catch (err) {
    return { ok: false, error: errorMessage(err) };
  }
}

/** The report's revisions, newest first. → { ok: true, revisions } | { ok: false, error } */
export async function loadReportRevisions(reportId) {
  const clinicId = getCurrentClinicId();
  if (!clinicId) return { ok: false, error: 'No clinic selected.' };
  try {
    const docs = await queryDocs('report_revisions', {
      where: { clinicId, reportId: String(reportId) }, orderBy: ['replacedAtMs', 'desc'], limit: REVISIONS_LIST_LIMIT,
    });
    return { ok: true, revisions: docs.map((d) => ({ ...d.data, id: d.id })).filter((r) => r.clinicId === clinicId) };
  } catch (err) {
    return { ok: false, error: errorMessage(err) };
  }
}
