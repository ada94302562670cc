// Which page state (signed in or out) and which of the app's screens is shown. The features hand
// in their screens' entry checks and opening actions at wiring time, so this module needs none
// of them.
import { byId, hide, show } from './dom.js';
import { hideProgress } from './progress.js';

export const SCREEN_IDS = Object.freeze(['dashboardScreen', 'patientsScreen', 'reportViewScreen', 'settingsScreen']);

let activeScreen = 'dashboard';
// screen name → { mayOpen() → boolean (warns itself when it refuses), opened() }
const openers = new Map();
// screen name → async () → boolean: whether the user lets that screen go (unsaved work asks first)
const leaveChecks = new Map();

export const getActiveScreen = () => activeScreen;
export function setActiveScreen(name) {
  activeScreen = String(name || 'dashboard');
}

/** Sets the entry check and the opening action of a screen; one without them never opens. */
export function setScreenOpener(name, { mayOpen, opened }) {
  openers.set(String(name), { mayOpen, opened });
}

/** Sets the check a screen makes before the user leaves it for another screen or logs out. */
export function setScreenLeaveCheck(name, check) {
  leaveChecks.set(String(name), check);
}

/** Whether the screen on show may be left now; resolves at once for a screen without a check. */
export async function mayLeaveScreen() {
  const check = leaveChecks.get(activeScreen);
  return check ? (await check()) === true : true;
}

// A header button: straight to the screen, or after the screen on show has let the user go.
function leaveThen(go) {
  if (!leaveChecks.has(activeScreen)) { go(); return; }
  mayLeaveScreen().then((ok) => { if (ok) go(); }, (err) => console.error('[Screens] leave check failed', err));
}

function identityOf(user) {
  if (!user || typeof user !== 'object') return '';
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

function openScreen(name, elementId) {
  const opener = openers.get(name);
  if (!opener || !opener.mayOpen()) return false;
  activeScreen = name;
  hideAllAppScreens();
  show(elementId);
  opener.opened();
  return true;
}

export const showPatientsScreen = () => openScreen('patients', 'patientsScreen');
export const showSettingsScreen = () => openScreen('settings', 'settingsScreen');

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
  hideProgress();
  showDashboardScreen();
}

/** Wires the header and screen navigation buttons. */
export function wireScreenButtons() {
  byId('patientsBtn')?.addEventListener('click', () => leaveThen(showPatientsScreen));
  byId('settingsBtn')?.addEventListener('click', () => leaveThen(showSettingsScreen));
  byId('backToDashboardBtn')?.addEventListener('click', () => showDashboardScreen());
  byId('backFromPatientsBtn')?.addEventListener('click', () => showDashboardScreen());
}
