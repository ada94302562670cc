// The signed-in user's word-replacement rules and the state around them. The one owner: other
// modules read and change it only through these operations.

let replacements = [];
let dirty = false;
let searchText = '';
// Counts edits, so that a save finishing after a further edit leaves the list unsaved.
let editRevision = 0;
// The medical pane's text before the first Apply, or null.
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

export const getUndoSnapshot = () => undoSnapshot;
export const hasUndoSnapshot = () => undoSnapshot !== null;
export function setUndoSnapshot(text) {
  undoSnapshot = typeof text === 'string' ? text : null;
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
