// Word replacements. Filled in by the word replacements work; these are the operations the rest
// of the page already calls.

/** Loads the signed-in user's replacement rules. */
export async function loadReplacementsFromCloud() {}

/** Drops the rules, their search text and the undo snapshot (logout). */
export function clearReplacementsState() {}

/** Brings the dashboard's "Apply replacements" button in line with the rules and permission. */
export function syncApplyReplacementsButton() {}

/** Drops the dashboard's undo snapshot (the transcript panes were cleared). */
export function clearReplacementsUndoSnapshot() {}

/** Brings the dashboard's "Undo" button in line with the undo snapshot. */
export function syncUndoReplacementsButton() {}

export const syncApplyReplacementsUi = syncApplyReplacementsButton;
