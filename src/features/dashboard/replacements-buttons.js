// "Apply replacements" and "Undo" beside the medical pane's Copy button. The rules themselves
// are edited on the Settings screen; here they are only run over the pane's text on demand.
import { byId, on, setShownAndEnabled } from '../../core/frame/dom.js';
import { showError, showWarning } from '../../core/frame/dialogs.js';
import { setStatusText } from '../../core/frame/status.js';
import { errorMessage } from '../../core/frame/text.js';
import { canUseReplacements } from '../../core/access/permissions-model.js';
import { applyReplacementsToText, hasAnyEnabledReplacement, textWithoutReplacements } from '../admin/replacement-rules.js';
import { getReplacements } from '../admin/replacements-state.js';
import { EVENTS, subscribe } from '../../core/events.js';

// Undo's snapshot, or null: `before`, the medical pane without replacements (its text before the
// first Apply, with what was appended since), `applied`, the pane as the last Apply left it, and
// `appended`, the transcripts appended after it.
let undoSnapshot = null;

const getUndoSnapshot = () => (undoSnapshot ? { ...undoSnapshot } : null);
const hasUndoSnapshot = () => undoSnapshot !== null;
function setUndoSnapshot(before, applied) {
  undoSnapshot = typeof before === 'string' && typeof applied === 'string' ? { before, applied, appended: '' } : null;
}

/**
 * A transcript entry is about to be appended to the medical pane holding `paneBefore`. Only an
 * append onto the untouched Apply result is remembered: Undo can then tell it from typed text.
 */
export function noteAppendedToMedicalPane(paneBefore, entry) {
  if (undoSnapshot && paneBefore === undoSnapshot.applied + undoSnapshot.appended) undoSnapshot.appended += entry;
}

/** A change made to the medical pane's text (a relabel) is made to Undo's texts too, so Undo keeps it. */
export function changeUndoTexts(change) {
  if (!undoSnapshot) return;
  const { before, applied, appended } = undoSnapshot;
  undoSnapshot = { before: change(before), applied: change(applied), appended: change(appended) };
}

const medicalPane = () => byId('medicalText');

function setPaneText(text) {
  const pane = medicalPane();
  if (!pane) return;
  pane.value = text;
  pane.scrollTop = pane.scrollHeight;
}

/** Shown and enabled only for a non-blank pane, some usable rule and the permission. */
export function syncApplyReplacementsButton() {
  const text = medicalPane()?.value ?? '';
  setShownAndEnabled('applyReplacementsBtn', text.trim() !== '' && hasAnyEnabledReplacement(getReplacements()) && canUseReplacements());
}

/** Shown and enabled only while there is a text to go back to. */
export function syncUndoReplacementsButton() {
  setShownAndEnabled('undoReplacementsBtn', hasUndoSnapshot());
}

/** The panes were cleared (or the user left): Undo has nothing to return to. */
export function clearReplacementsUndoSnapshot() {
  setUndoSnapshot(null);
}

export async function applyReplacementsToMedicalPane() {
  if (!canUseReplacements()) {
    await showWarning('Not allowed', 'You do not have permission to use Word Replacements.');
    return false;
  }
  const pane = medicalPane();
  const before = pane?.value ?? '';
  if (before.trim() === '') return false;
  if (!hasAnyEnabledReplacement(getReplacements())) {
    await showWarning('No replacements', 'Please add at least one enabled replacement in Settings.');
    return false;
  }
  try {
    const after = applyReplacementsToText(getReplacements(), before);
    // A second Apply keeps the first snapshot, so Undo returns to the text before any Apply
    // (with transcripts appended in between as they arrived).
    setUndoSnapshot(textWithoutReplacements(getUndoSnapshot(), before), after);
    setPaneText(after);
    syncApplyReplacementsButton();
    syncUndoReplacementsButton();
    setStatusText('Applied word replacements');
    return true;
  } catch (err) {
    await showError('Apply failed', errorMessage(err));
    return false;
  }
}

export function undoReplacementsOnMedicalPane() {
  if (!hasUndoSnapshot()) return false;
  const text = textWithoutReplacements(getUndoSnapshot(), medicalPane()?.value ?? '');
  setUndoSnapshot(null);
  setPaneText(text);
  syncApplyReplacementsButton();
  syncUndoReplacementsButton();
  setStatusText('Reverted word replacements');
  return true;
}

/** Wires the two buttons; they follow the pane, the rules, the access and the session. */
export function wireReplacementsButtons() {
  on('applyReplacementsBtn', 'click', () => { applyReplacementsToMedicalPane(); });
  on('undoReplacementsBtn', 'click', () => { undoReplacementsOnMedicalPane(); });
  // Typing into a blank pane makes it something to apply to.
  on('medicalText', 'input', () => syncApplyReplacementsButton());
  subscribe(EVENTS.replacementsChanged, syncApplyReplacementsButton);
  subscribe(EVENTS.accessChanged, syncApplyReplacementsButton);
  subscribe(EVENTS.signedOut, () => {
    clearReplacementsUndoSnapshot();
    syncUndoReplacementsButton();
    syncApplyReplacementsButton();
  });
}
