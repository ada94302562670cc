// The record button. This module is the only one that writes it: whether it can be pressed
// (the backend's state and the recording permission) and whether it shows a recording under way.
import { byId } from '../../core/frame/dom.js';
import { canRecord } from '../../core/access/permissions-model.js';
import { RECORD_LABEL_IDLE, RECORD_LABEL_STOP } from './message-rules.js';

const button = () => byId('recordBtn');

// What the backend and the permission allow, and whether a logout's stop holds the button off.
let wanted = false;
let locked = false;

function apply() {
  const btn = button();
  if (btn) btn.disabled = locked || !wanted;
}

export function setRecordButtonEnabled(enabled) {
  wanted = !!enabled;
  apply();
}

/** While a logout stops and keeps a recording, no press may start another. */
export function lockRecordButton(lock) {
  locked = !!lock;
  apply();
}

export function showRecordButtonRecording(recording) {
  const btn = button();
  if (!btn) return;
  btn.textContent = recording ? RECORD_LABEL_STOP : RECORD_LABEL_IDLE;
  btn.classList.toggle('recording', recording);
}

/** Disables recording without the permission; enabling is the backend's business. */
export function syncRecordButtonAccess() {
  if (!canRecord()) setRecordButtonEnabled(false);
}

/** Logout: disabled and idle. */
export function resetRecordButton() {
  locked = false;
  setRecordButtonEnabled(false);
  showRecordButtonRecording(false);
}
