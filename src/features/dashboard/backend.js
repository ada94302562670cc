// The speech backend as the dashboard sees it: installing and starting it after login, and every
// message, installer report and exit the shell relays from it. This module owns the backend
// flags and the model choice.
import { safeInvoke } from '../../core/frame/bridge.js';
import { byId } from '../../core/frame/dom.js';
import { showError, showInfo, showModal, showWarning } from '../../core/frame/dialogs.js';
import { setDot, setStatus, setStatusText } from '../../core/frame/status.js';
import { hideProgress, setProgressIndeterminate, setProgressPercent } from '../../core/frame/progress.js';
import { getPageSetting } from '../../core/settings.js';
import { getSessionGeneration, isSignedIn } from '../../core/session/state.js';
import { canRecord } from '../../core/access/permissions-model.js';
import {
  FINAL_PROGRESS_HIDE_MS, dotForFg, loadFlagAfterStatus, percentProgressView, finalProgressView, errorStatusText,
  dialogTexts, recordingLabel, installProgressView, crashMessage, modelChangeQuestion, EARLIER_RECORDING_STATUS,
} from './message-rules.js';
import {
  startRecordingIndicator, stopRecordingIndicator, startDurationTimer, stopDurationTimer,
} from './recorder-indicator.js';
import { appendTranscript, replaceTranscripts } from './transcripts.js';
import { clearLiveSegments, finishLiveSegments, showLiveSegment } from './live-segments.js';
import { readSegment } from './live-segment-rules.js';
import { offerClinicianChoice, withdrawClinicianChoice } from './clinician-choice.js';
import { asText } from '../../core/frame/text.js';
import { FIXED_AUDIO_SOURCE } from '../records/recording-document.js';
import { setRecordButtonEnabled, showRecordButtonRecording } from './record-button.js';
import { forgetEngine, showEngine } from './engine-label.js';
import {
  afterBackendMessage, earlierRecordingOpen, forgetBackendWork, recordingStarted, recordingStopped,
  keepEndedSessionFiles, routeBackendMessage, stopOrphanRecording, storeRecordingFiles, storeTranscription,
} from './recording.js';

let backendStarted = false;
let modelLoaded = false;
let isModelLoadInProgress = false;
// From `recording_stopped` until the transcription is reported done or failed.
let transcriptionUnderWay = false;
let prevModel = byId('modelSelect')?.value || 'base';

export const isBackendStarted = () => backendStarted;
export const isModelLoaded = () => modelLoaded;

function hideBar() {
  setProgressIndeterminate(false);
  hideProgress();
}

// ---- start-up ----------------------------------------------------------------------------------

/** Installs (when a bundle address is set) and starts the backend once per page. */
export async function ensureBackendStarted() {
  if (backendStarted) return;
  // Started for a session that ends meanwhile, its failures go unshown: the next login tries again.
  const generation = getSessionGeneration();
  const forThisSession = { stillWanted: () => getSessionGeneration() === generation };
  setStatus('Connecting to backend…', 'amber');

  const bundleUrl = getPageSetting('BACKEND_BUNDLE_URL');
  let installRan = false;
  if (bundleUrl) {
    setStatusText('Preparing backend…');
    installRan = true;
    try {
      await safeInvoke('ensure_backend_installed', {
        backendBundleUrl: bundleUrl,
        backendBundleSha256: getPageSetting('BACKEND_BUNDLE_SHA256') || '',
      }, forThisSession);
    } catch (err) {
      // An earlier install may still be in place, so the start is tried regardless.
      console.error('Backend install failed:', asText(err && err.message !== undefined ? err.message : err));
      hideBar();
    }
  }

  setStatusText('Connecting to backend…');
  if (installRan) setProgressIndeterminate(true);
  try {
    await safeInvoke('start_backend', undefined, forThisSession);
  } catch (err) {
    // Nothing is starting any more; the next login tries again.
    hideBar();
    throw err;
  }
  try {
    await safeInvoke('set_audio_source', { source: FIXED_AUDIO_SOURCE }, forThisSession);
  } catch {
    // Its dialog has been shown; the backend keeps its own default source.
  }
  backendStarted = true;
}

/** Re-asserts the pill and the record button from the flags: a backend that survived a logout
 *  does not announce its model again. */
export function syncBackendUi() {
  if (!isSignedIn()) return;
  if (!backendStarted) {
    setStatus('Connecting to backend…', 'amber');
    setRecordButtonEnabled(false);
  } else if (!modelLoaded) {
    setStatus('Resuming backend…', 'amber');
    setRecordButtonEnabled(false);
  } else if (earlierRecordingOpen()) {
    // A press now would stop that recording, not start this user's.
    setStatus(EARLIER_RECORDING_STATUS, 'amber');
    setRecordButtonEnabled(false);
  } else {
    setStatus('Ready', 'green');
    setRecordButtonEnabled(canRecord());
  }
}

// ---- backend messages --------------------------------------------------------------------------

function onProgress(msg) {
  switch (msg.mode) {
    case 'percent': {
      const view = percentProgressView(msg, isModelLoadInProgress, transcriptionUnderWay);
      isModelLoadInProgress = view.loadFlag;
      if (view.ignore) return;
      setProgressPercent(view.percent);
      if (view.statusText !== null) setStatusText(view.statusText);
      setDot('amber');
      return;
    }
    case 'indeterminate':
      setProgressIndeterminate(msg.active === true);
      return;
    case 'final': {
      isModelLoadInProgress = false;
      transcriptionUnderWay = false;
      const view = finalProgressView(msg);
      setProgressPercent(view.percent);
      if (view.statusText !== null) setStatusText(view.statusText);
      setTimeout(hideProgress, FINAL_PROGRESS_HIDE_MS);
      return;
    }
    case 'error':
      isModelLoadInProgress = false;
      transcriptionUnderWay = false;
      setProgressPercent(0);
      hideProgress();
      setDot('red');
      return;
    default:
  }
}

function onModelSelection(msg) {
  const model = asText(msg.model).trim();
  const select = byId('modelSelect');
  if (!model || !select) return;
  // The list can only show the models it offers.
  if (![...select.options].some((o) => o.value === model)) return;
  select.value = model;
  prevModel = model;
}

function onRecordingStarted(msg, tag) {
  recordingStarted(tag);
  // A new recording starts clean.
  clearLiveSegments();
  showRecordButtonRecording(true);
  startRecordingIndicator(recordingLabel(msg));
  startDurationTimer();
  setDot('red');
}

function onRecordingStopped() {
  transcriptionUnderWay = true;
  recordingStopped();
  showRecordButtonRecording(false);
  stopRecordingIndicator();
  stopDurationTimer();
  setDot('green');
}

// A message about a recording of a session that has ended: the backend's flags follow it; the
// screen, the panes and the store do not.
function followEndedSession(msg, tag) {
  switch (msg.type) {
    case 'status':
      isModelLoadInProgress = loadFlagAfterStatus(asText(msg.text), isModelLoadInProgress);
      return;
    case 'progress':
      if (msg.mode === 'percent') isModelLoadInProgress = percentProgressView(msg, isModelLoadInProgress).loadFlag;
      if (msg.mode === 'final' || msg.mode === 'error') {
        isModelLoadInProgress = false;
        transcriptionUnderWay = false;
      }
      return;
    case 'transcription_done':
      isModelLoadInProgress = false;
      transcriptionUnderWay = false;
      // Its turns still go with the recording, for the user who started it.
      storeTranscription(msg, tag);
      return;
    case 'recording_started':
      stopOrphanRecording(tag);
      syncBackendUi();
      return;
    case 'recording_stopped':
      transcriptionUnderWay = true;
      // This user's button is free now.
      syncBackendUi();
      return;
    case 'engine':
      showEngine(msg);
      return;
    case 'recording_files':
      if (!keepEndedSessionFiles(msg, tag)) console.warn('A recording of an ended session is not stored for the signed-in one.');
      return;
    default:
  }
}

function onError(msg) {
  const { title, message } = dialogTexts(msg, 'Error');
  setStatus(errorStatusText(message), 'red');
  showError(title, message);
}

/** One message of the speech backend; other types (and anything not a message) are ignored. */
export function handlePythonMessage(msg) {
  if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
  const { tag, ended } = routeBackendMessage(msg);
  if (ended) followEndedSession(msg, tag);
  else handleOwnMessage(msg, tag);
  afterBackendMessage();
}

function onStatus(msg) {
  const text = asText(msg.text);
  isModelLoadInProgress = loadFlagAfterStatus(text, isModelLoadInProgress);
  setStatus(text, dotForFg(msg.fg));
}

function onModelLoaded() {
  modelLoaded = true;
  isModelLoadInProgress = false;
  setStatus('Model loaded — ready to record', 'green');
  // Enabled whatever the permission: pressing the button checks it.
  setRecordButtonEnabled(!earlierRecordingOpen());
  hideBar();
}

function onTranscriptionSegment(msg, tag) {
  const segment = readSegment(msg);
  if (segment) showLiveSegment(tag, segment);
}

function onTranscriptionDone(msg, tag) {
  isModelLoadInProgress = false;
  transcriptionUnderWay = false;
  finishLiveSegments(tag);
  const stamp = appendTranscript(msg.original, msg.medical);
  storeTranscription(msg, tag);
  offerClinicianChoice(msg, tag, stamp);
  setStatus('Ready', 'green');
  hideBar();
}

function onAudioSourceInfo(msg) {
  const info = byId('audioInfo');
  if (info) info.textContent = asText(msg.text);
}

const showDialog = (show, { title, message }) => show(title, message);

function onBackendReady() {
  isModelLoadInProgress = true;
  setStatusText('Backend ready — loading model…');
}

// Message type → handler (msg, tag) for messages of the signed-in session; other types are ignored.
const OWN_MESSAGES = {
  status: onStatus,
  progress: onProgress,
  model_loaded: onModelLoaded,
  model_selection: onModelSelection,
  engine: (msg) => showEngine(msg),
  record_button: (msg) => setRecordButtonEnabled(msg.enabled === true && !earlierRecordingOpen()),
  recording_started: onRecordingStarted,
  recording_stopped: onRecordingStopped,
  // Stored beside the other messages, under the patient the recording started for; a failure
  // shows its own warning.
  recording_files: (msg, tag) => storeRecordingFiles(msg, tag),
  transcription_segment: onTranscriptionSegment,
  transcription_done: onTranscriptionDone,
  transcripts: (msg) => {
    replaceTranscripts(msg.original, msg.medical);
    withdrawClinicianChoice();
  },
  audio_source_info: onAudioSourceInfo,
  warning: (msg) => showDialog(showWarning, dialogTexts(msg, 'Warning')),
  info: (msg) => showDialog(showInfo, dialogTexts(msg, 'Info')),
  error: onError,
  backend_ready: onBackendReady,
};

function handleOwnMessage(msg, tag) {
  const handler = Object.hasOwn(OWN_MESSAGES, msg.type) ? OWN_MESSAGES[msg.type] : null;
  if (handler) handler(msg, tag);
}

/** One progress report of the backend installer. */
export function handleBackendInstallProgress(payload) {
  const view = installProgressView(payload);
  if (!view) return;
  if (view.indeterminate) setProgressIndeterminate(true);
  else setProgressPercent(view.percent);
  setStatusText(view.statusText);
}

/** The backend process ended. */
export function handlePythonTerminated(payload) {
  showError('Backend Crashed', crashMessage(payload));
  setRecordButtonEnabled(false);
  setDot('red');
  // The shell counts an ended process as gone and starts a new one on the next start_backend,
  // so forgetting the start (and the model it had loaded) lets the next login bring up a fresh
  // backend instead of re-asserting "Ready" for one that no longer exists.
  backendStarted = false;
  modelLoaded = false;
  isModelLoadInProgress = false;
  transcriptionUnderWay = false;
  forgetBackendWork();
  forgetEngine();
  // A recording under way ended with the process.
  showRecordButtonRecording(false);
  stopRecordingIndicator();
  stopDurationTimer();
}

// ---- model list --------------------------------------------------------------------------------

/** A change of the model list: asked first once a model is loaded, since switching reloads it. */
export async function handleModelSelectChange() {
  const select = byId('modelSelect');
  if (!select) return;
  const next = select.value;
  if (!modelLoaded) {
    prevModel = next;
    // Not awaited: the backend answers with model_selection and its loading messages. A refused
    // command has shown its dialog and reaches the page-wide handler.
    safeInvoke('set_model', { model: next });
    return;
  }
  const previous = prevModel;
  select.value = previous;
  const yes = await showModal('🔄', 'Reload Model', modelChangeQuestion(previous, next), [
    { label: 'Yes, reload', resolve: true, primary: true },
    { label: 'Cancel', resolve: false, primary: false },
  ]);
  if (yes !== true) return;
  select.value = next;
  prevModel = next;
  safeInvoke('set_model', { model: next });
}
