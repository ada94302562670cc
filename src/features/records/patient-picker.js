// The dashboard's patient picker: label, menu, search field and list. Draws what it is given;
// choosing a patient is patients.js's business.
import { byId, setShown } from '../../core/frame/dom.js';
import { escapeHtml } from '../../core/frame/text.js';
import { enabledPatientsByName, patientDisplayName, PICKER_PLACEHOLDER } from './patient-rules.js';

export const NO_PICKER_MATCH = 'No active patients found.';

/** The menu's list: matching enabled patients by name, the active one highlighted. */
export function renderPickerList({ patients, activeId }) {
  const list = byId('patientPickerList');
  if (!list) return;
  const term = byId('patientPickerSearch')?.value ?? '';
  const rows = enabledPatientsByName(patients, term);
  if (!rows.length) {
    list.innerHTML = `<div class="picker-empty">${escapeHtml(NO_PICKER_MATCH)}</div>`;
    return;
  }
  let html = '';
  for (const p of rows) {
    const notes = String(p.notes ?? '').trim();
    const on = p.id === activeId;
    html += `<button type="button" class="picker-item${on ? ' active' : ''}" data-id="${escapeHtml(p.id)}"`
      + ` aria-pressed="${on ? 'true' : 'false'}">`
      + `<span class="picker-item-name">${escapeHtml(patientDisplayName(p))}</span>`
      + (notes ? `<span class="picker-item-notes">${escapeHtml(notes)}</span>` : '')
      + '</button>';
  }
  list.innerHTML = html;
}

/** The label shows the active patient's name; the hidden field holds it for saving and reports. */
export function syncPickerLabel(patient) {
  const label = byId('patientPickerLabel');
  if (label) label.textContent = patient ? patientDisplayName(patient) : PICKER_PLACEHOLDER;
  const field = byId('patientName');
  if (field) field.value = patient ? String(patient.name ?? '') : '';
}

export const isPickerOpen = () => {
  const menu = byId('patientPickerMenu');
  return !!menu && !menu.classList.contains('hidden');
};

export function openPickerMenu() {
  setShown('patientPickerMenu', true);
  byId('patientPickerBtn')?.setAttribute('aria-expanded', 'true');
  byId('patientPickerSearch')?.focus();
}

/**
 * While the active patient is held the picker is locked: the button disabled, the menu closed and
 * the reason shown under it. An empty reason unlocks it.
 */
export function setPickerLock(reason) {
  const locked = !!reason;
  if (locked) closePickerMenu();
  const btn = byId('patientPickerBtn');
  if (btn) btn.disabled = locked;
  setHoldNote('patientHoldNote', reason);
}

/** Shows `reason` in the note element, or hides it when empty. */
export function setHoldNote(id, reason) {
  const note = byId(id);
  if (note) note.textContent = reason || '';
  setShown(id, !!reason);
}

export function closePickerMenu({ clearSearch = false } = {}) {
  setShown('patientPickerMenu', false);
  byId('patientPickerBtn')?.setAttribute('aria-expanded', 'false');
  if (clearSearch) {
    const search = byId('patientPickerSearch');
    if (search) search.value = '';
  }
}
