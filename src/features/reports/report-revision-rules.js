// The text a report save replaces is kept as a revision, so what the AI wrote and every later
// version stay readable. Pure.
import { formatRecordTime, isReportEdited } from '../records/record-display.js';

const text = (v) => (typeof v === 'string' ? v : '');
const trimmed = (v) => text(v).trim();

export const REVISIONS_LIST_LIMIT = 50;

/** Why an edited report text cannot be stored: an error text, or ''. */
export function reportUpdateProblem({ clinicId, reportId, text: t }) {
  if (!trimmed(clinicId)) return 'No clinic selected.';
  if (!trimmed(reportId)) return 'Missing report id.';
  if (!trimmed(t)) return 'Report text cannot be empty.';
  return '';
}

/** Whether the stored report may be changed by a user of this clinic. */
export function reportBelongsToClinic(stored, clinicId) {
  return !!stored && trimmed(stored.clinicId) === trimmed(clinicId) && trimmed(clinicId) !== '';
}

// Line ends and the text's outer blank lines are not part of what a user edits.
const comparable = (v) => text(v).replace(/\r\n/g, '\n').trim();

/** Whether saving `newText` over the stored text would change nothing. */
export function reportTextUnchanged(storedText, newText) {
  return comparable(storedText) === comparable(newText);
}

/**
 * The `report_revisions` document for the stored report's text that a save replaces, or null
 * when the save changes nothing.
 */
export function revisionFields({ reportId, stored, newText, nowMs, userId, userName }) {
  const s = stored || {};
  const replacedText = text(s.generatedText);
  if (reportTextUnchanged(replacedText, newText)) return null;
  const edited = isReportEdited(s);
  const writtenAt = Number(edited ? s.updatedAtMs : s.createdAtMs);
  return {
    reportId: trimmed(reportId),
    clinicId: trimmed(s.clinicId),
    patientId: trimmed(s.patientId),
    replacedText,
    aiOriginal: !edited,
    textWrittenAtMs: Number.isFinite(writtenAt) ? writtenAt : 0,
    textWrittenByName: trimmed(edited ? s.updatedByName : s.providerName),
    replacedAtMs: nowMs,
    replacedByUserId: trimmed(userId),
    replacedByName: trimmed(userName),
  };
}

/** The report's fields a save writes (without the server time stamp). */
export function reportEditFields({ newText, nowMs, userId, userName }) {
  return {
    generatedText: trimmed(newText),
    updatedAtMs: nowMs,
    updatedByUserId: trimmed(userId),
    updatedByName: trimmed(userName),
  };
}

/** A revision as the History list shows it. */
export function revisionRow(rev) {
  const r = rev || {};
  const title = r.aiOriginal === true ? 'AI original' : 'Edited version';
  const by = trimmed(r.textWrittenByName);
  const replacedBy = trimmed(r.replacedByName);
  const written = `${r.aiOriginal === true ? 'generated' : 'saved'} ${formatRecordTime(r.textWrittenAtMs)}${by ? ` by ${by}` : ''}`;
  const replaced = `replaced ${formatRecordTime(r.replacedAtMs)}${replacedBy ? ` by ${replacedBy}` : ''}`;
  return { title, meta: `${written} · ${replaced}` };
}
