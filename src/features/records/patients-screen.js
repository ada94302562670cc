// The Patients screen's elements: the list, the active-patient drop-down, the form and the
// workspace tabs. Draws what it is given; the patient state itself lives in patients.js.
import { byId, setShown } from '../../core/frame/dom.js';
import { escapeHtml } from '../../core/frame/text.js';
import { setHoldNote } from './patient-picker.js';
import { showMatchingRows } from './search-rows.js';
import {
  enabledPatientsByName, isPatientEnabled, normalizeSearchTerm, patientDisplayName, patientsForList, PATIENT_TABS,
} from './patient-rules.js';

const TAB_IDS = { details: 'patientTabDetails', recordings: 'patientTabRecordings', reports: 'patientTabReports' };
const PANEL_IDS = { details: 'patientPanelDetails', recordings: 'patientPanelRecordings', reports: 'patientPanelReports' };

function rowHtml(p, activeId, editingId) {
  const enabled = isPatientEnabled(p);
  const id = escapeHtml(p.id);
  const notes = String(p.notes ?? '').trim();
  const classes = `patient-row${p.id === editingId ? ' editing' : ''}${enabled ? '' : ' inactive'}`;
  return `<div class="${classes}" data-id="${id}">`
    + '<div class="patient-row-main">'
    + `<div class="patient-row-name">${escapeHtml(patientDisplayName(p))}</div>`
    + (notes ? `<div class="patient-row-notes">${escapeHtml(notes)}</div>` : '')
    + '<div class="patient-row-pills">'
    + (enabled ? '<span class="pill pill-green">Active</span>' : '<span class="pill pill-amber">Inactive</span>')
    + (p.id === activeId ? '<span class="pill pill-green pill-selected">Selected</span>' : '')
    + '</div></div>'
    + '<div class="patient-row-actions">'
    + (enabled ? `<button type="button" class="btn btn-secondary btn-small" data-action="select" data-id="${id}">Select</button>` : '')
    + `<button type="button" class="btn btn-secondary btn-small" data-action="edit" data-id="${id}">Edit</button>`
    + `<button type="button" class="btn btn-secondary btn-small" data-action="toggle" data-id="${id}">${enabled ? 'Deactivate' : 'Activate'}</button>`
    + '</div></div>';
}

// The patients of the rows last drawn, in row order. A change of the search text only hides and
// shows these rows, so typing never rebuilds the list.
let drawnRows = [];

/**
 * The left column's list: every patient drawn newest first, those not matching the search
 * hidden, and the empty notice when none shows. With `searchOnly` (only the search text
 * changed) the drawn rows are kept and just shown or hidden.
 */
export function renderPatientsList({ patients, term, activeId, editingId, searchOnly = false }) {
  const list = byId('patientsList');
  if (!searchOnly || !list || list.children.length !== drawnRows.length) {
    drawnRows = patientsForList(patients, '');
    if (list) {
      let html = '';
      for (const p of drawnRows) html += rowHtml(p, activeId, editingId);
      list.innerHTML = html;
    }
  }
  setShown('patientsEmpty', showMatchingRows(list, drawnRows, normalizeSearchTerm(term)) === 0);
}

/** The active-patient drop-down: "No active patient", then the enabled patients by name. */
export function renderActivePatientSelect({ patients, activeId }) {
  const select = byId('activePatientSelect');
  if (!select) return;
  let html = '<option value="">No active patient</option>';
  for (const p of enabledPatientsByName(patients)) {
    html += `<option value="${escapeHtml(p.id)}">${escapeHtml(patientDisplayName(p))}</option>`;
  }
  select.innerHTML = html;
  select.value = activeId || '';
}

/**
 * While the active patient is held the screen's own choosers are off (the drop-down and Clear)
 * with the reason beside them; a non-empty reason locks them.
 */
export function setActivePatientChoiceLock(reason) {
  for (const id of ['activePatientSelect', 'clearActivePatientBtn']) {
    const el = byId(id);
    if (el) el.disabled = !!reason;
  }
  setHoldNote('patientsHoldNote', reason);
}

/** Empties the list and shows the empty notice (no patients loaded). */
export function clearPatientsList() {
  const list = byId('patientsList');
  if (list) list.innerHTML = '';
  drawnRows = [];
  setShown('patientsEmpty', true);
}

export function clearPatientSearchField() {
  const field = byId('patientSearch');
  if (field) field.value = '';
}

/** Loads a patient into the form, or returns it to the new-patient state (none). */
export function fillPatientForm(patient) {
  const idField = byId('patientEditId');
  const name = byId('patientFullName');
  const notes = byId('patientNotes');
  if (idField) idField.value = patient ? patient.id : '';
  if (name) name.value = patient ? String(patient.name ?? '') : '';
  if (notes) notes.value = patient ? String(patient.notes ?? '') : '';
  setShown('patientCancelEditBtn', !!patient);
}

/** The form's current values, as typed. */
export function readPatientForm() {
  return {
    editingId: byId('patientEditId')?.value ?? '',
    name: byId('patientFullName')?.value ?? '',
    notes: byId('patientNotes')?.value ?? '',
  };
}

export function setPatientSaveButtonsDisabled(disabled) {
  for (const id of ['patientSaveBtn', 'patientSaveSelectBtn']) {
    const b = byId(id);
    if (b) b.disabled = !!disabled;
  }
}

/** Marks the tab and shows its panel. */
export function showPatientTab(key) {
  for (const k of PATIENT_TABS) {
    const on = k === key;
    const tab = byId(TAB_IDS[k]);
    if (tab) {
      tab.classList.toggle('active', on);
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    setShown(PANEL_IDS[k], on);
  }
}
