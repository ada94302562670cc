// The Reports tab of the Patients screen: the active patient's stored reports, newest first, page
// by page and searchable, with View (the report viewer) and Download.
import { escapeHtml } from '../../core/frame/text.js';
import { showError } from '../../core/frame/dialogs.js';
import { errorMessage } from '../../core/frame/text.js';
import { getCurrentClinicId } from '../../core/session/state.js';
import { getActivePatientRecord, getPatientDetailTab } from '../records/patients.js';
import { reportRowMeta, reportTitle, toReportRecord } from '../records/record-display.js';
import { isListLoadCurrent } from '../records/list-load-rules.js';
import { queryPatientList, queryPatientPage } from '../records/patient-list-query.js';
import { createPagedRecordList } from '../records/paged-record-list.js';
import { byId, setShown, setText } from '../../core/frame/dom.js';
import { EVENTS, subscribe } from '../../core/events.js';
import { downloadStoredReport, openReportViewScreen, resetReportViewer } from './report-viewer.js';

export const REPORTS_LIST_LIMIT = 50;

let patientReportsPatientId = '';

const activeId = () => getActivePatientRecord()?.id || '';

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

const list = createPagedRecordList({
  kind: 'reports',
  ids: { list: 'reportsList', more: 'reportsMoreBtn', tools: 'reportsTools', search: 'reportsSearch', summary: 'reportsSearchSummary' },
  noun: { one: 'report', many: 'reports' },
  emptyText: 'No reports for this patient yet.',
  shows: () => !!getActivePatientRecord(),
  rowHtml: reportRowHtml,
  // The format (its label and key), the provider and the date as shown.
  rowTexts: (r) => [reportTitle(r), r.reportFormatKey, reportRowMeta(r)],
  fetchMore: (after) => queryPatientPage('reports', {
    clinicId: getCurrentClinicId(), patientId: patientReportsPatientId, limit: REPORTS_LIST_LIMIT, toRecord: toReportRecord, after,
  }),
});

export const getPatientReports = () => list.records().map((r) => ({ ...r }));
export const getPatientReportsPatientId = () => patientReportsPatientId;

// The loaded pages and the search go (a tab left).
function clearLoadedReports() {
  patientReportsPatientId = '';
  list.clear();
}

/** Logout and patient changes: the list goes, and so does an open report. */
export function clearReportsList() {
  clearLoadedReports();
  resetReportViewer();
}

/** Loads and shows the patient's reports. */
export async function loadReportsForPatient(clinicId, patientId) {
  const cid = String(clinicId ?? '').trim();
  const pid = String(patientId ?? '').trim();
  patientReportsPatientId = pid;
  const token = list.clear({ keepSearch: true });
  if (!cid || !pid || pid !== activeId() || getPatientDetailTab() !== 'reports') return;
  const current = () => isListLoadCurrent({ wantedPatientId: pid, activePatientId: activeId(), listPatientId: patientReportsPatientId });
  const page = await queryPatientList('reports', {
    clinicId: cid, patientId: pid, limit: REPORTS_LIST_LIMIT, toRecord: toReportRecord, current,
  });
  if (page) list.showFirstPage(token, page);
}

/** Redraws the reports list. */
export function renderReportsUI() {
  list.redraw();
}

// The Save flow stored a report: it goes to the top while its patient's Reports tab is open.
function onReportSaved(detail) {
  const r = detail && detail.report;
  if (!r || !r.id) return;
  const report = toReportRecord(r.id, r);
  if (getPatientDetailTab() !== 'reports' || report.patientId !== activeId() || patientReportsPatientId !== report.patientId) return;
  list.prepend(report);
}

// The viewer saved an edit: the list entry takes the new text and time.
function onReportUpdated(detail) {
  const { id, generatedText, updatedAtMs } = (detail || {});
  const entry = list.find(id);
  if (entry) list.replace({ ...entry, generatedText, updatedAtMs });
}

function onListClick(ev) {
  const btn = ev.target instanceof Element ? ev.target.closest('button[data-action]') : null;
  if (!btn) return;
  const report = list.find(btn.dataset.id);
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
  // A tab left keeps none of its pages; it loads afresh when chosen again.
  if (getPatientDetailTab() !== 'reports') clearLoadedReports();
  else if (reload) {
    loadReportsForPatient(getCurrentClinicId(), active.id).catch((e) => console.error('Reports load:', errorMessage(e)));
  }
}

export function wirePatientReportsUi() {
  list.wire();
  byId('reportsList')?.addEventListener('click', onListClick);
  subscribe(EVENTS.reportSaved, onReportSaved);
  subscribe(EVENTS.reportUpdated, onReportUpdated);
  subscribe(EVENTS.patientViewChanged, followPatientView);
}
