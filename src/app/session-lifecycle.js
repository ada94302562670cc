// The session's lifecycle: the login sequence and the logout reset. Both publish what happened
// (signed-in, signed-out, access-changed) and each feature does its own part; the order of the
// login's later steps is the order in which the features subscribed (see main.js).
import { closeStoreSession } from '../core/store/cloud.js';
import { settleWritesBeforeLogout } from '../core/store/logout-writes.js';
import { errorMessage } from '../core/frame/text.js';
import { byId } from '../core/frame/dom.js';
import { showModal, showError, showWarning } from '../core/frame/dialogs.js';
import { mayLeaveScreen, showAuthenticatedUI, showUnauthenticatedUI } from '../core/frame/screens.js';
import {
  setSessionUser, setSessionClinic, clearSession, getSessionUser, getSessionClinic, getCurrentClinicId,
  getSessionGeneration,
} from '../core/session/state.js';
import { dropPermissions, loadPermissionsFromCloud } from '../core/access/permissions-load.js';
import { EVENTS, publish, publishInTurn } from '../core/events.js';
import { signInUser, loadClinicById } from './user-lookup.js';
import { cacheSessionToLocal, removeSessionCache } from './session-cache.js';
import { applyClinicLogo } from './clinic-logo.js';
import { setAuthButtonsDisabled, showLoginStatus } from './login-card.js';
import { recordingToSettleAtLogout, settleRecordingForLogout } from '../features/dashboard/recording.js';
import { recordingLogoutQuestion } from '../features/dashboard/message-rules.js';

// From "Login" pressed to the end of the login sequence.
let loginInProgress = false;

export const isLoginInProgress = () => loginInProgress;

function loginFailedMessage(err) {
  const m = errorMessage(err, '');
  return m ? `Login failed: ${m}` : 'Login failed. Please try again.';
}

function clearLoginFields() {
  for (const id of ['loginEmail', 'loginPassword']) {
    const el = byId(id);
    if (el) el.value = '';
  }
}

// The login sequence, from the submitted form to a started backend. A logout while it runs
// ends it: nothing of it reaches the login card or the next session.
export async function runLogin(email, password) {
  const generation = getSessionGeneration();
  const loggedOutSince = () => getSessionGeneration() !== generation;
  const stillCurrent = () => !loggedOutSince();
  loginInProgress = true;
  setAuthButtonsDisabled(true);
  try {
    const { user, refused } = await signInUser(String(email ?? '').trim(), password, stillCurrent);
    if (loggedOutSince()) return false;
    if (refused === 'invalid') {
      showError('Login failed', 'Invalid email or password.');
      return false;
    }
    if (refused === 'inactive') {
      showWarning('Account inactive', 'Your account is inactive. Please contact your administrator.');
      return false;
    }
    if (!user) return false;
    setSessionUser(user);

    let clinic = null;
    try {
      clinic = await loadClinicById(getCurrentClinicId());
    } catch (err) {
      console.error('Could not read the clinic:', errorMessage(err));
    }
    if (loggedOutSince()) return false;
    setSessionClinic(clinic);
    cacheSessionToLocal(getSessionUser(), getSessionClinic());
    applyClinicLogo(clinic);
    showAuthenticatedUI(getSessionUser());
    // The password leaves the hidden card at once, not after the loads below.
    clearLoginFields();

    // Every later access check depends on the role-permission set; loading it tells every
    // role-gated control to follow it.
    await loadPermissionsFromCloud();
    if (loggedOutSince()) return false;
    // The features' own steps: patients, report formats, word replacements, the backend.
    await publishInTurn(EVENTS.signedIn, { stillCurrent }, stillCurrent);
    if (loggedOutSince()) return false;
    return true;
  } catch (err) {
    if (!loggedOutSince()) showError('Login failed', loginFailedMessage(err));
    return false;
  } finally {
    // After a logout the card is the logout's (and perhaps a newer login's) business.
    if (!loggedOutSince()) {
      loginInProgress = false;
      setAuthButtonsDisabled(false);
    }
  }
}

export function handleLoginSubmit(ev) {
  if (ev) ev.preventDefault();
  if (isLoginInProgress()) return Promise.resolve(false);
  const email = byId('loginEmail')?.value ?? '';
  const password = byId('loginPassword')?.value ?? '';
  return runLogin(email, password);
}

// The logout reset: every in-memory record of the session goes, the backend keeps running.
export function clearSessionAndUI() {
  clearSession();
  removeSessionCache();
  publish(EVENTS.signedOut);
  // A fresh cloud client for the next user: nothing cached or queued by this one carries over.
  closeStoreSession();
  // No set: every role-gated control re-syncs to signed out.
  dropPermissions();
  applyClinicLogo(null);
  // A login still running ends at its next step; the card is ready for the next user now.
  clearLoginFields();
  loginInProgress = false;
  setAuthButtonsDisabled(false);
  showLoginStatus();
  showUnauthenticatedUI();
}

// From "Logout" pressed until the session ends or stays.
let logoutInProgress = false;

function askLogout() {
  const recording = recordingToSettleAtLogout();
  if (recording && recording.underWay) {
    // Stopped and kept for its own user, clinic and patient before the session ends.
    return showModal('⚠', 'Confirm logout', recordingLogoutQuestion(recording.patientName), [
      { label: 'Cancel', resolve: false, primary: false },
      { label: 'Stop, keep and log out', resolve: true, primary: true },
    ]);
  }
  return showModal('⚠', 'Confirm logout', 'Are you sure you want to log out?', [
    { label: 'Cancel', resolve: false, primary: false },
    { label: 'Logout', resolve: true, primary: true },
  ]);
}

export async function confirmLogout() {
  if (logoutInProgress) return false;
  logoutInProgress = true;
  try {
    // Unsaved edits on the screen on show are let go first, or the user stays.
    if (!(await mayLeaveScreen())) return false;
    if ((await askLogout()) !== true) return false;
    // A recording of this session (under way, or stopped with its files still to come) is
    // stored while the session can still store it.
    if (!(await settleRecordingForLogout())) return false;
    // Writes still on their way (the recording's among them) land before the client ends, or
    // the user decides.
    if (!(await settleWritesBeforeLogout())) return false;
    clearSessionAndUI();
    return true;
  } finally {
    logoutInProgress = false;
  }
}
