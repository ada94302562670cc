// The reports feature: the Save flow (generation, storing, export), the patient's report list and
// the report viewer with its revisions.
import { EVENTS, subscribe } from '../../core/events.js';
import { clearReportPrompts, loadReportPromptsFromCloud } from '../../core/store/report-prompts-load.js';
import { syncSaveButtonAccess, wireSaveButton } from './save-flow.js';
import { clearReportsList, wirePatientReportsUi } from './patient-reports.js';
import { wireReportViewer } from './report-viewer.js';

export function init() {
  wireSaveButton();
  wirePatientReportsUi();
  wireReportViewer();
  // Login: the formats available for generation. A failed load is logged and leaves none.
  subscribe(EVENTS.signedIn, () => loadReportPromptsFromCloud());
  subscribe(EVENTS.signedOut, () => {
    clearReportPrompts();
    clearReportsList();
  });
  subscribe(EVENTS.accessChanged, syncSaveButtonAccess);
}
