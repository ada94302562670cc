// The dashboard's Save button: from the two transcripts to a stored AI report and a file.
import { byId, on } from '../../core/frame/dom.js';
import { showError, showModal, showWarning } from '../../core/frame/dialogs.js';
import { getStatusText, setDot, setStatusText } from '../../core/frame/status.js';
import { hideProgress, setProgressIndeterminate } from '../../core/frame/progress.js';
import { errorMessage } from '../../core/frame/text.js';
import { canExport } from '../../core/access/permissions-model.js';
import { getMedicalTranscript, getOriginalTranscript } from '../dashboard/transcripts.js';
import { getSessionGeneration } from '../../core/session/state.js';
import { getActivePatientId } from '../records/patients.js';
import { holdActivePatient } from '../records/patient-hold.js';
import { loadReportPromptsFromCloud } from '../../core/store/report-prompts-load.js';
import { logReportFlow } from './report-flow-log.js';
import { generateReportWithOpenAI, loadChatCredential } from './openai-chat.js';
import { keptReportFor, saveGeneratedReportAndUsage } from './report-save.js';
import { chooseFileType, exportGeneratedReportText } from './report-export.js';
import { getDashboardPatientName, getReportContext } from './report-context.js';
import { openReportForReview } from './report-viewer.js';
import { hideStreamedReport, showStreamedReport } from './report-stream-pane.js';
import { formatTag, saveFlowBaseName } from './report-names.js';
import { EVENTS, publish, subscribe } from '../../core/events.js';

/** Base name of Save-flow files, from the patient (the dashboard's by default) and today's date. */
export function makeBaseFilename(patientName = getDashboardPatientName()) {
  return saveFlowBaseName(patientName, Date.now());
}

// The flow under way: { stop (its AbortController), signal, cancelled, cancellable, ended(), gone() },
// or null. A logout ends it at once, so the next user's Save runs even while the old request is
// still out. Cancel ends it too, but the page is still this session's: its clean-up runs.
let current = null;

function showCancel(shown) {
  const btn = byId('cancelGenerationBtn');
  if (!btn) return;
  btn.classList.toggle('hidden', !shown);
  btn.disabled = !shown;
}

/** Cancel while the report is generated: the request is abandoned and nothing is stored. */
export function cancelGeneration() {
  const flow = current;
  if (!flow || !flow.cancellable) return false;
  flow.cancellable = false;
  flow.cancelled = true;
  logReportFlow('Cancelled by user');
  showCancel(false);
  flow.stop.abort();
  return true;
}

// Credential, generation and storing, with the dashboard held busy and the patient fixed; the
// clean-up always runs. After a Cancel or a logout (`flow.ended()`) nothing more is stored or
// shown; after a logout (`flow.gone()`) the clean-up also leaves the page alone: the progress bar,
// status and Save button are the next session's. → { text, report (null when not stored) } or null.
async function generateAndStore(row, original, medical, patient, flow) {
  const { ended, gone } = flow;
  const releasePatient = holdActivePatient(`A report for ${patient.name} is being generated.`);
  const savedStatus = getStatusText();
  // The dot comes back with the text, so "Ready" is not left beside a "working" dot.
  const savedDot = (/\b(amber|green|red)\b/.exec(byId('statusDot')?.className || '') || [])[1];
  setProgressIndeterminate(true);
  setStatusText('Generating report with AI…');
  setDot('amber');
  const btn = byId('saveBtn');
  if (btn) btn.disabled = true;
  flow.cancellable = true;
  showCancel(true);
  try {
    logReportFlow('Starting AI generation', {
      formatKey: row.key || row.id, formatLabel: row.label, templateChars: row.formatTemplateText.length,
    });
    const visit = { formatRow: row, patientId: patient.id, transcripts: { original, medical } };
    // A report of this visit whose storing did not confirm is stored again, not generated again.
    const kept = keptReportFor(visit);
    const key = kept ? { ok: true } : await loadChatCredential();
    if (ended()) return null;
    if (!key.ok) throw new Error(key.error);
    const gen = kept || await generateReportWithOpenAI(key.apiKey, row, { original, medical }, {
      context: getReportContext(new Date(), patient.name), signal: flow.signal,
      onText: (text) => { if (!ended()) showStreamedReport(text); },
    });
    if (ended()) return null;
    // The answer is in: from here the report is stored, so Cancel goes.
    flow.cancellable = false;
    showCancel(false);
    if (!gen.ok) throw new Error(gen.error);
    logReportFlow('AI generation complete', { responseChars: gen.text.length });

    // The report in hand is exported even when storing it fails in an unexpected way.
    const saved = await saveGeneratedReportAndUsage({
      formatRow: row, generatedText: gen.text, model: gen.model, usage: gen.usage, patientName: patient.name, patientId: patient.id,
      transcripts: visit.transcripts,
    }).catch((err) => ({ ok: false, error: errorMessage(err) }));
    if (ended()) return null;
    if (saved.ok) {
      publish(EVENTS.reportSaved, { report: saved.report });
    } else {
      console.error('[Report/Save] Firestore save failed', saved.error);
      await showWarning('Cloud save failed', `Report was generated but could not be saved to the database: ${saved.error}`);
    }
    return { text: gen.text, report: saved.ok ? saved.report : null };
  } catch (err) {
    // A cancelled or logged-out flow's abandoned request is no failure to report.
    if (ended()) return null;
    console.error('[Report/Save] failed', err);
    await showError('Report generation failed', errorMessage(err));
    return null;
  } finally {
    flow.cancellable = false;
    releasePatient();
    if (!gone()) {
      showCancel(false);
      hideStreamedReport();
      setProgressIndeterminate(false);
      hideProgress();
      setStatusText(savedStatus || 'Ready');
      if (savedDot) setDot(savedDot);
      syncSaveButtonAccess();
    }
  }
}

/** The Save flow. Resolves when it has ended, whatever the outcome. */
export async function exportTranscript() {
  if (current) return;
  const generation = getSessionGeneration();
  const stop = new AbortController();
  const flow = { stop, signal: stop.signal, cancelled: false, cancellable: false };
  flow.ended = () => stop.signal.aborted || getSessionGeneration() !== generation;
  // Gone to a logout: the page belongs to whoever comes next.
  flow.gone = () => getSessionGeneration() !== generation || (stop.signal.aborted && !flow.cancelled);
  current = flow;
  try {
    await runSaveFlow(flow);
  } finally {
    if (current === flow) current = null;
  }
}

// Logout: the running flow lets the page go now, and its request is abandoned; whatever of it
// still settles later stores and shows nothing.
function endSaveFlowAtLogout() {
  if (!current) return;
  logReportFlow('Ended by logout');
  current.cancellable = false;
  current.stop.abort();
  current = null;
  showCancel(false);
  hideStreamedReport();
  setProgressIndeterminate(false);
  hideProgress();
}

async function runSaveFlow(flow) {
  const { ended } = flow;
  logReportFlow('Save clicked — start');
  if (!canExport()) {
    await showWarning('Not allowed', 'You do not have permission to export reports.');
    return;
  }
  const original = getOriginalTranscript().trim();
  const medical = getMedicalTranscript().trim();
  logReportFlow('Transcript lengths', { originalChars: original.length, medicalChars: medical.length });
  if (!original && !medical) {
    await showWarning('Nothing to export', 'Record something first.');
    return;
  }
  const patientName = getDashboardPatientName();
  // The report belongs to the patient of this moment, even if another is picked meanwhile.
  const patientId = getActivePatientId();
  if (!patientName) {
    await showWarning('Patient required', 'Please select a patient before saving.');
    return;
  }

  const rows = (await loadReportPromptsFromCloud({ force: true })).filter((r) => r.hasFormatTemplate);
  if (ended()) return;
  logReportFlow('Report formats loaded', { count: rows.length, labels: rows.map((r) => r.label) });
  if (!rows.length) {
    await showWarning('No report types', 'No report formats with an uploaded template. Ask your Clinic Admin to add formats in Settings → Report Formats.');
    return;
  }
  const picked = await showModal('🧾', 'Select report type', `Report for ${patientName}`, [
    ...rows.map((r, i) => ({ label: r.label, resolve: r.id, primary: i === 0 })),
    { label: 'Cancel', resolve: null, primary: false },
  ]);
  if (ended()) return;
  if (picked === null || picked === undefined) {
    logReportFlow('User cancelled format picker');
    return;
  }
  logReportFlow('Format selected', { key: picked });
  const row = rows.find((r) => r.id === picked || r.key === picked);
  if (!row || !row.formatTemplateText.trim()) {
    await showWarning('Missing template', 'This report format has no template file. Upload one in Settings.');
    return;
  }
  if (!medical) {
    await showWarning('Medical text required', 'Medical terminology text is empty. Record or enter medical terminology before generating a report.');
    return;
  }

  const done = await generateAndStore(row, original, medical, { name: patientName, id: patientId }, flow);
  if (done === null || ended()) return;

  // Review… is offered for a stored report: the viewer saves its edits to it.
  const choice = await chooseFileType('Export report', 'Report generated. Choose a file type.', { review: !!done.report });
  if (!choice || ended()) return;
  // The file is named and headed for the patient the report is stored for, whoever is active now.
  const file = { baseName: `${makeBaseFilename(patientName)}_${formatTag(row.key || row.id)}`, title: row.label, patientName };
  if (choice === 'review') {
    await openReportForReview(done.report, file);
    return;
  }
  await exportGeneratedReportText(choice, file.baseName, file.title, done.text, getReportContext(new Date(), patientName));
}

/** The Save button is usable only with the export permission. */
export function syncSaveButtonAccess() {
  const btn = byId('saveBtn');
  if (btn) btn.disabled = !canExport();
}

/** Wires the Save button and its Cancel; a logout ends a flow under way. */
export function wireSaveButton() {
  on('saveBtn', 'click', () => { exportTranscript(); });
  on('cancelGenerationBtn', 'click', () => { cancelGeneration(); });
  subscribe(EVENTS.signedOut, endSaveFlowAtLogout);
}
