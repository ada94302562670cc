// The recorder's blinking indicator and duration timer. The dashboard work adds starting them;
// signing out already needs them stopped.
import { byId } from '../frame/dom.js';

let blinkTimer = null;
let durationTimer = null;

export function stopRecordingIndicator() {
  if (blinkTimer) clearInterval(blinkTimer);
  blinkTimer = null;
  const el = byId('recordingIndicator');
  if (el) el.textContent = '';
}

export function stopDurationTimer() {
  if (durationTimer) clearInterval(durationTimer);
  durationTimer = null;
  const el = byId('recordingDuration');
  if (el) el.textContent = '00:00';
}
