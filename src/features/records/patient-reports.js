// The Reports tab of the Patients screen: the active patient's stored reports, newest first, with
// View (the report viewer) and Download.
import { byId } from '../../core/frame/dom.js';
import { escapeHtml } from '../../core/frame/text.js';
import { errorMessage } from '../../core/store/cloud.js';
import { getCurrentClinicId } from '../../core/session/state.js';
import { getActivePatientRecord, getPatientDetailTab } from './patients.js';
import { recordsOf, reportRowMeta, reportTitle, toReportRecord } from './record-display.js';
import { isListLoadCurrent } from './list-load-rules.js';
import { queryPatientList } from './patient-list-query.js';
import { REPORT_SAVED_EVENT } from '../reports/save-flow.js';
import {
  downloadStoredReport, openReportViewScreen, REPORT_UPDATED_EVENT, resetReportViewer,
} from '../reports/report-viewer.js';

export const REPORTS_LIST_LIMIT = 50;

let patientReports = [];
let patientReportsPatientId = '';

export const getPatientReports = () => patientReports.map((r) => ({ ...r }));
export const getPatientReportsPatientId = () => patientReportsPatientId;

const activeId = () => getActivePatientRecord()?.id || '';

/** Logout and patient changes: the list goes, and so does an open report. */
export function clearReportsState() {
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
function onReportSaved(ev) {
  const r = ev.detail && ev.detail.report;
  if (!r || !r.id) return;
  const report = toReportRecord(r.id, r);
  if (getPatientDetailTab() !== 'reports' || report.patientId !== activeId() || patientReportsPatientId !== report.patientId) return;
  patientReports = [report, ...patientReports.filter((x) => x.id !== report.id)].slice(0, REPORTS_LIST_LIMIT);
  renderReportsUI();
}

// The viewer saved an edit: the list entry takes the new text and time.
function onReportUpdated(ev) {
  const { id, generatedText, updatedAtMs } = (ev.detail || {});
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
    downloadStoredReport(report, report.generatedText).catch((e) => console.error('Download:', errorMessage(e)));
  }
}

export function wirePatientReportsUi() {
  byId('reportsList')?.addEventListener('click', onListClick);
  document.addEventListener(REPORT_SAVED_EVENT, onReportSaved);
  document.addEventListener(REPORT_UPDATED_EVENT, onReportUpdated);
}
