// The Reports tab of the Patients screen: the active patient's stored reports, newest first, with
// View (the report viewer) and Download.
import { escapeHtml } from '../../core/frame/text.js';
import { showError } from '../../core/frame/dialogs.js';
import { errorMessage } from '../../core/frame/text.js';
import { getCurrentClinicId } from '../../core/session/state.js';
import { getActivePatientRecord, getPatientDetailTab } from '../records/patients.js';
import { recordsOf, reportRowMeta, reportTitle, toReportRecord } from '../records/record-display.js';
import { isListLoadCurrent } from '../records/list-load-rules.js';
import { queryPatientList } from '../records/patient-list-query.js';
import { byId, setShown, setText } from '../../core/frame/dom.js';
import { EVENTS, subscribe } from '../../core/events.js';
import { downloadStoredReport, openReportViewScreen, resetReportViewer } from './report-viewer.js';

export const REPORTS_LIST_LIMIT = 50;

let patientReports = [];
let patientReportsPatientId = '';

export const getPatientReports = () => patientReports.map((r) => ({ ...r }));
export const getPatientReportsPatientId = () => patientReportsPatientId;

const activeId = () => getActivePatientRecord()?.id || '';

/** Logout and patient changes: the list goes, and so does an open report. */
export function clearReportsList() {
  patientReports = [];
  patientReportsPatientId = '';
  renderReportsUI();
  resetReportViewer();
}

/** Loads and shows the patient's reports. */
export async function loadReportsForPatient(clinicId, patientId) {
  const cid = String(clinicId ?? '').trim();
  const pid = String(patientId ?? '').trim();
  patientReports = [];
  patientReportsPatientId = pid;
  renderReportsUI();
  if (!cid || !pid || pid !== activeId() || getPatientDetailTab() !== 'reports') return;
  const current = () => isListLoadCurrent({ wantedPatientId: pid, activePatientId: activeId(), listPatientId: patientReportsPatientId });
  const found = await queryPatientList('reports', {
    clinicId: cid, patientId: pid, limit: REPORTS_LIST_LIMIT, toRecord: toReportRecord, current,
  });
  if (!found) return;
  patientReports = found;
  renderReportsUI();
}

function reportRowHtml(r) {
  const id = escapeHtml(r.id);
  return `<div class="record-row" data-id="${id}">`
    + '<div class="record-row-main">'
    + `<div class="record-row-title">${escapeHtml(reportTitle(r))}</div>`
    + `<div class="record-row-meta">${escapeHtml(reportRowMeta(r))}</div>`
    + '</div><div class="record-row-actions">'
    + `<button type="button" class="btn btn-indigo btn-small" data-action="view" data-id="${id}">View</button>`
    + `<button type="button" class="btn btn-secondary btn-small" data-action="download" data-id="${id}">Download</button>`
    + '</div></div>';
}

/** Redraws the reports list. */
export function renderReportsUI() {
  const list = byId('reportsList');
  if (!list) return;
  const active = getActivePatientRecord();
  if (!active) {
    list.innerHTML = '';
    return;
  }
  const rows = recordsOf(patientReports, getCurrentClinicId(), active.id);
  list.innerHTML = rows.length
    ? rows.map(reportRowHtml).join('')
    : '<p class="hint records-empty">No reports for this patient yet.</p>';
}

// The Save flow stored a report: it goes to the top while its patient's Reports tab is open.
function onReportSaved(detail) {
  const r = detail && detail.report;
  if (!r || !r.id) return;
  const report = toReportRecord(r.id, r);
  if (getPatientDetailTab() !== 'reports' || report.patientId !== activeId() || patientReportsPatientId !== report.patientId) return;
  patientReports = [report, ...patientReports.filter((x) => x.id !== report.id)].slice(0, REPORTS_LIST_LIMIT);
  renderReportsUI();
}

// The viewer saved an edit: the list entry takes the new text and time.
function onReportUpdated(detail) {
  const { id, generatedText, updatedAtMs } = (detail || {});
  const entry = patientReports.find((r) => r.id === id);
  if (!entry) return;
  Object.assign(entry, { generatedText, updatedAtMs });
  renderReportsUI();
}

function onListClick(ev) {
  const btn = ev.target instanceof Element ? ev.target.closest('button[data-action]') : null;
  if (!btn) return;
  const report = patientReports.find((r) => r.id === btn.dataset.id);
  if (!report) return;
  if (btn.dataset.action === 'view') openReportViewScreen(report);
  else if (btn.dataset.action === 'download') {
    downloadStoredReport(report, report.generatedText).catch((e) => {
      console.error('Download:', errorMessage(e));
      showError('Download failed', errorMessage(e));
    });
  }
}

// The tab's notice and hint follow the active patient; with `reload` its list is loaded when open.
function followPatientView({ switched, reload }) {
  if (switched) clearReportsList();
  const active = getActivePatientRecord();
  setShown('reportsNotice', !active);
  setText('reportsHint', active ? `AI-generated reports for ${active.name}.` : 'AI-generated reports saved for this patient.');
  if (!active) {
    clearReportsList();
    return;
  }
  if (reload && getPatientDetailTab() === 'reports') {
    loadReportsForPatient(getCurrentClinicId(), active.id).catch((e) => console.error('Reports load:', errorMessage(e)));
  }
}

export function wirePatientReportsUi() {
  byId('reportsList')?.addEventListener('click', onListClick);
  subscribe(EVENTS.reportSaved, onReportSaved);
  subscribe(EVENTS.reportUpdated, onReportUpdated);
  subscribe(EVENTS.patientViewChanged, followPatientView);
}
