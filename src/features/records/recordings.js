// Recordings of the active patient: storing a finished recording, and the Recordings tab's list
// (page by page, searchable) with its one player and its notice. The Reports tab belongs to the reports feature.
import { byId, setShown, setText } from '../../core/frame/dom.js';
import { showError, showWarning } from '../../core/frame/dialogs.js';
import { safeInvoke } from '../../core/frame/bridge.js';
import { escapeHtml } from '../../core/frame/text.js';
import { errorMessage } from '../../core/frame/text.js';
import { generateTimeId } from '../../core/store/ids.js';
import { getCurrentClinicId } from '../../core/session/state.js';
import { canPlayRecordings } from '../../core/access/permissions-model.js';
import { recordingDocumentFields } from './recording-document.js';
import { getActivePatientRecord, getPatientDetailTab } from './patients.js';
import { keepRecordingForLater, storeRecordingDocument } from './recording-outbox.js';
import { recordingRowText, toRecordingRecord } from './record-display.js';
import { isListLoadCurrent } from './list-load-rules.js';
import { queryPatientList, queryPatientPage } from './patient-list-query.js';
import { createPagedRecordList } from './paged-record-list.js';
import { playRecordingFile, resetRecordingsPlayer } from './recording-player.js';
import { loadRecordingTranscript, relabelStoredTranscript } from './recording-transcripts.js';
import { closeTranscript, openTranscript, wireTranscriptView } from './transcript-view.js';

export const RECORDINGS_LIST_LIMIT = 50;

const activeId = () => getActivePatientRecord()?.id || '';

// The patient of the latest load.
let recordingsPatientId = '';

function recordingRowHtml(r) {
  const { name, meta } = recordingRowText(r);
  return `<div class="record-row" data-id="${escapeHtml(r.id)}">`
    + '<div class="record-row-main">'
    + `<div class="record-row-title">${escapeHtml(name)}</div>`
    + `<div class="record-row-meta">${escapeHtml(meta)}</div>`
    + '</div><div class="record-row-actions">'
    + `<button type="button" class="btn btn-secondary btn-small" data-action="play" data-id="${escapeHtml(r.id)}"${canPlayRecordings() ? '' : ' disabled'}>Play</button>`
    + `<button type="button" class="btn btn-secondary btn-small" data-action="transcript" data-id="${escapeHtml(r.id)}">Transcript</button>`
    + '</div></div>';
}

// Only files on this computer are listed; when the shell cannot tell, all are.
async function onThisComputer(found) {
  const paths = [...new Set(found.map((r) => r.mixedPath).filter((p) => p.trim() !== ''))];
  if (!paths.length) return [];
  try {
    const answer = await safeInvoke('existing_paths', { paths });
    const here = new Set(Array.isArray(answer) ? answer.filter((p) => typeof p === 'string') : []);
    return found.filter((r) => here.has(r.mixedPath));
  } catch {
    // The wrapper has shown "Command failed"; every recording stays listed.
    return found;
  }
}

// The recordings shown for the patient, newest first, page by page.
const list = createPagedRecordList({
  kind: 'recordings',
  ids: { list: 'recordingsList', more: 'recordingsMoreBtn', tools: 'recordingsTools', search: 'recordingsSearch', summary: 'recordingsSearchSummary' },
  noun: { one: 'recording', many: 'recordings' },
  emptyText: 'No recordings for this patient yet.',
  emptyMoreText: 'None of the latest recordings is on this computer.',
  shows: () => !!getActivePatientRecord(),
  rowHtml: recordingRowHtml,
  rowTexts: (r) => Object.values(recordingRowText(r)),
  beforeRedraw: resetRecordingsPlayer,
  async fetchMore(after) {
    const page = await queryPatientPage('recordings', {
      clinicId: getCurrentClinicId(), patientId: recordingsPatientId, limit: RECORDINGS_LIST_LIMIT, toRecord: toRecordingRecord, after,
    });
    return { records: await onThisComputer(page.records), next: page.next };
  },
});

export const getRecordings = () => list.records();
export const getRecordingsPatientId = () => recordingsPatientId;

/** Logout, patient and tab changes: the loaded pages and the search go, and the list is redrawn. */
export function clearRecordingsList() {
  recordingsPatientId = '';
  list.clear();
  closeTranscript();
}

/** Loads and shows the patient's recordings that exist on this computer (the first page). */
export async function loadRecordingsForPatient(clinicId, patientId) {
  const cid = String(clinicId ?? '').trim();
  const pid = String(patientId ?? '').trim();
  recordingsPatientId = pid;
  const token = list.clear({ keepSearch: true });
  if (!cid || !pid || pid !== activeId() || getPatientDetailTab() !== 'recordings') return;
  const current = () => isListLoadCurrent({ wantedPatientId: pid, activePatientId: activeId(), listPatientId: recordingsPatientId });

  const page = await queryPatientList('recordings', {
    clinicId: cid, patientId: pid, limit: RECORDINGS_LIST_LIMIT, toRecord: toRecordingRecord, current,
  });
  if (!page) return;
  const records = await onThisComputer(page.records);
  if (!current()) return;
  list.showFirstPage(token, { records, next: page.next });
}

async function storeRecording(msg, patientId) {
  const fields = recordingDocumentFields(msg, { clinicId: getCurrentClinicId(), patientId, nowMs: Date.now() });
  if (!fields) return null;
  const id = generateTimeId(fields.createdAtMs);
  const record = { id, ...fields };
  // Kept on this computer until the store confirms it; fails with what the user is told.
  try {
    await storeRecordingDocument(id, fields);
  } catch (err) {
    if (err && err.kept) err.keptRecord = record;
    throw err;
  }
  if (recordingsPatientId === record.patientId) list.prepend(record);
  const active = getActivePatientRecord();
  if (active) await loadRecordingsForPatient(fields.clinicId, active.id);
  return record;
}

/**
 * Stores the document of a recording the speech backend reported (its recording_files message)
 * under the patient it was started for (`patientId`; without one, the active patient). Resolves
 * with the record, stored or kept on this computer for later, or null when there was nothing to
 * store or storing failed; a failure is shown as "Recording not saved".
 */
export async function saveRecordingMetadataForActivePatient(msg, patientId = activeId()) {
  try {
    return await storeRecording(msg, patientId);
  } catch (err) {
    await showWarning('Recording not saved', errorMessage(err));
    return (err && err.keptRecord) || null;
  }
}

/**
 * The files of a recording whose session has ended: kept on this computer for the user, clinic
 * and patient it was started for, and stored at that user's next login. → the kept record
 * ({ id, ...fields }), or null when it was not kept.
 */
export function keepRecordingFilesForLater(msg, { clinicId, userId, patientId }) {
  const fields = recordingDocumentFields(msg, { clinicId, patientId, nowMs: Date.now() });
  if (!fields) return null;
  const id = generateTimeId(fields.createdAtMs);
  return keepRecordingForLater(clinicId, userId, id, fields) ? { id, ...fields } : null;
}

/** Redraws the recordings list; its Play buttons follow the play permission. */
export function renderRecordingsUI() {
  list.redraw();
}

/**
 * The row's Play (from `at` seconds, the start by default): checks, then the shell streams the
 * file into the one player under the row.
 */
export async function playRecording(id, at = 0) {
  if (!canPlayRecordings()) {
    await showWarning('Not allowed', 'You do not have permission to play recordings.');
    return;
  }
  const rec = list.find(id);
  if (!rec || !rec.mixedPath.trim()) {
    await showError('Missing file', 'This recording has no local file path.');
    return;
  }
  const row = [...(byId('recordingsList')?.querySelectorAll('.record-row') || [])].find((el) => el.dataset.id === id);
  await playRecordingFile(rec.mixedPath, row || null, { at });
}

/** The row's Transcript: the recording's stored turns in the panel under the list. */
export function showRecordingTranscript(id) {
  const rec = list.find(id);
  if (!rec) return Promise.resolve();
  const { name } = recordingRowText(rec);
  return openTranscript(rec.id, name, () => loadRecordingTranscript(rec.clinicId, rec.id),
    (choice) => relabelStoredTranscript(rec.clinicId, rec.id, choice));
}

// The tab's notice and hint follow the active patient; with `reload` its list is loaded when open.
export function followPatientView({ switched, reload }) {
  if (switched) clearRecordingsList();
  const active = getActivePatientRecord();
  setShown('recordingsNotice', !active);
  setText('recordingsHint', active ? `Recordings for ${active.name}. Play files saved on this PC.` : 'Play past recordings saved on this PC.');
  if (!active) {
    clearRecordingsList();
    return;
  }
  // A tab left keeps none of its pages; it loads afresh when chosen again.
  if (getPatientDetailTab() !== 'recordings') clearRecordingsList();
  else if (reload) {
    loadRecordingsForPatient(getCurrentClinicId(), active.id).catch((e) => console.error('Recordings load:', errorMessage(e)));
  }
}

/** Wires the list's Play and Transcript buttons, its Load more and its search, and the transcript's lines. */
export function wireRecordingsUi() {
  list.wire();
  byId('recordingsList')?.addEventListener('click', (ev) => {
    const btn = ev.target instanceof Element ? ev.target.closest('button[data-action]') : null;
    const id = btn ? btn.dataset.id || '' : '';
    if (btn && btn.dataset.action === 'play') playRecording(id).catch((e) => console.error('Play:', errorMessage(e)));
    if (btn && btn.dataset.action === 'transcript') showRecordingTranscript(id).catch((e) => console.error('Transcript:', errorMessage(e)));
  });
  wireTranscriptView((id, at) => playRecording(id, at).catch((e) => console.error('Play:', errorMessage(e))));
}
