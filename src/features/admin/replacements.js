// Word replacements: each user's correction rules per clinic, loaded from the cloud with a local
// copy as fallback, edited on the Settings tab and run over the dashboard's medical pane.
import { byId } from '../../core/frame/dom.js';
import { showError, showInfo, showModal, showWarning } from '../../core/frame/dialogs.js';
import { errorMessage } from '../../core/frame/text.js';
import { mergeDoc, readDocFromServer, serverTime } from '../../core/store/cloud.js';
import { wordReplacementsDocId } from '../../core/store/ids.js';
import { localGet, localSetJson, wordReplacementsKey } from '../../core/store/local.js';
import { getCurrentClinicId, getCurrentUid, getSessionGeneration } from '../../core/session/state.js';
import { EVENTS, publish } from '../../core/events.js';
import { canUseReplacements } from '../../core/access/permissions-model.js';
import {
  cleanReplacements, computeReplacementIssues, newReplacementRule, parseCachedReplacements,
  readReplacements, restoreReplacementAt,
} from './replacement-rules.js';
import {
  clearReplacementsDirty, getReplacements, getReplacementsRevision,
  markReplacementsDirty, resetReplacementsState, setReplacements, setReplacementsSearch,
} from './replacements-state.js';
import {
  focusFirstReplaceField, refreshReplacementMarks, refreshReplacementsPreview, renderReplacementRows,
  resetReplacementsView, rowIndexOf, setReplacementsStatus,
} from './replacements-view.js';

// The dashboard runs the rules over its pane, so it hears of every change to them.
const announceChange = () => publish(EVENTS.replacementsChanged);

const COLLECTION = 'word_replacements';

// Only the newest load may set the list; an older one that ends later is dropped.
let loadSeq = 0;

const keysOfSession = () => ({ clinicId: getCurrentClinicId(), userId: getCurrentUid() });

/** Rows, marks, preview and the Apply button after the list changed. */
function refreshAfterListChange() {
  renderReplacementRows();
  refreshReplacementsPreview();
  announceChange();
}

// Rows edited since the last load or save; "Synced" would claim they are stored.
const NOT_SAVED = 'Not saved yet';

function markDirtyAndRefresh({ redraw = false, apply = true } = {}) {
  markReplacementsDirty();
  setReplacementsStatus(NOT_SAVED);
  if (redraw) renderReplacementRows(); else refreshReplacementMarks();
  refreshReplacementsPreview();
  if (apply) announceChange();
}

// ---- stores ----------------------------------------------------------------------------------

/** The cached list for the signed-in user (an empty list when absent or unreadable). */
export function loadReplacementsFromLocal() {
  const { clinicId, userId } = keysOfSession();
  const list = parseCachedReplacements(localGet(wordReplacementsKey(clinicId, userId)));
  setReplacements(list);
  return list;
}

/** Writes the cleaned list to the local cache; storage failures are ignored. */
export function saveReplacementsToLocal(list = getReplacements()) {
  const { clinicId, userId } = keysOfSession();
  return localSetJson(wordReplacementsKey(clinicId, userId), cleanReplacements(list));
}

/**
 * Replaces the list by the user's stored rules: the cloud's, else the local copy ("Offline
 * (local)"). Unsaved edits are dropped. Failures end in a status, never in an exception.
 */
export async function loadReplacementsFromCloud() {
  const seq = ++loadSeq;
  const generation = getSessionGeneration();
  const stale = () => seq !== loadSeq || generation !== getSessionGeneration();
  if (!canUseReplacements()) {
    setReplacements([]);
    setReplacementsSearch('');
    clearReplacementsDirty();
    setReplacementsStatus('Not allowed');
    refreshAfterListChange();
    return;
  }
  setReplacementsStatus('Loading…');
  const { clinicId, userId } = keysOfSession();
  if (!clinicId || !userId) {
    setReplacementsStatus('Not logged in');
  } else {
    try {
      const found = await readDocFromServer(COLLECTION, wordReplacementsDocId(clinicId, userId));
      if (stale()) return;
      const list = readReplacements(found && found.data ? found.data.items : []);
      setReplacements(list);
      saveReplacementsToLocal(list);
      setReplacementsStatus('Synced');
    } catch (err) {
      if (stale()) return;
      console.error('Word replacements: cloud read failed, using the local copy:', errorMessage(err));
      loadReplacementsFromLocal();
      setReplacementsStatus('Offline (local)');
    }
  }
  clearReplacementsDirty();
  refreshAfterListChange();
}

/**
 * Stores the cleaned list in the user's document (merged) and the local cache. Rejects with the
 * store's message, or "Not logged in" without a clinic id or user id; the status says which.
 */
export async function saveReplacementsToCloud() {
  const generation = getSessionGeneration();
  const revision = getReplacementsRevision();
  setReplacementsStatus('Saving…');
  const { clinicId, userId } = keysOfSession();
  try {
    if (!clinicId || !userId) throw new Error('Not logged in');
    const items = cleanReplacements(getReplacements());
    await mergeDoc(COLLECTION, wordReplacementsDocId(clinicId, userId), {
      clinicId, userId, updatedAtMs: Date.now(), updatedAt: serverTime(), items,
    });
    if (generation !== getSessionGeneration()) return;
    saveReplacementsToLocal(items);
    // Edits made while the write was under way are not in it, so they stay unsaved.
    const allStored = revision === getReplacementsRevision();
    if (allStored) clearReplacementsDirty();
    setReplacementsStatus(allStored ? 'Synced' : NOT_SAVED);
    refreshReplacementMarks();
    announceChange();
  } catch (err) {
    if (generation === getSessionGeneration()) setReplacementsStatus('Save failed');
    throw err;
  }
}

// ---- the tab's actions -------------------------------------------------------------------------

export function addReplacement() {
  setReplacements([newReplacementRule(), ...getReplacements()]);
  markDirtyAndRefresh({ redraw: true });
  focusFirstReplaceField();
}

export async function saveReplacementsFromTab() {
  const issues = computeReplacementIssues(getReplacements());
  if (issues.missing > 0) {
    renderReplacementRows();
    await showWarning('Fix replacements', 'Enabled replacements must have a value in the “Replace” field.');
    return false;
  }
  if (issues.duplicates.size > 0) {
    renderReplacementRows();
    await showWarning('Fix duplicates', 'You have duplicate enabled “Replace” values. Disable or delete one of the duplicates before saving.');
    return false;
  }
  try {
    await saveReplacementsToCloud();
  } catch (err) {
    await showError('Save failed', errorMessage(err));
    return false;
  }
  await showInfo('Saved', 'Your word replacements were saved to your account.');
  return true;
}

// Deletions and their undo are stored at once, without the checks of "Save changes".
async function autoSave(what) {
  try {
    await saveReplacementsToCloud();
    return true;
  } catch {
    await showError('Auto-save failed', `${what} was applied locally but could not be saved to the database. Please check your connection and click “Save changes”.`);
    return false;
  }
}

export async function deleteReplacementAt(index) {
  const rule = getReplacements()[index];
  if (!rule) return false;
  const generation = getSessionGeneration();
  const go = await showModal('⚠', 'Delete replacement', 'Delete this replacement rule?', [
    { label: 'Cancel', resolve: false, primary: false },
    { label: 'Delete', resolve: true, primary: true },
  ]);
  if (!go || generation !== getSessionGeneration()) return false;
  // The list may have been reloaded while the dialog was open; the rule is found by identity.
  const position = getReplacements().indexOf(rule);
  if (position < 0) return false;
  setReplacements(getReplacements().filter((_, i) => i !== position));
  markDirtyAndRefresh({ redraw: true });
  await autoSave('Deletion');
  if (generation !== getSessionGeneration()) return true;

  const undo = await showModal('ℹ', 'Deleted', 'Replacement deleted.', [
    { label: 'Undo', resolve: true, primary: false },
    { label: 'OK', resolve: false, primary: true },
  ]);
  if (!undo || generation !== getSessionGeneration()) return true;
  setReplacements(restoreReplacementAt(getReplacements(), rule, position));
  markDirtyAndRefresh({ redraw: true });
  await autoSave('Undo');
  return true;
}

function editRule(index, change, opts) {
  const rule = getReplacements()[index];
  if (!rule) return;
  change(rule);
  markDirtyAndRefresh(opts);
}

/** Logout: the list, search and dirty flag go; the tab follows. */
export function clearReplacementsState() {
  loadSeq += 1;
  resetReplacementsState();
  resetReplacementsView();
  announceChange();
}

// ---- wiring ------------------------------------------------------------------------------------

function onListInput(ev) {
  const t = ev.target;
  const index = rowIndexOf(t);
  if (index < 0) return;
  if (t.classList.contains('repl-from')) editRule(index, (r) => { r.from = t.value; });
  else if (t.classList.contains('repl-to')) editRule(index, (r) => { r.to = t.value; });
}

function onListChange(ev) {
  const t = ev.target;
  if (!t.classList.contains('repl-enabled')) return;
  editRule(rowIndexOf(t), (r) => { r.enabled = t.checked; });
}

function onListClick(ev) {
  const t = ev.target;
  const index = rowIndexOf(t);
  if (index < 0) return;
  if (t.classList.contains('repl-case')) {
    editRule(index, (r) => { r.caseSensitive = r.caseSensitive !== true; }, { apply: false });
    const on = getReplacements()[index]?.caseSensitive === true;
    t.classList.toggle('active', on);
    t.setAttribute('aria-pressed', String(on));
  } else if (t.classList.contains('repl-delete')) {
    deleteReplacementAt(index).catch((err) => console.error('Delete replacement:', errorMessage(err)));
  }
}

function onListKeydown(ev) {
  if (ev.key !== 'Enter' || ev.isComposing) return;
  const t = ev.target;
  if (t.classList.contains('repl-from')) {
    ev.preventDefault();
    t.closest('.repl-row')?.querySelector('.repl-to')?.focus();
  } else if (t.classList.contains('repl-to')) {
    ev.preventDefault();
    addReplacement();
  }
}

/** Wires the tab's toolbar, rows and preview. */
export function wireReplacementsUi() {
  byId('replacementsSearchInput')?.addEventListener('input', (ev) => {
    setReplacementsSearch(ev.target.value);
    renderReplacementRows();
  });
  byId('addReplacementBtn')?.addEventListener('click', () => addReplacement());
  byId('replacementsSaveBtn')?.addEventListener('click', () => {
    saveReplacementsFromTab().catch((err) => console.error('Save replacements:', errorMessage(err)));
  });
  byId('replacementsPreviewInput')?.addEventListener('input', () => refreshReplacementsPreview());
  const list = byId('replacementsList');
  list?.addEventListener('input', onListInput);
  list?.addEventListener('change', onListChange);
  list?.addEventListener('click', onListClick);
  list?.addEventListener('keydown', onListKeydown);
}
