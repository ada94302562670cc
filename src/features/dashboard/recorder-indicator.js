// The recorder's blinking indicator and its duration timer. Both only follow the backend's
// recording_started / recording_stopped messages; signing out stops them too.
import { byId } from '../../core/frame/dom.js';
import {
  BLINK_INTERVAL_MS, DURATION_INTERVAL_MS, formatElapsed, indicatorView,
} from './message-rules.js';
import { resetRecordButton } from './record-button.js';

let blinkTimer = null;
let blinkPhase = false;
let blinkLabel = '';
let recordingStartMs = null;
let durationTimer = null;

function drawIndicator() {
  const el = byId('recordingIndicator');
  if (!el) return;
  const view = indicatorView(blinkPhase, blinkLabel);
  el.textContent = view.text;
  el.classList.toggle('rec-amber', view.colour === 'amber');
  el.classList.toggle('rec-red', view.colour === 'red');
}

/** Starts blinking with this label; a blink already running is replaced, never doubled. */
export function startRecordingIndicator(label) {
  if (blinkTimer) clearInterval(blinkTimer);
  blinkLabel = label == null ? '' : String(label);
  blinkPhase = false;
  drawIndicator();
  blinkTimer = setInterval(() => {
    blinkPhase = !blinkPhase;
    drawIndicator();
  }, BLINK_INTERVAL_MS);
}

export function stopRecordingIndicator() {
  if (blinkTimer) clearInterval(blinkTimer);
  blinkTimer = null;
  blinkPhase = false;
  const el = byId('recordingIndicator');
  if (el) {
    el.textContent = '';
    el.classList.remove('rec-amber', 'rec-red');
  }
}

function drawDuration() {
  const el = byId('recordingDuration');
  if (el) el.textContent = recordingStartMs === null ? '00:00' : formatElapsed(Date.now() - recordingStartMs);
}

export function startDurationTimer() {
  recordingStartMs = Date.now();
  const el = byId('recordingDuration');
  if (el) el.textContent = '00:00';
  if (durationTimer) clearInterval(durationTimer);
  durationTimer = setInterval(drawDuration, DURATION_INTERVAL_MS);
}

export function stopDurationTimer() {
  if (durationTimer) clearInterval(durationTimer);
  durationTimer = null;
  recordingStartMs = null;
  const el = byId('recordingDuration');
  if (el) el.textContent = '00:00';
}

/** Logout: the recorder's visible state only; the backend and its flags are left alone. */
export function resetRecorderView() {
  stopRecordingIndicator();
  stopDurationTimer();
  resetRecordButton();
}
