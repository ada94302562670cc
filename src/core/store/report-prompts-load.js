// The report formats available for generation, cached per clinic. This module owns that list.
import { queryDocs } from './cloud.js';
import { reportPromptRowsFromDocs } from './report-prompts.js';
import { getCurrentClinicId } from '../session/state.js';

export const DEFAULT_PROMPTS_CLINIC_ID = '_default';

let reportPrompts = [];
let reportPromptsClinicId = '';

/** A copy of the loaded formats. */
export const getReportPrompts = () => reportPrompts.map((r) => ({ ...r }));

/**
 * One clinic's formats ("_default" for the shared set): one query, no limit, rows sorted by label
 * in the user's locale; disabled ones only with includeDisabled (the admin list).
 */
export async function fetchAllReportPromptsForClinic(clinicId, includeDisabled = false) {
  const docs = await queryDocs('report_prompts', { where: { clinicId: String(clinicId ?? '').trim() } });
  return reportPromptRowsFromDocs(docs, includeDisabled);
}

/** The clinic's enabled formats, sorted by label in the user's locale. */
export const fetchReportPromptsForClinic = (clinicId) => fetchAllReportPromptsForClinic(clinicId, false);

/**
 * The formats for generation: the clinic's, else the shared "_default" set. A failed load is
 * logged and leaves no format with a template.
 */
export async function loadReportPromptsFromCloud({ force = false } = {}) {
  const clinicId = getCurrentClinicId();
  if (!clinicId) return [];
  if (!force && reportPrompts.length && reportPromptsClinicId === clinicId) return getReportPrompts();
  let rows = [];
  try {
    rows = await fetchReportPromptsForClinic(clinicId);
    if (!rows.length && clinicId !== DEFAULT_PROMPTS_CLINIC_ID) {
      rows = await fetchReportPromptsForClinic(DEFAULT_PROMPTS_CLINIC_ID);
    }
  } catch (err) {
    console.warn('[report_prompts] load failed, using fallback:', err);
    rows = [];
  }
  // A logout while the query ran leaves nothing behind for the next user.
  if (getCurrentClinicId() !== clinicId) return [];
  reportPrompts = rows;
  reportPromptsClinicId = clinicId;
  return getReportPrompts();
}

/** Forgets the loaded formats (after a format changes, and at logout). */
export function invalidateReportPromptsCache() {
  reportPrompts = [];
  reportPromptsClinicId = '';
}

// The name logout uses.
export const clearReportPrompts = invalidateReportPromptsCache;
