// Wires the Patients screen and the dashboard picker to the patient operations.
import { byId } from '../../core/frame/dom.js';
import { setScreenOpener } from '../../core/frame/screens.js';
import { canManagePatients } from '../../core/access/permissions-model.js';
import { logFailure } from '../../core/frame/failure-log.js';
import {
  getActivePatientRecord, renderDashboardPatientPicker, savePatientFromForm, setActivePatient,
  setPatientDetailTab, setPatientEditing, setPatientSearchTerm, togglePatientEnabled,
  warnNotAllowed, warnPatientHeld,
} from './patients.js';
import { isPatientHeld } from './patient-hold.js';
import { closePickerMenu, isPickerOpen, openPickerMenu } from './patient-picker.js';


function mayOpenPatients() {
  if (canManagePatients()) return true;
  warnNotAllowed();
  return false;
}

function onListClick(ev) {
  const target = ev.target instanceof Element ? ev.target : null;
  const row = target && target.closest('.patient-row');
  if (!row) return;
  if (!canManagePatients()) {
    warnNotAllowed();
    return;
  }
  const button = target.closest('button[data-action]');
  const id = (button || row).dataset.id || '';
  const action = button ? button.dataset.action : 'edit';
  if (action === 'select') {
    if (!setActivePatient(id) && isPatientHeld()) warnPatientHeld();
  } else if (action === 'toggle') {
    togglePatientEnabled(id).catch(logFailure('Patient activation'));
  } else {
    // Edit (or the row itself): load the form; an enabled patient also becomes active, unless
    // the active patient is held (the screen's note says why).
    setPatientEditing(id);
    setActivePatient(id);
  }
}

function onFormSubmit(ev) {
  ev.preventDefault();
  const select = !!(ev.submitter && ev.submitter.dataset.saveMode === 'select');
  savePatientFromForm({ select }).catch(logFailure('Patient save'));
}

function onTabClick(ev) {
  const tab = ev.target instanceof Element ? ev.target.closest('[data-patient-tab]') : null;
  if (tab) setPatientDetailTab(tab.dataset.patientTab);
}

function onPickerButton() {
  if (isPatientHeld()) return;
  if (isPickerOpen()) {
    closePickerMenu();
    return;
  }
  openPickerMenu();
  renderDashboardPatientPicker();
}

function onPickerListClick(ev) {
  const item = ev.target instanceof Element ? ev.target.closest('.picker-item') : null;
  if (!item) return;
  closePickerMenu({ clearSearch: true });
  setActivePatient(item.dataset.id || '');
}

function onDocumentClick(ev) {
  if (!isPickerOpen()) return;
  const target = ev.target instanceof Element ? ev.target : null;
  if (target && target.isConnected && target.closest('.patient-picker')) return;
  closePickerMenu();
}

export function wirePatientsUi() {
  setScreenOpener('patients', { mayOpen: mayOpenPatients, opened: () => setPatientDetailTab('details') });
  byId('patientSearch')?.addEventListener('input', (ev) => setPatientSearchTerm(ev.target.value));
  byId('activePatientSelect')?.addEventListener('change', (ev) => {
    setActivePatient(ev.target.value);
    // An entry that could not be chosen falls back to what is active.
    ev.target.value = getActivePatientRecord()?.id || '';
  });
  byId('clearActivePatientBtn')?.addEventListener('click', () => setActivePatient(''));
  byId('patientsList')?.addEventListener('click', onListClick);
  byId('patientForm')?.addEventListener('submit', onFormSubmit);
  byId('patientCancelEditBtn')?.addEventListener('click', () => setPatientEditing(''));
  for (const id of ['patientTabDetails', 'patientTabRecordings', 'patientTabReports']) {
    byId(id)?.addEventListener('click', onTabClick);
  }

  byId('patientPickerBtn')?.addEventListener('click', onPickerButton);
  byId('patientPickerSearch')?.addEventListener('input', () => renderDashboardPatientPicker({ searchOnly: true }));
  byId('patientPickerSearch')?.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      closePickerMenu();
      byId('patientPickerBtn')?.focus();
    }
  });
  byId('patientPickerList')?.addEventListener('click', onPickerListClick);
  document.addEventListener('click', onDocumentClick);
}
