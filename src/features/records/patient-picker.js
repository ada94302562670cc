// The dashboard's patient picker: label, menu, search field and list. Draws what it is given;
// choosing a patient is patients.js's business.
import { byId, setShown } from '../../core/frame/dom.js';
import { escapeHtml } from '../../core/frame/text.js';
import { enabledPatientsByName, normalizeSearchTerm, patientDisplayName, PICKER_PLACEHOLDER } from './patient-rules.js';
import { showMatchingRows } from './search-rows.js';

export const NO_PICKER_MATCH = 'No active patients found.';

// The patients of the menu's items last drawn, in item order; the empty notice follows them.
let drawnItems = [];

function itemHtml(p, activeId) {
  const notes = String(p.notes ?? '').trim();
  const on = p.id === activeId;
  return `<button type="button" class="picker-item${on ? ' active' : ''}" data-id="${escapeHtml(p.id)}"`
    + ` aria-pressed="${on ? 'true' : 'false'}">`
    + `<span class="picker-item-name">${escapeHtml(patientDisplayName(p))}</span>`
    + (notes ? `<span class="picker-item-notes">${escapeHtml(notes)}</span>` : '')
    + '</button>';
}

/**
 * The menu's list: enabled patients by name, the active one highlighted, those not matching the
 * search hidden, and the empty notice when none shows. With `searchOnly` (only the search text
 * changed) the drawn items are kept and just shown or hidden.
 */
export function renderPickerList({ patients, activeId, searchOnly = false }) {
  const list = byId('patientPickerList');
  if (!list) return;
  if (!searchOnly || list.children.length !== drawnItems.length + 1) {
    drawnItems = enabledPatientsByName(patients);
    let html = '';
    for (const p of drawnItems) html += itemHtml(p, activeId);
    list.innerHTML = `${html}<div class="picker-empty hidden">${escapeHtml(NO_PICKER_MATCH)}</div>`;
  }
  const term = normalizeSearchTerm(byId('patientPickerSearch')?.value ?? '');
  const shown = showMatchingRows(list, drawnItems, term);
  list.lastElementChild.classList.toggle('hidden', shown > 0);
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
