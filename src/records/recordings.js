// Recordings and reports of the active patient. Filled in by the recordings and reports work.

// Logout: loaded recordings and reports (and the patients they belong to) are emptied and the
// two lists redrawn.
export function clearRecordingsState() {}

// Redraws the recordings list (its Play buttons follow the play permission).
export function renderRecordingsUI() {}
