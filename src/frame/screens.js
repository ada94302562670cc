// Which page state (signed in or out) and which of the four screens is shown.
import { byId, hide, show } from './dom.js';
import { showWarning } from './dialogs.js';
import { hideProgress } from './progress.js';
import { canManagePatients, canViewSettings } from '../admin/permissions-model.js';
import { isSignedIn, getSessionIdentity } from '../session/state.js';
import { getSettingsTab, setSettingsTab } from '../admin/settings-screen.js';
import { setPatientDetailTab } from '../records/patients.js';
import { stopDurationTimer, stopRecordingIndicator } from '../dashboard/recorder-indicator.js';

export const SCREEN_IDS = Object.freeze(['dashboardScreen', 'patientsScreen', 'reportViewScreen', 'settingsScreen']);
export const RECORD_BUTTON_IDLE_LABEL = '⬤\u00a0\u00a0Start Recording';

let activeScreen = 'dashboard';

export const getActiveScreen = () => activeScreen;
export function setActiveScreen(name) {
  activeScreen = String(name || 'dashboard');
}

function identityOf(user) {
  if (!user || typeof user !== 'object') return getSessionIdentity();
  for (const f of ['displayName', 'name', 'email']) {
    const v = user[f] == null ? '' : String(user[f]).trim();
    if (v) return v;
  }
  return '';
}

export function hideAllAppScreens() {
  for (const id of SCREEN_IDS) hide(id);
}

export function showDashboardScreen() {
  activeScreen = 'dashboard';
  hideAllAppScreens();
  show('dashboardScreen');
}

export function showPatientsScreen() {
  if (!canManagePatients()) {
    showWarning('Not allowed', 'You do not have permission to manage patients.');
    return false;
  }
  activeScreen = 'patients';
  hideAllAppScreens();
  show('patientsScreen');
  setPatientDetailTab('details');
  return true;
}

export function showSettingsScreen() {
  if (!canViewSettings()) {
    if (isSignedIn()) showWarning('Not allowed', 'You do not have permission to access Settings.');
    return false;
  }
  activeScreen = 'settings';
  hideAllAppScreens();
  show('settingsScreen');
  // Re-selecting the tab runs its opening actions again.
  setSettingsTab(getSettingsTab() || 'team');
  return true;
}

export function showAuthenticatedUI(user) {
  hide('authScreen');
  show('appShell');
  show('userBar');
  const identity = identityOf(user);
  for (const id of ['userEmail', 'settingsUserEmail']) {
    const el = byId(id);
    if (el) el.textContent = identity;
  }
  if (activeScreen !== 'settings') showDashboardScreen();
}

export function showUnauthenticatedUI() {
  show('authScreen');
  hide('appShell');
  hide('userBar');
  const email = byId('userEmail');
  if (email) email.textContent = '';
  // The recorder's visible state only; the backend and its flags are left alone.
  stopRecordingIndicator();
  stopDurationTimer();
  const rec = byId('recordBtn');
  if (rec) {
    rec.disabled = true;
    rec.textContent = RECORD_BUTTON_IDLE_LABEL;
    rec.classList.remove('recording');
  }
  hideProgress();
  showDashboardScreen();
}

/** Wires the header and screen navigation buttons. */
export function wireScreenButtons() {
  byId('patientsBtn')?.addEventListener('click', () => showPatientsScreen());
  byId('settingsBtn')?.addEventListener('click', () => showSettingsScreen());
  byId('backToDashboardBtn')?.addEventListener('click', () => showDashboardScreen());
  byId('backFromPatientsBtn')?.addEventListener('click', () => showDashboardScreen());
}
