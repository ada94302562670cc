// The records feature: patients, the active patient, recordings and the recording outbox.
import { setShownAndEnabled } from '../../core/frame/dom.js';
import { errorMessage } from '../../core/frame/text.js';
import { getActiveScreen, showDashboardScreen } from '../../core/frame/screens.js';
import { getCurrentClinicId } from '../../core/session/state.js';
import { canManagePatients } from '../../core/access/permissions-model.js';
import { EVENTS, subscribe } from '../../core/events.js';
import { clearPatientsState, loadPatientsForClinic, resetPatientsUi, syncPatientHoldUi } from './patients.js';
import { dropPatientHolds } from './patient-hold.js';
import { wirePatientsUi } from './patients-wire.js';
import { clearRecordingsList, followPatientView, renderRecordingsUI, wireRecordingsUi } from './recordings.js';
import { flushRecordingOutbox, resetRecordingOutboxSession, startRecordingOutbox } from './recording-outbox.js';

/** The Patients button is offered only with the permission; without it the screen closes. */
function syncPatientsAccess() {
  const allowed = canManagePatients();
  setShownAndEnabled('patientsBtn', allowed);
  if (!allowed && getActiveScreen() === 'patients') showDashboardScreen();
}

// Login: the clinic's patients and the stored active patient, then what was kept on this
// computer while the store was out of reach (that reports its own outcome).
async function onSignedIn() {
  if (canManagePatients()) await loadPatientsForClinic(getCurrentClinicId());
  startRecordingOutbox();
  flushRecordingOutbox().catch((err) => console.error('Kept recordings not stored:', errorMessage(err)));
}

// Logout: nothing of the ended session keeps the patient fixed; then the patients, so that the
// emptied lists draw for no active patient.
function onSignedOut() {
  dropPatientHolds();
  clearPatientsState();
  clearRecordingsList();
  resetRecordingOutboxSession();
  resetPatientsUi();
}

function onAccessChanged() {
  syncPatientsAccess();
  // The Play buttons follow the play permission.
  renderRecordingsUI();
}

export function init() {
  wirePatientsUi();
  wireRecordingsUi();
  subscribe(EVENTS.signedIn, onSignedIn);
  subscribe(EVENTS.signedOut, onSignedOut);
  subscribe(EVENTS.accessChanged, onAccessChanged);
  subscribe(EVENTS.patientViewChanged, followPatientView);
  subscribe(EVENTS.patientHoldChanged, syncPatientHoldUi);
}
