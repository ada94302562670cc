// The two transcript panes. Filled in by the dashboard work.

// Logout: both panes are emptied.
export function clearTranscripts() {}
