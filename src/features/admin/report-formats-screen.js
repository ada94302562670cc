// Drawing of the Report Formats tab and its editor dialog. Owns no state: the operations in
// report-formats.js hand it what to show. Every stored text goes in as text, never as markup.
import { byId } from '../../core/frame/dom.js';
import { closeOverlay, openOverlay } from '../../core/frame/overlay.js';
import { escapeHtml } from '../../core/frame/text.js';
import { cardFileLine, previewText, REPORT_FORMAT_ACCEPT } from './report-format-rules.js';

const EMPTY_LIST = 'No report formats yet. Click “Add format” to create one.';

export function setRfStatus(text) {
  const el = byId('rfStatusText');
  if (el) el.textContent = text;
}

function cardHtml(row) {
  const on = row.enabled;
  const lines = [
    `<div class="rf-card-head"><span class="rf-card-title">${escapeHtml(row.label)}</span>`
      + `<span class="pill ${on ? 'pill-green' : 'pill-amber'}">${on ? 'Enabled' : 'Disabled'}</span></div>`,
  ];
  if (row.description) lines.push(`<div class="rf-card-desc">${escapeHtml(row.description)}</div>`);
  lines.push(`<div class="rf-card-file${row.hasFormatTemplate ? '' : ' rf-card-warn'}">${escapeHtml(cardFileLine(row))}</div>`);
  lines.push(`<div class="rf-card-meta">key: ${escapeHtml(row.key)}</div>`);
  if (row.extraInstructions) lines.push(`<div class="rf-card-meta rf-card-extra">extra instructions: ${escapeHtml(row.extraInstructions)}</div>`);
  lines.push('<div class="rf-card-actions">'
    + '<button type="button" class="btn btn-secondary btn-small" data-action="edit">Edit</button>'
    + `<button type="button" class="btn btn-secondary btn-small" data-action="toggle">${on ? 'Disable' : 'Enable'}</button></div>`);
  return `<div class="rf-card${on ? '' : ' rf-card-disabled'}" data-doc-id="${escapeHtml(row.firestoreDocId)}">${lines.join('')}</div>`;
}

/** Draws the given rows (already searched), or the empty text. */
export function renderReportFormatsList(rows) {
  const list = byId('rfList');
  if (!list) return;
  list.innerHTML = rows.length ? rows.map(cardHtml).join('') : `<p class="hint rf-empty">${escapeHtml(EMPTY_LIST)}</p>`;
}

export function setRfSearchField(text) {
  const el = byId('rfSearchInput');
  if (el && el.value !== text) el.value = text;
}

const setValue = (id, v) => {
  const el = byId(id);
  if (el) el.value = v == null ? '' : String(v);
};

/** The preview's text (cut when long); the stored template is never cut. */
export function setRfFormatPreview(text) {
  setValue('rfPreview', previewText(text));
}

export function setRfFileNote(text) {
  const el = byId('rfFileNote');
  if (el) el.textContent = text || '';
}

export const setRfKeyField = (key) => setValue('rfKeyInput', key);
export const clearRfFileField = () => setValue('rfFileInput', '');

export function setRfAddDisabled(disabled) {
  const el = byId('rfAddBtn');
  if (el) el.disabled = !!disabled;
}

export function setRfSaveDisabled(disabled) {
  const el = byId('rfSaveBtn');
  if (el) el.disabled = !!disabled;
}

/** Opens the dialog with the given field values. */
export function showRfEditor({ title, name, key, description, extraInstructions, enabled, preview, note }) {
  const overlay = byId('rfEditOverlay');
  if (!overlay) return;
  byId('rfEditTitle').textContent = title;
  setValue('rfLabelInput', name);
  setValue('rfKeyInput', key);
  setValue('rfDescriptionInput', description);
  setValue('rfExtraInput', extraInstructions);
  const box = byId('rfEnabledInput');
  if (box) box.checked = !!enabled;
  const file = byId('rfFileInput');
  if (file) {
    file.setAttribute('accept', REPORT_FORMAT_ACCEPT);
    file.value = '';
  }
  setRfFormatPreview(preview);
  setRfFileNote(note);
  openOverlay('rfEditOverlay', 'rfLabelInput');
}

/** Closes the dialog and empties the form, the preview and the note. */
export function hideRfEditor() {
  closeOverlay('rfEditOverlay');
  byId('rfEditForm')?.reset();
  setRfFormatPreview('');
  setRfFileNote('');
}

export const isRfEditorShown = () => !!byId('rfEditOverlay') && !byId('rfEditOverlay').classList.contains('hidden');

/** What the form holds. */
export function readRfForm() {
  return {
    name: byId('rfLabelInput')?.value ?? '',
    description: byId('rfDescriptionInput')?.value ?? '',
    extraInstructions: byId('rfExtraInput')?.value ?? '',
    enabled: !!byId('rfEnabledInput')?.checked,
  };
}
