// Recordings and reports of the active patient. Storing a finished recording is here; the lists
// and the player are filled in by the recordings and reports work.
import { setShown, setText } from '../frame/dom.js';
import { showWarning } from '../frame/dialogs.js';
import { errorMessage } from '../store/cloud.js';
import { generateTimeId } from '../store/ids.js';
import { getCurrentClinicId } from '../session/state.js';
import { recordingDocumentFields } from '../dashboard/message-rules.js';
import { getActivePatientRecord } from './patients.js';
import { storeRecordingDocument } from './recording-outbox.js';

export const RECORDINGS_LIST_LIMIT = 50;

// The recordings shown for a patient, newest first, and the patient of the latest load.
let recordings = [];
let recordingsPatientId = '';

export const getRecordings = () => recordings.slice();
export const getRecordingsPatientId = () => recordingsPatientId;

// Logout: loaded recordings and reports (and the patients they belong to) are emptied and the
// two lists redrawn.
export function clearRecordingsState() {
  recordings = [];
  recordingsPatientId = '';
  renderRecordingsUI();
}

// Loads and shows the patient's recordings that exist on this computer.
export async function loadRecordingsForPatient(_clinicId, _patientId) {}

async function storeRecording(msg) {
  const patient = getActivePatientRecord();
  const fields = recordingDocumentFields(msg, {
    clinicId: getCurrentClinicId(), patientId: patient ? patient.id : '', nowMs: Date.now(),
  });
  if (!fields) return null;
  const id = generateTimeId(fields.createdAtMs);
  // Kept on this computer until the store confirms it; fails with what the user is told.
  await storeRecordingDocument(id, fields);
  const record = { id, ...fields };
  if (recordingsPatientId === record.patientId) {
    recordings = [record, ...recordings].slice(0, RECORDINGS_LIST_LIMIT);
    renderRecordingsUI();
  }
  const active = getActivePatientRecord();
  if (active) await loadRecordingsForPatient(fields.clinicId, active.id);
  return record;
}

/**
 * Stores the document of a recording the speech backend reported (its recording_files message)
 * under the active patient. Resolves with the stored record, or null when there was nothing to
 * store or storing failed; a failure is shown as "Recording not saved".
 */
export async function saveRecordingMetadataForActivePatient(msg) {
  try {
    return await storeRecording(msg);
  } catch (err) {
    await showWarning('Recording not saved', errorMessage(err));
    return null;
  }
}

// Redraws the recordings list (its Play buttons follow the play permission).
export function renderRecordingsUI() {}

// Empties both lists and hides the player. The lists come with the recordings and reports work.
export function clearPatientRecordingsReportsLists() {}

// The two tabs' notices and hints follow the active patient; with `reload` the open tab's list
// will be loaded once the lists exist.
export function updatePatientRecordingsReportsPanels({ reload = false } = {}) {
  void reload;
  const active = getActivePatientRecord();
  for (const id of ['recordingsNotice', 'reportsNotice']) setShown(id, !active);
  const name = active ? active.name : '';
  setText('recordingsHint', active ? `Recordings for ${name}. Play files saved on this PC.` : 'Play past recordings saved on this PC.');
  setText('reportsHint', active ? `AI-generated reports for ${name}.` : 'AI-generated reports saved for this patient.');
}
