// The page's boot sequence. Settings come first: importing them installs the page-wide error
// handlers before anything else runs.
import '../core/settings.js';
import { initFirebase } from '../core/store/cloud-client.js';
import { setStatus } from '../core/frame/status.js';
import { listenToShell } from '../core/frame/bridge.js';
import { applyTheme, loadThemeFromLocal, wireThemePanel } from '../core/frame/theme.js';
import { startInternetMonitor } from '../core/frame/connectivity.js';
import { showUnauthenticatedUI, wireScreenButtons } from '../core/frame/screens.js';
import { setSettingsTab, wireSettingsTabs } from '../features/admin/settings-screen.js';
import { loadPermissionsFromLocal, wirePermissionsEditor } from '../features/admin/permissions.js';
import { wireTeamUi } from '../features/admin/team.js';
import { wirePatientsUi } from '../features/records/patients-wire.js';
import { setAuthMode } from './login-card.js';
import { wireSessionUi } from './session-wire.js';
import { openResetLinkFromAddress, openResetLinkFromShell } from './password-reset.js';
import { handleBackendInstallProgress, handlePythonMessage, handlePythonTerminated } from '../features/dashboard/backend.js';
import { wireDashboardControls } from '../features/dashboard/controls.js';
import { wireReportFormatsUi } from '../features/admin/report-formats.js';
import { wireReplacementsUi } from '../features/admin/replacements.js';
import { wireSaveButton } from '../features/reports/save-flow.js';

function initCloudClient() {
  try {
    initFirebase();
  } catch (err) {
    // Without a cloud configuration the page still boots; store calls then fail with this reason.
    console.error('Cloud store not initialised:', err && err.message ? err.message : err);
  }
}

function wireControls() {
  wireScreenButtons();
  wireSettingsTabs();
  wirePermissionsEditor();
  wireTeamUi({ loadPermissionsFromLocal });
  wirePatientsUi();
  wireThemePanel();
  wireSessionUi();
  wireDashboardControls();
  wireReportFormatsUi();
  wireReplacementsUi();
  wireSaveButton();
}

async function subscribeToShell() {
  // One after another, each completed before the next.
  await listenToShell('python-message', handlePythonMessage);
  await listenToShell('backend-install-progress', handleBackendInstallProgress);
  await listenToShell('python-terminated', handlePythonTerminated);
  await listenToShell('reset-link', openResetLinkFromShell);
}

async function boot() {
  initCloudClient();
  wireControls();
  try {
    await subscribeToShell();
  } catch (err) {
    console.error('Shell events not subscribed:', err && err.message ? err.message : err);
  }

  setAuthMode('login');
  showUnauthenticatedUI();
  // Nothing visible happens while nobody is signed in.
  await setSettingsTab('team');
  applyTheme(loadThemeFromLocal());
  startInternetMonitor();
  setStatus('Checking login…', 'amber');
  setStatus('Please log in to continue', 'amber');
  // A password-reset link opens the reset dialog and is taken out of the address.
  openResetLinkFromAddress();
}

boot().finally(() => {
  // Marks the end of boot for automated checks.
  document.body.dataset.boot = 'done';
});
