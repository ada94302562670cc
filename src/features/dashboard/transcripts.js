// The two transcript panes ("original" and "medical"). They are plain editable text that other
// features read as they stand; nothing here stores them.
import { byId } from '../../core/frame/dom.js';
import {
  syncApplyReplacementsButton, syncUndoReplacementsButton, clearReplacementsUndoSnapshot, noteAppendedToMedicalPane,
  changeUndoTexts,
} from './replacements-buttons.js';
import { asText } from '../../core/frame/text.js';
import { transcriptEntry } from './message-rules.js';
import { clearLiveSegments } from './live-segments.js';

function appendTo(id, text, stamp) {
  const pane = byId(id);
  if (!pane || text === '') return;
  const entry = transcriptEntry(stamp, text);
  if (id === 'medicalText') noteAppendedToMedicalPane(pane.value, entry);
  pane.value += entry;
  pane.scrollTop = pane.scrollHeight;
}

const PANE_IDS = ['originalText', 'medicalText'];

/** Appends each non-empty text to its pane under one local date-and-time stamp. → the stamp. */
export function appendTranscript(original, medical) {
  const stamp = new Date().toLocaleString();
  appendTo('originalText', asText(original), stamp);
  appendTo('medicalText', asText(medical), stamp);
  syncApplyReplacementsButton();
  return stamp;
}

/**
 * Changes both panes' texts by `change(text)` → { text, found } (and the replacements' Undo
 * texts with them, so an Undo keeps the change). → whether either pane held what it looked for.
 */
export function changePaneTexts(change) {
  let found = false;
  for (const id of PANE_IDS) {
    const pane = byId(id);
    if (!pane) continue;
    const { text, found: here } = change(pane.value);
    found = found || here;
    if (text === pane.value) continue;
    const { scrollTop } = pane;
    pane.value = text;
    pane.scrollTop = scrollTop;
  }
  changeUndoTexts((text) => change(text).text);
  return found;
}

/** Replaces both panes by the backend's whole texts (empty when missing). */
export function replaceTranscripts(original, medical) {
  const o = byId('originalText');
  const m = byId('medicalText');
  if (o) o.value = asText(original);
  if (m) m.value = asText(medical);
  syncApplyReplacementsButton();
}

/** Logout: both panes are emptied, with the live segments under them. */
export function clearTranscripts() {
  clearLiveSegments();
  for (const id of PANE_IDS) {
    const pane = byId(id);
    if (pane) pane.value = '';
  }
}

/** The Clear button: empty panes leave nothing for the replacements' Undo to return to. */
export function clearTranscriptPanes() {
  clearTranscripts();
  clearReplacementsUndoSnapshot();
  syncUndoReplacementsButton();
  syncApplyReplacementsButton();
}

export function getOriginalTranscript() {
  return byId('originalText')?.value ?? '';
}

export function getMedicalTranscript() {
  return byId('medicalText')?.value ?? '';
}
