// Report formats administration. Filled in by the report formats work; these are the operations
// the rest of the page already calls.

/** Loads the clinic's report formats into the admin list. */
export async function loadAdminReportFormatsFromCloud() {}

/** Drops the administered formats and their search text (logout). */
export function clearReportFormatsAdminState() {}
