// Report formats administration: the clinic's formats on the Settings screen, the editor and the
// enable switch. This module owns the admin list, its search text and the open editor's state.
import { byId } from '../../core/frame/dom.js';
import { errorMessage } from '../../core/frame/text.js';
import { showError, showInfo, showModal, showWarning } from '../../core/frame/dialogs.js';
import { createDocIfAbsent, updateDoc, mergeDoc } from '../../core/store/cloud.js';
import { fetchAllReportPromptsForClinic, invalidateReportPromptsCache } from '../../core/store/report-prompts-load.js';
import { getCurrentClinicId, getCurrentUid } from '../../core/session/state.js';
import { isClinicAdmin } from '../../core/access/permissions-model.js';
import { logFailure } from '../../core/frame/failure-log.js';
import {
  currentFileNote, duplicateKeyDialog, filterReportFormats, getReportPromptDocId, planReportFormatSave, RF_STATUS,
  selectedFileNote, slugifyReportKey, toggleConfirmation,
} from './report-format-rules.js';
import { readReportFormatUploadFile } from './report-format-upload.js';
import {
  clearRfFileField, hideRfEditor, isRfEditorShown, readRfForm, renderReportFormatsList, setRfAddDisabled, setRfFileNote,
  setRfFormatPreview, setRfKeyField, setRfSaveDisabled, setRfSearchField, setRfStatus, showRfEditor,
} from './report-formats-screen.js';

const COLLECTION = 'report_prompts';

let adminReportFormats = [];
let searchText = '';
let loadSeq = 0;
// Whether the list holds the clinic's formats as the store last gave them. Until then a new
// format cannot be added: its key could not be checked against the others.
let listLoaded = false;

function setListLoaded(loaded) {
  listLoaded = loaded;
  setRfAddDisabled(!loaded);
}

// The open editor: the row it was opened on (none for a new format), the key it was opened with,
// and the last file read successfully.
let editor = null;
let uploadSeq = 0;

export const getAdminReportFormats = () => adminReportFormats.map((r) => ({ ...r }));

// ---- the list ----------------------------------------------------------------------------------

export function renderAdminReportFormatsUI() {
  renderReportFormatsList(filterReportFormats(adminReportFormats, searchText));
}

export function setReportFormatsSearch(text) {
  searchText = String(text ?? '');
  renderAdminReportFormatsUI();
}

/** Loads the clinic's formats, disabled ones included, into the list; nothing for non-admins. */
export async function loadAdminReportFormatsFromCloud() {
  if (!isClinicAdmin()) return;
  const seq = ++loadSeq;
  const cid = getCurrentClinicId();
  setListLoaded(false);
  if (!cid) {
    adminReportFormats = [];
    setRfStatus(RF_STATUS.noClinic);
    renderAdminReportFormatsUI();
    return;
  }
  setRfStatus(RF_STATUS.loading);
  let rows = [];
  let failure = null;
  try {
    rows = await fetchAllReportPromptsForClinic(cid, true);
  } catch (err) {
    failure = err;
  }
  // A later load, a logout or another clinic has taken over: this answer belongs to nobody.
  if (seq !== loadSeq || getCurrentClinicId() !== cid) return;
  adminReportFormats = failure ? [] : rows;
  setListLoaded(!failure);
  setRfStatus(failure ? RF_STATUS.loadFailed : RF_STATUS.loaded(rows.length));
  renderAdminReportFormatsUI();
  if (failure) showError('Report formats', errorMessage(failure, 'Failed to load report formats'));
}

const findRow = (docId) => adminReportFormats.find((r) => r.firestoreDocId === docId) || null;

// ---- the editor --------------------------------------------------------------------------------

/** Opens the editor on a row, or on a new format without one. */
export function openReportFormatEditor(row = null) {
  if (!isClinicAdmin()) return;
  const r = row && typeof row === 'object' ? row : null;
  if (!r && !listLoaded) return;
  uploadSeq += 1;
  editor = { row: r, openedKey: r ? r.key : '', pendingUpload: null, reading: false, saving: false };
  showRfEditor({
    title: r ? 'Edit report format' : 'Add report format',
    name: r ? r.label : '',
    key: r ? r.key : '',
    description: r ? r.description : '',
    extraInstructions: r ? r.extraInstructions : '',
    enabled: r ? r.enabled : true,
    preview: r && r.hasFormatTemplate ? r.formatTemplateText : '',
    note: currentFileNote(r),
  });
  const keyField = byId('rfKeyInput');
  if (keyField) keyField.readOnly = true;
  syncSaveButton();
}

/** Closes the editor: pending upload dropped, form, preview and note emptied. */
export function closeReportFormatEditor() {
  editor = null;
  uploadSeq += 1;
  hideRfEditor();
  setRfSaveDisabled(false);
}

export const isReportFormatEditorOpen = () => editor !== null;

function syncSaveButton() {
  setRfSaveDisabled(!!editor && (editor.saving || editor.reading));
}

// A new format's key follows its name; an existing one never changes.
function onNameInput() {
  if (!editor || editor.row) return;
  setRfKeyField(slugifyReportKey(byId('rfLabelInput')?.value ?? ''));
}

/** Reads the chosen file into the pending upload, or reports why it cannot be used. */
export async function handleReportFormatFileChange(file) {
  if (!editor) return;
  const seq = ++uploadSeq;
  const ed = editor;
  ed.reading = true;
  syncSaveButton();
  if (file && file.name) setRfFileNote(`Reading ${file.name}…`);
  let result;
  try {
    result = await readReportFormatUploadFile(file || null);
  } catch (err) {
    result = { ok: false, message: errorMessage(err, '') };
  }
  if (seq !== uploadSeq || editor !== ed) return; // another file, or the editor closed meanwhile
  ed.reading = false;
  syncSaveButton();
  if (result.ok) {
    ed.pendingUpload = result.upload;
    setRfFormatPreview(result.upload.formatTemplateText);
    setRfFileNote(selectedFileNote(result.upload));
    return;
  }
  ed.pendingUpload = null;
  clearRfFileField();
  setRfFormatPreview('');
  // The note goes back to the file Save would now use.
  setRfFileNote(currentFileNote(ed.row));
  await showError('Upload failed', result.message || 'Could not read file');
}

/** The editor's Save: checks, the merged write, then the reloaded list. */
export async function saveReportFormatFromForm() {
  const ed = editor;
  if (ed && (ed.saving || ed.reading)) return;
  const plan = planReportFormatSave(readRfForm(), {
    isAdmin: isClinicAdmin(),
    clinicId: getCurrentClinicId(),
    userId: getCurrentUid(),
    editingRow: ed ? ed.row : null,
    openedKey: ed ? ed.openedKey : '',
    pendingUpload: ed ? ed.pendingUpload : null,
    rows: adminReportFormats,
  });
  if (!plan.ok) {
    const [kind, title, message] = plan.dialog;
    await (kind === 'error' ? showError(title, message) : showWarning(title, message));
    return;
  }
  if (!ed) return;
  const cid = plan.fields.clinicId;
  ed.saving = true;
  syncSaveButton();
  let created = true;
  try {
    // A new format fails when its document exists (another admin may have added the key since
    // the list was loaded); an edit merges into its own.
    if (plan.isNew) created = await createDocIfAbsent(COLLECTION, plan.docId, plan.fields);
    else await mergeDoc(COLLECTION, plan.docId, plan.fields);
  } catch (err) {
    if (editor === ed) await showError('Save failed', errorMessage(err));
    return;
  } finally {
    ed.saving = false;
    if (editor === ed) syncSaveButton();
  }
  if (!created) {
    if (editor === ed) await showWarning(...duplicateKeyDialog(plan.key).slice(1));
    return;
  }
  invalidateReportPromptsCache();
  // Signed out meanwhile: nothing of this session is shown any more.
  if (getCurrentClinicId() !== cid) return;
  if (editor === ed) closeReportFormatEditor();
  await loadAdminReportFormatsFromCloud();
  await showInfo('Saved', `Report format "${plan.label}" was saved.`);
}

// ---- enable / disable --------------------------------------------------------------------------

/** Switches a format on or off after a confirmation; the document must exist. */
export async function toggleReportFormatEnabled(row) {
  if (!isClinicAdmin() || !row) return;
  const ask = toggleConfirmation(row);
  const go = await showModal(ask.icon, ask.title, ask.message, [
    { label: 'Cancel', resolve: false, primary: false },
    { label: ask.action, resolve: true, primary: true },
  ]);
  if (go !== true) return;
  const cid = getCurrentClinicId();
  if (!cid || !isClinicAdmin()) return;
  try {
    await updateDoc(COLLECTION, getReportPromptDocId(cid, row.key), {
      enabled: !row.enabled,
      updatedAtMs: Date.now(),
      updatedByUserId: getCurrentUid(),
    });
  } catch (err) {
    if (getCurrentClinicId() === cid) await showError('Update failed', errorMessage(err));
    return;
  }
  invalidateReportPromptsCache();
  if (getCurrentClinicId() === cid) await loadAdminReportFormatsFromCloud();
}

// ---- logout and wiring -------------------------------------------------------------------------

/** Drops the administered formats, their search text and any open editor (logout). */
export function clearReportFormatsAdminState() {
  loadSeq += 1;
  adminReportFormats = [];
  setListLoaded(false);
  searchText = '';
  if (editor || isRfEditorShown()) closeReportFormatEditor();
  setRfSearchField('');
  setRfStatus(RF_STATUS.notLoaded);
  renderAdminReportFormatsUI();
}


function onListClick(ev) {
  const button = ev.target instanceof Element ? ev.target.closest('button[data-action]') : null;
  const card = button && button.closest('.rf-card');
  if (!card) return;
  const row = findRow(card.dataset.docId || '');
  if (!row) return;
  if (button.dataset.action === 'edit') openReportFormatEditor(row);
  else if (button.dataset.action === 'toggle') toggleReportFormatEnabled(row).catch(logFailure('Report format switch'));
}

export function wireReportFormatsUi() {
  setRfAddDisabled(!listLoaded);
  byId('rfRefreshBtn')?.addEventListener('click', () => loadAdminReportFormatsFromCloud().catch(logFailure('Report formats load')));
  byId('rfAddBtn')?.addEventListener('click', () => openReportFormatEditor(null));
  byId('rfSearchInput')?.addEventListener('input', (ev) => setReportFormatsSearch(ev.target.value));
  byId('rfList')?.addEventListener('click', onListClick);
  byId('rfLabelInput')?.addEventListener('input', onNameInput);
  byId('rfFileInput')?.addEventListener('change', (ev) => {
    handleReportFormatFileChange(ev.target.files && ev.target.files[0]).catch(logFailure('Report template upload'));
  });
  byId('rfCancelBtn')?.addEventListener('click', () => closeReportFormatEditor());
  byId('rfEditForm')?.addEventListener('submit', (ev) => {
    ev.preventDefault();
    saveReportFormatFromForm().catch(logFailure('Report format save'));
  });
  // Only a click that both starts and ends on the dimmed backdrop closes the dialog, so a text
  // selection dragged out of a field does not throw the form away.
  const overlay = byId('rfEditOverlay');
  let downOnBackdrop = false;
  overlay?.addEventListener('mousedown', (ev) => { downOnBackdrop = ev.target === overlay; });
  overlay?.addEventListener('click', (ev) => {
    if (ev.target === overlay && downOnBackdrop) closeReportFormatEditor();
    downOnBackdrop = false;
  });
}
