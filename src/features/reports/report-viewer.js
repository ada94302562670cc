// The report viewer: one stored report as an editable document, saved back with its replaced text
// kept as a revision, downloaded, copied, and its History read. Unsaved edits are marked, and
// leaving them asks first. Opened for review from the Save flow, it carries that flow's file
// choices beneath the document.
import { byId, on, setShown, setText } from '../../core/frame/dom.js';
import { showError, showInfo, showModal, showWarning } from '../../core/frame/dialogs.js';
import {
  getActiveScreen, hideAllAppScreens, setActiveScreen, setScreenLeaveCheck, showDashboardScreen, showPatientsScreen,
} from '../../core/frame/screens.js';
import { copyToClipboard } from '../../core/frame/clipboard.js';
import { EVENTS, publish } from '../../core/events.js';
import { errorMessage, escapeHtml } from '../../core/frame/text.js';
import { logFailure } from '../../core/frame/failure-log.js';
import { getPatientDetailTab, setPatientDetailTab } from '../records/patients.js';
import { reportTitle, reportViewerMeta } from '../records/record-display.js';
import {
  holdReportDocument, renderReportDocument, reportDocumentText, restoreReportDocument,
} from './report-document-text.js';
import { chooseFileType, exportGeneratedReportText } from './report-export.js';
import { printReport } from './report-print.js';
import { makeReportDownloadBasename } from './report-names.js';
import { getDashboardPatientName, getReportContext } from './report-context.js';
import { loadReportRevisions, updateReportInFirestore } from './report-revisions.js';
import { reportTextUnchanged, revisionRow } from './report-revision-rules.js';

const EDIT_HINT = 'Document preview — click inside to edit, then save.';
const SCREEN = 'reportView';

let reportViewReport = null;
let reportReturnPatientTab = 'reports';
// While a revision is shown: the edited document it stands in for, put back on return.
let heldEdits = null;
let revisions = [];
// Opened for review from the Save flow: { baseName, title, patientName } of its files, else null.
let review = null;
// Whether the document differs from the stored text, as of the last look (kept while a revision
// stands in for the edits).
let dirty = false;

export const getReportViewReport = () => (reportViewReport ? { ...reportViewReport } : null);

const body = () => byId('reportViewBody');

/** The viewer's current text: the stored text where the document is unchanged, edits as typed. */
export function getReportViewerText() {
  return reportDocumentText(body());
}

function showDocument(text, { editable }) {
  const el = body();
  if (!el) return;
  renderReportDocument(el, text);
  el.contentEditable = editable ? 'true' : 'false';
  el.spellcheck = !!editable;
}

function showDirty(on) {
  dirty = on;
  setShown('reportViewUnsaved', on);
}

// Looks at the document again; while a revision is shown, the held edits keep their mark.
function refreshDirty() {
  if (!reportViewReport) { showDirty(false); return false; }
  if (heldEdits === null) showDirty(!reportTextUnchanged(reportViewReport.generatedText, getReportViewerText()));
  return dirty;
}

/**
 * Before the viewer's edits would be lost: true when there are none or the user lets them go.
 * Only the viewer on screen is asked about; one left earlier was already answered for.
 */
export async function confirmDiscardEdits() {
  if (getActiveScreen() !== SCREEN || !refreshDirty()) return true;
  const answer = await showModal('⚠', 'Discard changes?', 'This report has edits that are not saved. Discard them?', [
    { label: 'Keep editing', resolve: false, primary: true },
    { label: 'Discard changes', resolve: true, primary: false },
  ]);
  return answer === true;
}

function renderMeta() {
  setText('reportViewTitle', reportTitle(reportViewReport));
  const patient = review ? String(review.patientName ?? '').trim() : storedReportPatient(reportViewReport);
  setText('reportViewPatient', patient ? `Patient: ${patient}` : '');
  setShown('reportViewPatient', !!patient);
  setText('reportViewMeta', reportViewerMeta(reportViewReport));
}

function closeHistory() {
  setShown('reportViewHistory', false);
  const list = byId('reportViewHistoryList');
  if (list) list.innerHTML = '';
  revisions = [];
}

function leaveRevision() {
  if (heldEdits === null) return;
  const el = body();
  if (el) {
    restoreReportDocument(el, heldEdits);
    el.contentEditable = 'true';
    el.spellcheck = true;
  }
  heldEdits = null;
  setText('reportViewHint', EDIT_HINT);
  setShown('reportViewRevisionBar', false);
  setRevisionShown(false);
}

// A revision on show: its text is read-only, so nothing is saved or exported from it.
function setRevisionShown(on) {
  const save = byId('reportViewSaveBtn');
  if (save) save.disabled = on;
  for (const b of document.querySelectorAll('#reportViewExport button')) b.disabled = on;
}

function setReview(files) {
  review = files;
  setShown('reportViewExport', !!files);
  setText('reportViewBackBtn', files ? '← Back to dashboard' : '← Back to patients');
}

/**
 * Opens the viewer on a copy of the report; with `files` ({ baseName, title, patientName }) for
 * review, with those file choices beneath it. Asks first when the viewer holds unsaved edits;
 * resolves with whether it opened.
 */
export async function openReportViewScreen(report, files = null) {
  if (!report) return false;
  if (!(await confirmDiscardEdits())) return false;
  reportViewReport = { ...report };
  if (getActiveScreen() !== SCREEN) reportReturnPatientTab = getPatientDetailTab() || 'reports';
  setReview(files);
  heldEdits = null;
  closeHistory();
  setShown('reportViewRevisionBar', false);
  renderMeta();
  setText('reportViewHint', EDIT_HINT);
  showDocument(typeof report.generatedText === 'string' ? report.generatedText : '', { editable: true });
  setRevisionShown(false);
  showDirty(false);
  setActiveScreen(SCREEN);
  hideAllAppScreens();
  setShown('reportViewScreen', true);
  window.scrollTo(0, 0);
  return true;
}

/** The Save flow's Review…: the stored report in the viewer, its file choices beneath it. */
export function openReportForReview(report, files) {
  return openReportViewScreen(report, { ...files });
}

/** Forgets the open report and empties the document (logout, or leaving the viewer). */
export function resetReportViewer() {
  reportViewReport = null;
  heldEdits = null;
  setReview(null);
  showDirty(false);
  closeHistory();
  setShown('reportViewRevisionBar', false);
  const el = body();
  if (el) el.innerHTML = '';
  setText('reportViewTitle', '');
  setText('reportViewPatient', '');
  setShown('reportViewPatient', false);
  setText('reportViewMeta', '');
}

/**
 * Back: unsaved edits are dropped once the user agrees; the Patients screen opens on the
 * remembered tab, reloaded (the dashboard, for a review).
 */
export async function closeReportViewScreen() {
  if (!(await confirmDiscardEdits())) return false;
  const tab = reportReturnPatientTab || 'reports';
  const toDashboard = review !== null;
  resetReportViewer();
  // Without access to the Patients screen any more (refused with its warning), the dashboard.
  if (toDashboard) showDashboardScreen();
  else if (showPatientsScreen()) setPatientDetailTab(tab);
  else showDashboardScreen();
  return true;
}

/**
 * Stores the viewer's text over the report's, the replaced text kept as a revision, and takes
 * the stored text as the viewer's. → updateReportInFirestore's answer.
 */
async function storeViewerText(report, text) {
  const saved = await updateReportInFirestore(report.id, text);
  if (!saved.ok || saved.unchanged) return saved;
  // The viewer may have moved on to another report meanwhile; the list still learns of it.
  publish(EVENTS.reportUpdated, { id: report.id, generatedText: saved.generatedText, updatedAtMs: saved.updatedAtMs });
  if (reportViewReport && reportViewReport.id === report.id) {
    Object.assign(reportViewReport, {
      generatedText: saved.generatedText, updatedAtMs: saved.updatedAtMs, updatedByName: saved.updatedByName,
    });
    renderMeta();
    refreshDirty();
    if (!byId('reportViewHistory')?.classList.contains('hidden')) await showHistory();
  }
  return saved;
}

/** The viewer's Save changes. */
export async function saveReportFromViewer() {
  const report = reportViewReport;
  if (!report || !report.id || heldEdits !== null) return;
  const text = getReportViewerText();
  if (!text.trim()) {
    await showWarning('Empty report', 'Report text cannot be empty.');
    return;
  }
  // Nothing typed: no write, no revision, no "edited".
  if (reportTextUnchanged(report.generatedText, text)) {
    await showInfo('No changes', 'The report has not changed; nothing was saved.');
    return;
  }
  const btn = byId('reportViewSaveBtn');
  if (btn) btn.disabled = true;
  try {
    const saved = await storeViewerText(report, text);
    if (!saved.ok) {
      await showError('Save failed', saved.error || 'Unknown error');
      return;
    }
    if (saved.unchanged) {
      await showInfo('No changes', 'The report has not changed; nothing was saved.');
      return;
    }
    await showInfo('Saved', 'Report updated.');
  } finally {
    if (btn) btn.disabled = heldEdits !== null;
  }
}

/** Download of a stored report: the text given (a row's stored text or the viewer's). */
export async function downloadStoredReport(report, text) {
  const body = String(text ?? '').trim();
  if (!body) {
    await showWarning('Empty report', 'Nothing to download.');
    return '';
  }
  const choice = await chooseFileType('Download report', 'Choose a file type.');
  if (!choice) return '';
  const { label, context } = storedReportHeader(report);
  return exportGeneratedReportText(choice, makeReportDownloadBasename(report), label, body, context);
}

// The title and header of a stored report's files: its format, and the patient it is stored for
// (as its file name names them).
function storedReportHeader(report) {
  const label = String(report?.reportFormatLabel ?? '').trim() || 'Report';
  return { label, context: getReportContext(new Date(), storedReportPatient(report)) };
}

function storedReportPatient(report) {
  return String(report?.patientName ?? '').trim() || getDashboardPatientName();
}

/** The viewer's Print: the document as its PDF lays it out, unsaved edits included. */
export async function printReportFromViewer() {
  const report = reportViewReport;
  if (!report) return;
  const text = getReportViewerText().trim();
  if (!text) {
    await showWarning('Empty report', 'Nothing to print.');
    return;
  }
  // A review prints what its files would hold.
  const { label, context } = review
    ? { label: review.title, context: getReportContext(new Date(), review.patientName) }
    : storedReportHeader(report);
  const btn = byId('reportViewPrintBtn');
  if (btn) btn.disabled = true;
  try {
    const printed = await printReport({ title: label, patient: context.patient, dateTime: context.dateTime, text });
    if (printed.state === 'failed') await showError('Print failed', printed.error || 'The document could not be printed.');
  } catch (err) {
    await showError('Print failed', `The report could not be prepared for printing (${errorMessage(err)}).`);
  } finally {
    if (btn) btn.disabled = false;
  }
}

/** The viewer's Download: its current text, unsaved edits included. */
export function downloadReportFromViewer() {
  if (!reportViewReport) return Promise.resolve('');
  return downloadStoredReport(reportViewReport, getReportViewerText());
}

/**
 * A review's file choice: the edits are stored first (as Save changes does), so the file and the
 * stored report hold the same reviewed text. Resolves with the name written, or ''.
 */
export async function exportReviewedReport(choice) {
  const report = reportViewReport;
  const files = review;
  if (!report || !files || heldEdits !== null) return '';
  const text = getReportViewerText();
  if (!text.trim()) {
    await showWarning('Empty report', 'Report text cannot be empty.');
    return '';
  }
  if (!reportTextUnchanged(report.generatedText, text)) {
    const saved = await storeViewerText(report, text);
    if (!saved.ok) {
      await showError('Save failed', saved.error || 'Unknown error');
      return '';
    }
  }
  return exportGeneratedReportText(choice, files.baseName, files.title, text, getReportContext(new Date(), files.patientName));
}

function revisionRowHtml(rev, i) {
  const { title, meta } = revisionRow(rev);
  return `<div class="record-row${rev.aiOriginal === true ? ' revision-ai' : ''}">`
    + `<div class="record-row-main"><div class="record-row-title">${escapeHtml(title)}</div>`
    + `<div class="record-row-meta">${escapeHtml(meta)}</div></div>`
    + `<div class="record-row-actions"><button type="button" class="btn btn-secondary btn-small" data-revision="${i}">Show</button></div>`
    + '</div>';
}

/** History: the report's earlier texts, newest first. */
export async function showHistory() {
  const report = reportViewReport;
  if (!report) return;
  const list = byId('reportViewHistoryList');
  setShown('reportViewHistory', true);
  if (list) list.innerHTML = '<p class="hint">Loading…</p>';
  const loaded = await loadReportRevisions(report.id);
  if (reportViewReport !== report) return;
  if (!loaded.ok) {
    if (list) list.innerHTML = '';
    await showError('History failed', loaded.error);
    return;
  }
  revisions = loaded.revisions;
  if (list) {
    list.innerHTML = revisions.length
      ? revisions.map(revisionRowHtml).join('')
      : '<p class="hint records-empty">No earlier versions. Saving an edit keeps the text it replaces here.</p>';
  }
}

function showRevision(i) {
  const rev = revisions[i];
  if (!rev || !body()) return;
  if (heldEdits === null) heldEdits = holdReportDocument(body());
  const { title, meta } = revisionRow(rev);
  showDocument(typeof rev.replacedText === 'string' ? rev.replacedText : '', { editable: false });
  setText('reportViewRevisionText', `${title} — ${meta}. Read-only.`);
  setShown('reportViewRevisionBar', true);
  setText('reportViewHint', 'An earlier version, read-only.');
  setRevisionShown(true);
  window.scrollTo(0, 0);
}

// Pasted content enters as plain text: markup from elsewhere never becomes part of the document.
function onPaste(ev) {
  const data = ev.clipboardData;
  if (!data) return;
  ev.preventDefault();
  document.execCommand('insertText', false, data.getData('text/plain'));
}


export function wireReportViewer() {
  on('reportViewSaveBtn', 'click', () => { saveReportFromViewer().catch(logFailure('Report save')); });
  on('reportViewDownloadBtn', 'click', () => { downloadReportFromViewer().catch(logFailure('Report download')); });
  on('reportViewPrintBtn', 'click', () => { printReportFromViewer().catch(logFailure('Report print')); });
  on('reportViewCopyBtn', 'click', () => { copyToClipboard('Report', getReportViewerText()); });
  on('reportViewBackBtn', 'click', () => { closeReportViewScreen().catch(logFailure('Report close')); });
  on('reportViewExport', 'click', (ev) => {
    const b = ev.target instanceof Element ? ev.target.closest('button[data-export]') : null;
    if (b) exportReviewedReport(b.dataset.export).catch(logFailure('Report export'));
  });
  on('reportViewBody', 'input', () => { if (heldEdits === null) refreshDirty(); });
  setScreenLeaveCheck(SCREEN, confirmDiscardEdits);
  on('reportViewHistoryBtn', 'click', () => { showHistory().catch(logFailure('Report history')); });
  on('reportViewHistoryCloseBtn', 'click', () => { leaveRevision(); closeHistory(); });
  on('reportViewCurrentBtn', 'click', () => leaveRevision());
  on('reportViewHistoryList', 'click', (ev) => {
    const b = ev.target instanceof Element ? ev.target.closest('button[data-revision]') : null;
    if (b) showRevision(Number(b.dataset.revision));
  });
  on('reportViewBody', 'paste', onPaste);
}
