// The signed-in user's word-replacement rules and the state around them. The one owner: other
// modules read and change it only through these operations.

let replacements = [];
let dirty = false;
let searchText = '';
// Counts edits, so that a save finishing after a further edit leaves the list unsaved.
let editRevision = 0;
// Undo's snapshot, or null: `before`, the medical pane without replacements (its text before the
// first Apply, with what was appended since), and `applied`, the pane as the last Apply left it.
let undoSnapshot = null;
// Bumped at logout: work that started for one user and ends later must not touch the next one's.
let sessionEpoch = 0;

export const getReplacements = () => replacements;
export function setReplacements(list) {
  replacements = Array.isArray(list) ? list : [];
}

export const isReplacementsDirty = () => dirty;
export const getReplacementsRevision = () => editRevision;
export function markReplacementsDirty() {
  editRevision += 1;
  dirty = true;
}
export function clearReplacementsDirty() {
  dirty = false;
}

export const getReplacementsSearch = () => searchText;
export function setReplacementsSearch(text) {
  searchText = typeof text === 'string' ? text : '';
}

export const getUndoSnapshot = () => (undoSnapshot ? { ...undoSnapshot } : null);
export const hasUndoSnapshot = () => undoSnapshot !== null;
export function setUndoSnapshot(before, applied) {
  undoSnapshot = typeof before === 'string' && typeof applied === 'string' ? { before, applied } : null;
}

export const getReplacementsEpoch = () => sessionEpoch;

/** Logout: no rules, no search, nothing unsaved, no undo snapshot. */
export function resetReplacementsState() {
  sessionEpoch += 1;
  replacements = [];
  dirty = false;
  searchText = '';
  undoSnapshot = null;
}
