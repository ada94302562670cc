// The dashboard feature: the recorder (the speech backend's controls, messages and state) and the
// two transcript panes with their word-replacement buttons.
import { listenToShell } from '../../core/frame/bridge.js';
import { EVENTS, subscribe } from '../../core/events.js';
import {
  ensureBackendStarted, handleBackendInstallProgress, handlePythonMessage, handlePythonTerminated, syncBackendUi,
} from './backend.js';
import { wireDashboardControls } from './controls.js';
import { wireReplacementsButtons } from './replacements-buttons.js';
import { clearTranscripts } from './transcripts.js';
import { resetRecorderView } from './recorder-indicator.js';
import { syncRecordButtonAccess } from './record-button.js';
import { releaseRecordingHold } from './recording.js';
import { withdrawClinicianChoice } from './clinician-choice.js';

// Login: the backend installed and running, then its state re-asserted on the dashboard.
async function onSignedIn({ stillCurrent }) {
  await ensureBackendStarted();
  if (stillCurrent()) syncBackendUi();
}

// Logout: the panes, the recorder's view and the hold on the recording's patient; the backend
// keeps running with its model. What it still reports of this session is dropped (recording.js).
function onSignedOut() {
  clearTranscripts();
  withdrawClinicianChoice();
  resetRecorderView();
  releaseRecordingHold();
}

/** Wires the controls, then listens to the backend's events (each subscription completed first). */
export async function init() {
  wireDashboardControls();
  wireReplacementsButtons();
  subscribe(EVENTS.signedIn, onSignedIn);
  subscribe(EVENTS.signedOut, onSignedOut);
  subscribe(EVENTS.accessChanged, syncRecordButtonAccess);
  await listenToShell('python-message', handlePythonMessage);
  await listenToShell('backend-install-progress', handleBackendInstallProgress);
  await listenToShell('python-terminated', handlePythonTerminated);
}
