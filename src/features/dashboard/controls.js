// The dashboard's buttons and lists. Commands to the backend are not awaited for an answer: the
// backend reports back with its own messages, and a command the shell refuses has already shown
// "Command failed" and goes on to the page-wide handler.
import { safeInvoke } from '../../core/frame/bridge.js';
import { byId, on } from '../../core/frame/dom.js';
import { showWarning } from '../../core/frame/dialogs.js';
import { copyToClipboard } from '../../core/frame/clipboard.js';
import { canRecord } from '../../core/access/permissions-model.js';
import { hasActivePatientSelected } from '../records/patients.js';
import { handleModelSelectChange } from './backend.js';
import { recordPressed } from './recording.js';
import { clearTranscriptPanes, getMedicalTranscript, getOriginalTranscript } from './transcripts.js';
import { withdrawClinicianChoice, wireClinicianChoice } from './clinician-choice.js';

/** The record button starts and stops alike; its label only follows the backend's messages. */
export async function handleRecordButton() {
  if (!canRecord()) {
    await showWarning('Not allowed', 'You do not have permission to record.');
    return false;
  }
  if (!hasActivePatientSelected()) {
    await showWarning('Patient required', 'Please select a patient before starting recording.');
    return false;
  }
  recordPressed();
  await safeInvoke('toggle_recording');
  return true;
}

export function handleLanguageChange() {
  const select = byId('languageSelect');
  if (!select) return Promise.resolve(null);
  const option = select.options[select.selectedIndex];
  return safeInvoke('set_language', { code: select.value, name: option ? option.textContent : '' });
}

export function wireDashboardControls() {
  on('recordBtn', 'click', () => { handleRecordButton(); });
  on('modelSelect', 'change', () => { handleModelSelectChange(); });
  on('languageSelect', 'change', () => { handleLanguageChange(); });
  on('refreshBtn', 'click', () => { safeInvoke('refresh_devices'); });
  // The backend reads its configuration again; with no sizes to choose, this is how a changed
  // engine setting takes effect.
  on('engineReloadBtn', 'click', () => { safeInvoke('reload_model'); });
  on('clearBtn', 'click', () => {
    clearTranscriptPanes();
    withdrawClinicianChoice();
  });
  wireClinicianChoice();
  on('copyOriginalBtn', 'click', () => { copyToClipboard('Original transcription', getOriginalTranscript()); });
  on('copyMedicalBtn', 'click', () => { copyToClipboard('Medical terminology', getMedicalTranscript()); });
}
