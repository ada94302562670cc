// The clinic's patients and the active patient of this computer. This module owns the patient
// state; the screen and the picker draw it, and other modules read it through the accessors.
import { safeTrim, errorMessage } from '../../core/frame/text.js';
import { showError, showWarning } from '../../core/frame/dialogs.js';
import { createDoc, queryDocs, serverTime, updateDoc } from '../../core/store/cloud.js';
import { generateId } from '../../core/store/ids.js';
import { activePatientKey, localGet, localRemove, localSet } from '../../core/store/local.js';
import { getCurrentClinicId, getSessionGeneration } from '../../core/session/state.js';
import { EVENTS, publish } from '../../core/events.js';
import { canManagePatients } from '../../core/access/permissions-model.js';
import {
  checkPatientForm, findPatient, isPatientEnabled, newPatientFields, normalizePatientTab,
  patientActivationFields, patientEditFields, patientsLoadFailedMessage, PATIENTS_QUERY_LIMIT,
  resolveActivePatientId, toPatientRecord,
} from './patient-rules.js';
import {
  clearPatientSearchField, clearPatientsList, fillPatientForm, readPatientForm, renderActivePatientSelect,
  renderPatientsList, setActivePatientChoiceLock, setPatientSaveButtonsDisabled, showPatientTab,
} from './patients-screen.js';
import { closePickerMenu, isPickerOpen, renderPickerList, setPickerLock, syncPickerLabel } from './patient-picker.js';
import { isPatientHeld, patientHoldReason } from './patient-hold.js';

const COLLECTION = 'patients';
const NOT_ALLOWED = ['Not allowed', 'You do not have permission to manage patients.'];

let patients = [];
let activePatientId = '';
let patientEditingId = '';
// The id of a new patient whose create did not confirm: a second Save writes the same document,
// so a write that lands late cannot leave the patient twice.
let pendingNewPatientId = '';
let patientSearchTerm = '';
let patientSaveInFlight = false;
let patientDetailTab = 'details';
// Activation changes under way, by patient id: a second press waits for the first to finish.
const togglesInFlight = new Set();

// The recordings and reports panels follow the active patient and the workspace tab.
const announceView = (change) => publish(EVENTS.patientViewChanged, change);

// ---- accessors ---------------------------------------------------------------------------------

/** The active patient's record (a copy) when it exists and is enabled, else null. */
export function getActivePatientRecord() {
  const p = findPatient(patients, activePatientId);
  return p && isPatientEnabled(p) ? { ...p } : null;
}

export const hasActivePatientSelected = () => getActivePatientRecord() !== null;
export const getActivePatientId = () => (hasActivePatientSelected() ? activePatientId : '');
export const getPatientDetailTab = () => patientDetailTab;
export const getPatientEditingId = () => patientEditingId;
export const getPatientSearchTerm = () => patientSearchTerm;
export const getPatientsCount = () => patients.length;

// Answers that arrive after a logout or in another clinic belong to nobody: no state, no dialog.
function sessionMoved(generation, cid) {
  return getSessionGeneration() !== generation || getCurrentClinicId() !== cid;
}

export function warnNotAllowed() {
  showWarning(...NOT_ALLOWED);
}

// The choice survives restarts and logouts; no active patient means no key.
function storeActivePatient(clinicId) {
  const key = activePatientKey(clinicId);
  if (activePatientId) localSet(key, activePatientId);
  else localRemove(key);
}

// ---- drawing -----------------------------------------------------------------------------------

/** Redraws the Patients screen's list and active-patient choice, and the dashboard picker. */
export function renderPatientsUI(_clinicId) {
  renderPatientsList({ patients, term: patientSearchTerm, activeId: activePatientId, editingId: patientEditingId });
  renderActivePatientSelect({ patients, activeId: activePatientId });
  renderDashboardPatientPicker();
}

/** Redraws the open picker's menu; `searchOnly`: only its search text changed. */
export function renderDashboardPatientPicker({ searchOnly = false } = {}) {
  // A closed menu is drawn when it opens; several hundred hidden entries are not worth a redraw.
  if (isPickerOpen()) renderPickerList({ patients, activeId: activePatientId, searchOnly });
}

/** Copies the active patient's name into the picker label and the hidden name field. */
export function syncActivePatientToDashboard() {
  syncPickerLabel(getActivePatientRecord());
}

function redrawAll() {
  renderPatientsUI(getCurrentClinicId());
  syncActivePatientToDashboard();
}

// ---- loading -----------------------------------------------------------------------------------

/** Loads the clinic's patients and restores the active patient stored on this computer. */
export async function loadPatientsForClinic(clinicId) {
  const cid = safeTrim(clinicId);
  if (!cid) return;
  if (!canManagePatients()) {
    patients = [];
    activePatientId = '';
    renderDashboardPatientPicker();
    clearPatientsList();
    renderActivePatientSelect({ patients, activeId: '' });
    syncActivePatientToDashboard();
    return;
  }
  const storedId = safeTrim(localGet(activePatientKey(cid)));
  const generation = getSessionGeneration();
  let docs = [];
  let failure = null;
  try {
    docs = await queryDocs(COLLECTION, {
      where: { clinicId: cid }, orderBy: ['updatedAtMs', 'desc'], limit: PATIENTS_QUERY_LIMIT,
    });
  } catch (err) {
    failure = err;
  }
  if (sessionMoved(generation, cid)) return;
  patients = docs.map((d) => toPatientRecord(d.id, d.data));
  activePatientId = resolveActivePatientId(patients, storedId);
  // A failed load proves nothing about the stored choice, so it is kept for the next login.
  if (!failure && storedId && !activePatientId) localRemove(activePatientKey(cid));
  if (patientEditingId && !findPatient(patients, patientEditingId)) {
    patientEditingId = '';
    fillPatientForm(null);
  }
  redrawAll();
  if (failure) showError('Patients load failed', patientsLoadFailedMessage(errorMessage(failure)));
}

// ---- the active patient ------------------------------------------------------------------------

/** Locks or unlocks every active-patient chooser to follow the holds on the active patient. */
export function syncPatientHoldUi() {
  const reason = patientHoldReason();
  setPickerLock(reason);
  setActivePatientChoiceLock(reason);
}

/** Tells the user why the choice they made did not change the active patient. */
export function warnPatientHeld() {
  showWarning('Patient not changed', patientHoldReason());
}

/**
 * Makes the enabled patient active, or clears the active patient with an empty id. While the
 * active patient is held, another choice is refused: returns false, and nothing changes.
 */
export function setActivePatient(id) {
  const cid = getCurrentClinicId();
  if (!cid) return false;
  const want = safeTrim(id);
  if (isPatientHeld() && want !== activePatientId) return false;
  if (!want) {
    activePatientId = '';
    storeActivePatient(cid);
    redrawAll();
    announceView({ switched: true, reload: false });
    return true;
  }
  const p = findPatient(patients, want);
  if (!p || !isPatientEnabled(p)) return false;
  const switched = want !== activePatientId;
  activePatientId = want;
  storeActivePatient(cid);
  redrawAll();
  announceView({ switched, reload: true });
  return true;
}

// ---- the form ----------------------------------------------------------------------------------

/** Loads the patient into the form, or returns the form to the new-patient state. */
export function setPatientEditing(id) {
  pendingNewPatientId = '';
  const p = findPatient(patients, id);
  patientEditingId = p ? p.id : '';
  fillPatientForm(p);
  renderPatientsList({ patients, term: patientSearchTerm, activeId: activePatientId, editingId: patientEditingId });
}

/**
 * Save or "Save & select": creates or updates the patient in the form. Resolves with the saved
 * patient's id, or '' when nothing was saved (the reason has been shown).
 */
export async function savePatientFromForm({ select = false } = {}) {
  if (!canManagePatients()) {
    warnNotAllowed();
    return '';
  }
  if (patientSaveInFlight) return '';
  const cid = getCurrentClinicId();
  if (!cid) {
    showError('Clinic not found', 'Your account is missing a clinicId. Cannot manage patients.');
    return '';
  }
  const generation = getSessionGeneration();
  patientSaveInFlight = true;
  setPatientSaveButtonsDisabled(true);
  try {
    const form = readPatientForm();
    const checked = checkPatientForm(form);
    if (checked.warning) {
      showWarning(checked.warning.title, checked.warning.text);
      return '';
    }
    const { name, notes } = checked;
    const editingId = safeTrim(form.editingId);
    const now = Date.now();
    let savedId;
    if (editingId) {
      await updateDoc(COLLECTION, editingId, patientEditFields({ clinicId: cid, name, notes, now, serverTime: serverTime() }));
      if (sessionMoved(generation, cid)) return '';
      const p = findPatient(patients, editingId);
      if (p) Object.assign(p, { name, notes, updatedAtMs: now });
      savedId = editingId;
    } else {
      if (!pendingNewPatientId) pendingNewPatientId = generateId();
      const id = pendingNewPatientId;
      const fields = newPatientFields({ clinicId: cid, name, notes, now, serverTime: serverTime() });
      await createDoc(COLLECTION, id, fields);
      pendingNewPatientId = '';
      if (sessionMoved(generation, cid)) return '';
      // The server time stamps are the store's; in memory they are not known yet.
      patients.unshift(toPatientRecord(id, { ...fields, createdAt: null, updatedAt: null }));
      savedId = id;
    }
    const saved = findPatient(patients, savedId);
    // A first patient becomes active by itself; "Save & select" asks for it. Never a disabled one.
    const firstOne = !editingId && !hasActivePatientSelected();
    const becomesActive = (firstOne || select) && !!saved && isPatientEnabled(saved);

    patientEditingId = '';
    fillPatientForm(null);
    if (becomesActive) {
      // Stores the choice and redraws; refused while the active patient is held.
      if (!setActivePatient(savedId)) {
        redrawAll();
        if (select) warnPatientHeld();
      }
    } else {
      storeActivePatient(cid);
      redrawAll();
    }
    return savedId;
  } catch (err) {
    if (!sessionMoved(generation, cid)) showError('Save failed', errorMessage(err));
    return '';
  } finally {
    patientSaveInFlight = false;
    setPatientSaveButtonsDisabled(false);
  }
}

// ---- activation --------------------------------------------------------------------------------

/** The row's Deactivate / Activate. Resolves true when the change was stored. */
export async function togglePatientEnabled(id) {
  if (!canManagePatients()) {
    warnNotAllowed();
    return false;
  }
  const cid = getCurrentClinicId();
  const p = findPatient(patients, id);
  if (!cid || !p || togglesInFlight.has(p.id)) return false;
  const pid = p.id;
  const enabled = !isPatientEnabled(p);
  // Deactivating would take the held patient away from the work under way.
  if (!enabled && pid === activePatientId && isPatientHeld()) {
    showWarning('Patient in use', patientHoldReason());
    return false;
  }
  const now = Date.now();
  const generation = getSessionGeneration();
  togglesInFlight.add(pid);
  try {
    await updateDoc(COLLECTION, pid, patientActivationFields({ clinicId: cid, enabled, now, serverTime: serverTime() }));
  } catch (err) {
    if (!sessionMoved(generation, cid)) showError('Update failed', errorMessage(err));
    return false;
  } finally {
    togglesInFlight.delete(pid);
  }
  if (sessionMoved(generation, cid)) return false;
  const current = findPatient(patients, pid);
  if (!current) return false;
  current.enabled = enabled;
  current.updatedAtMs = now;
  if (!enabled && activePatientId === pid) {
    setActivePatient(''); // stores the cleared choice and redraws
  } else {
    storeActivePatient(cid);
    redrawAll();
  }
  return true;
}

// ---- search and tabs ---------------------------------------------------------------------------

/** The Patients screen's search text; every change redraws the list. */
export function setPatientSearchTerm(term) {
  patientSearchTerm = term == null ? '' : String(term);
  renderPatientsList({
    patients, term: patientSearchTerm, activeId: activePatientId, editingId: patientEditingId, searchOnly: true,
  });
}

/** Switches the workspace tab and lets the recordings and reports panels reload. */
export function setPatientDetailTab(tab) {
  patientDetailTab = normalizePatientTab(tab);
  showPatientTab(patientDetailTab);
  announceView({ switched: false, reload: true });
}

// ---- logout ------------------------------------------------------------------------------------

/** Logout: the list, the active patient (in memory only) and editing are emptied. */
export function clearPatientsState() {
  patients = [];
  activePatientId = '';
  patientEditingId = '';
  pendingNewPatientId = '';
}

/**
 * Logout: the form, the search, the choosers, the list area, the hidden name field and the picker
 * label; the next user sees nothing of what this one typed.
 */
export function resetPatientsUi() {
  patientEditingId = '';
  patientSearchTerm = '';
  clearPatientSearchField();
  fillPatientForm(null);
  renderActivePatientSelect({ patients: [], activeId: '' });
  clearPatientsList();
  closePickerMenu({ clearSearch: true });
  renderPickerList({ patients: [], activeId: '' });
  syncPickerLabel(null);
}
