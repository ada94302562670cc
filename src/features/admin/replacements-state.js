// The signed-in user's word-replacement rules and the state around them. The one owner: other
// modules read and change it only through these operations.

let replacements = [];
let dirty = false;
let searchText = '';
// Counts edits, so that a save finishing after a further edit leaves the list unsaved.
let editRevision = 0;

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

/** Logout: no rules, no search, nothing unsaved. */
export function resetReplacementsState() {
  replacements = [];
  dirty = false;
  searchText = '';
}
