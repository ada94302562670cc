// The recording and the session it belongs to. A recording is tagged, when it starts, with the
// session and the active patient of that moment; the patient stays fixed (held) until the
// recording stops, and its files are stored under that patient. Messages about a recording of a
// session that has since ended are not shown or stored for the next one (backend-work.js), and a
// logout first stops and keeps the recording of its own session.
import { safeInvoke } from '../../core/frame/bridge.js';
import { showModal } from '../../core/frame/dialogs.js';
import { setStatus } from '../../core/frame/status.js';
import { getCurrentClinicId, getCurrentUid, getSessionGeneration, isSignedIn } from '../../core/session/state.js';
import { getActivePatientRecord } from '../records/patients.js';
import { holdActivePatient } from '../records/patient-hold.js';
import { keepRecordingFilesForLater, saveRecordingMetadataForActivePatient } from '../records/recordings.js';
import { saveRecordingTranscript } from '../records/recording-transcripts.js';
import { BackendWork, tagEnded } from './backend-work.js';
import {
  RECORDING_FILES_WAIT_MS, keepingRecordingStatus, recordingHoldReason, recordingNotHandedOverText,
} from './message-rules.js';
import { lockRecordButton } from './record-button.js';

const work = new BackendWork();
// The hold on the patient of the recording under way: its tag and its release.
let held = null;
// The store of the latest recording's files, until it settles.
let storing = null;
// A logout waiting for its recording's files: its time limit and how it is told.
let handover = null;

// The tag of a press on the record button that starts a recording, until the backend reports
// the start: the press, not the answer, decides whose recording it is.
let pressedStart = null;

function newTag() {
  if (!isSignedIn()) return { session: null, patient: null };
  const p = getActivePatientRecord();
  return {
    session: getSessionGeneration(), clinicId: getCurrentClinicId(), userId: getCurrentUid(),
    patient: p ? { id: p.id, name: p.name } : null,
  };
}

function startTag() {
  const tag = pressedStart || newTag();
  pressedStart = null;
  return tag;
}

/** The record button sends toggle_recording: with nothing under way, that starts a recording. */
export function recordPressed() {
  if (!work.underWay()) pressedStart = newTag();
}

/**
 * Follows one backend message: the tag of the recording it reports on (null: not about a
 * recording, so it is the signed-in session's), and whether that tag's session has ended.
 */
export function routeBackendMessage(msg) {
  const tag = work.route(msg, msg.type === 'recording_started' ? startTag : newTag);
  return { tag, ended: tagEnded(tag, getSessionGeneration()) };
}

/** A recording of an earlier session that the backend has not yet reported stopped. */
export const earlierRecordingOpen = () => tagEnded(work.underWay(), getSessionGeneration());

function checkHandover() {
  if (!handover || work.openRecording() || storing) return;
  clearTimeout(handover.timer);
  const { settle } = handover;
  handover = null;
  settle(true);
}

function releaseHold() {
  if (held) held.release();
  held = null;
}

/** recording_started of this session: its patient is held until it stops. */
export function recordingStarted(tag) {
  if (!tag || !tag.patient || (held && held.tag === tag)) return;
  releaseHold();
  held = { tag, release: holdActivePatient(recordingHoldReason(tag.patient.name)) };
}

/** recording_stopped: the patient is free again (the files go to the tagged one). */
export function recordingStopped() {
  releaseHold();
  checkHandover();
}

/** recording_files of this session: stored under the patient the recording started for. */
export function storeRecordingFiles(msg, tag) {
  if (handover) clearTimeout(handover.timer); // the files came: what is left is the store's own time
  // Files of no known start go to the active patient.
  const stored = tag && tag.patient
    ? saveRecordingMetadataForActivePatient(msg, tag.patient.id)
    : saveRecordingMetadataForActivePatient(msg);
  storing = stored;
  // Its transcript, when it ends, is kept with the stored record.
  if (tag) tag.recorded = stored;
  stored.finally(() => {
    if (storing === stored) storing = null;
    checkHandover();
  });
}

/**
 * recording_files of a session that has ended (its user logged out before they came): never the
 * signed-in user's, but kept on this computer for the user and patient that started it.
 */
export function keepEndedSessionFiles(msg, tag) {
  if (!tag || !tag.patient || !tag.clinicId || !tag.userId) return false;
  const kept = keepRecordingFilesForLater(msg, { clinicId: tag.clinicId, userId: tag.userId, patientId: tag.patient.id });
  tag.recorded = Promise.resolve(kept);
  return !!kept;
}

/**
 * transcription_done of a recording, of this session or an ended one: its segments go with the
 * recording's stored document, for the user who started it. Nothing without stored files.
 */
export function storeTranscription(msg, tag) {
  if (!tag || !tag.recorded || !Array.isArray(msg.segments) || !msg.segments.length) return;
  const owner = { session: tag.session, clinicId: tag.clinicId, userId: tag.userId };
  tag.transcript = { msg, owner, createdAtMs: Date.now(), stored: Promise.resolve() };
  saveTranscriptAgain(tag, '');
}

// Each store of the transcript waits for the one before, so the last choice is what stays.
function saveTranscriptAgain(tag, clinicianSpeaker) {
  const t = tag.transcript;
  t.stored = t.stored
    .then(() => tag.recorded)
    .then((recording) => (recording ? saveRecordingTranscript(t.msg, recording, t.owner, { clinicianSpeaker, createdAtMs: t.createdAtMs }) : 0))
    .catch((err) => console.error('Transcript not stored:', err && err.message));
}

/**
 * The user said which voice of the room is the clinician ('' for neither): the recording's
 * stored transcript follows, after any store of it still under way. Nothing without one.
 */
export function relabelTranscription(tag, clinicianSpeaker) {
  if (tag && tag.transcript) saveTranscriptAgain(tag, clinicianSpeaker);
}

// Recordings this page has asked the backend to stop: a second toggle would start a new one.
const stopSent = new WeakSet();

/**
 * recording_started of a session that has ended (pressed just before its logout): nobody is
 * left to stop it, so it is stopped at once; its files and text are dropped like the rest.
 */
export function stopOrphanRecording(tag) {
  if (!tag || stopSent.has(tag)) return;
  stopSent.add(tag);
  safeInvoke('toggle_recording').catch(() => {
    // "Command failed" has been shown; the next user's button waits for the backend's stop.
  });
}

/** After any message: a stop that ends without files also ends a logout's wait. */
export const afterBackendMessage = () => checkHandover();

/** The backend ended: nothing it was doing will report back. */
export function forgetBackendWork() {
  work.reset();
  pressedStart = null;
  releaseHold();
  checkHandover();
}

/** Logout: the ended session holds no patient. */
export const releaseRecordingHold = releaseHold;

// ---- logout ------------------------------------------------------------------------------------

/** What a logout must settle first: this session's recording under way (or stopping), or null. */
export function recordingToSettleAtLogout() {
  const tag = work.openRecording();
  if (!tag || tagEnded(tag, getSessionGeneration())) return null;
  return { underWay: work.isUnderWay(tag), patientName: tag.patient ? tag.patient.name : '' };
}

// Resolves true once nothing of this session's recording is open or being stored; false when
// the files of the open recording have not come within the limit (the store keeps its own).
function waitForHandover() {
  return new Promise((settle) => {
    const timer = work.openRecording() ? setTimeout(() => {
      handover = null;
      settle(false);
    }, RECORDING_FILES_WAIT_MS) : null;
    handover = { timer, settle };
    checkHandover();
  });
}

/**
 * Before a logout: stops this session's recording under way and waits until its files are
 * stored (the store keys them by the session, so they go before it ends). Resolves true when
 * the logout may go on; false when it should not (the stop could not be sent, or the files did
 * not come in time and the user stays signed in).
 */
export async function settleRecordingForLogout() {
  const open = recordingToSettleAtLogout();
  if (!open && !storing) return true;
  lockRecordButton(true);
  let goOn = false;
  try {
    if (open) setStatus(keepingRecordingStatus(open.patientName), 'amber');
    const handed = waitForHandover();
    if (open && open.underWay) {
      stopSent.add(work.underWay());
      try {
        await safeInvoke('toggle_recording');
      } catch {
        // "Command failed" has been shown; the recording goes on and so does the session.
        if (handover) clearTimeout(handover.timer);
        handover = null;
        return false;
      }
    }
    if (await handed) {
      goOn = true;
      return true;
    }
    const text = recordingNotHandedOverText(open ? open.patientName : '', RECORDING_FILES_WAIT_MS);
    const choice = await showModal('⚠', 'Recording not handed over', text, [
      { label: 'Stay signed in', resolve: false, primary: true },
      { label: 'Log out now', resolve: true, primary: false },
    ]);
    goOn = choice === true;
    return goOn;
  } finally {
    // Going on, the logout resets the button; staying, it is the backend's again.
    if (!goOn) lockRecordButton(false);
  }
}
