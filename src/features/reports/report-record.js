// The stored form of a generated report and of the usage additions. Pure.
import { DEFAULT_REPORT_MODEL } from './report-settings.js';
import { normalizeOpenAiUsage } from './report-payload.js';

const text = (v) => (v === null || v === undefined ? '' : String(v)).trim();

/** Checks what storing needs; → an error text, or '' when all is there. */
export function missingForSave({ clinicId, patientId, userId, generatedText }) {
  if (!text(clinicId)) return 'No clinic selected.';
  if (!text(patientId)) return 'No patient selected.';
  if (!text(userId)) return 'Not logged in.';
  if (!text(generatedText)) return 'Generated report text is empty.';
  return '';
}

/** The `reports` document's fields (without the server time stamp). */
export function reportDocumentFields({ clinicId, patientId, patientName, userId, provider, formatRow, model, generatedText, usage, nowMs }) {
  const row = formatRow || {};
  const u = normalizeOpenAiUsage(usage);
  return {
    clinicId: text(clinicId),
    patientId: text(patientId),
    patientName: text(patientName),
    createdAtMs: nowMs,
    createdByUserId: text(userId),
    providerName: text(provider),
    reportFormatKey: text(row.key) || text(row.id),
    reportFormatLabel: text(row.label),
    model: text(model) || DEFAULT_REPORT_MODEL,
    generatedText: text(generatedText),
    promptTokens: u.promptTokens,
    completionTokens: u.completionTokens,
    totalTokens: u.totalTokens,
    status: 'success',
  };
}

/** The additions to a usage total (the caller wraps the numbers in atomic increments). */
export function usageAdditions(report) {
  return {
    totalPromptTokens: report.promptTokens,
    totalCompletionTokens: report.completionTokens,
    totalTokens: report.totalTokens,
    reportCount: 1,
  };
}

/**
 * What makes two Saves the same visit: clinic, user, patient, the format as chosen and both
 * transcripts. A report generated for a visit stands for it until it is stored.
 */
export function reportVisitKey({ clinicId, userId, patientId, formatRow, transcripts }) {
  const row = formatRow || {};
  const t = transcripts || {};
  return JSON.stringify([
    text(clinicId), text(userId), text(patientId),
    text(row.key) || text(row.id), text(row.label), text(row.formatTemplateText), text(row.extraInstructions),
    text(t.original), text(t.medical),
  ]);
}
