// The page's boot sequence. Settings come first: importing them installs the page-wide error
// handlers before anything else runs.
import './settings.js';
import { initFirebase } from './firebase.js';
import { setStatus } from './frame/status.js';
import { listenToShell } from './frame/bridge.js';
import { applyTheme, loadThemeFromLocal, wireThemePanel } from './frame/theme.js';
import { startInternetMonitor } from './frame/connectivity.js';
import { showUnauthenticatedUI, wireScreenButtons } from './frame/screens.js';
import { setSettingsTab, wireSettingsTabs } from './admin/settings-screen.js';
import { loadPermissionsFromLocal, wirePermissionsEditor } from './admin/permissions.js';
import { wireTeamUi } from './admin/team.js';
import { wirePatientsUi } from './records/patients-wire.js';
import { setAuthMode } from './session/login-card.js';
import { wireSessionUi } from './session/wire.js';
import { openResetLinkFromAddress, openResetLinkFromShell } from './session/password-reset.js';
import { handleBackendInstallProgress, handlePythonMessage, handlePythonTerminated } from './dashboard/backend.js';
import { wireDashboardControls } from './dashboard/controls.js';
import { wireReportFormatsUi } from './admin/report-formats.js';
import { wireReplacementsUi } from './admin/replacements.js';
import { wireSaveButton } from './reports/save-flow.js';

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
