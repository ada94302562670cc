// Report formats available for generation. Filled in by the report generation work.

export async function loadReportPromptsFromCloud(_options = {}) {
  return [];
}

// Logout: the loaded formats and their clinic mark are emptied.
export function clearReportPrompts() {}
