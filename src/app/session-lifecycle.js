// Signing in against the clinic's `users` documents, the login sequence, and logout.
import { queryDocs, readDoc, updateDoc, removeField, closeStoreSession } from '../core/store/cloud.js';
import { errorMessage } from '../core/frame/text.js';
import { byId } from '../core/frame/dom.js';
import { showModal, showError, showWarning } from '../core/frame/dialogs.js';
import { showAuthenticatedUI, showUnauthenticatedUI } from '../core/frame/screens.js';
import {
  loadPermissionsFromCloud, syncPermissionsUi, syncPatientsUi, syncRoleRestrictedUi, resetPermissionsState,
  canManagePatients,
} from '../features/admin/permissions.js';
import { syncTeamUi, clearTeamState } from '../features/admin/team.js';
import {
  loadReplacementsFromCloud, clearReplacementsState, syncApplyReplacementsUi, syncUndoReplacementsButton,
} from '../features/admin/replacements.js';
import { clearReportFormatsAdminState } from '../features/admin/report-formats.js';
import { loadPatientsForClinic, clearPatientsState, resetPatientsUi } from '../features/records/patients.js';
import { clearRecordingsState } from '../features/records/recordings.js';
import { flushRecordingOutbox, resetRecordingOutboxSession, startRecordingOutbox } from '../features/records/recording-outbox.js';
import { loadReportPromptsFromCloud, clearReportPrompts } from '../core/store/report-prompts-load.js';
import { ensureBackendStarted, syncBackendUi } from '../features/dashboard/backend.js';
import { clearTranscripts } from '../features/dashboard/transcripts.js';
import { resetRecorderView } from '../features/dashboard/recorder-indicator.js';
import { hashPassword, verifyPassword } from '../core/session/password-hash.js';
import {
  toUserRecord, toClinicRecord, setSessionUser, setSessionClinic, clearSession, getSessionUser,
  getSessionClinic, getCurrentClinicId, getSessionGeneration,
} from '../core/session/state.js';
import { cacheSessionToLocal, removeSessionCache } from './session-cache.js';
import { applyClinicLogo } from './clinic-logo.js';
import { setAuthButtonsDisabled, isLoginInProgress } from './login-card.js';

const nonEmptyText = (v) => typeof v === 'string' && v !== '';

// Does this document's credential accept the password? A legacy plain-text `password` that
// matches is replaced at once by a hash.
async function credentialMatches(docId, data, password) {
  if (nonEmptyText(data.passwordHash)) return verifyPassword(password, data.passwordHash);
  if (!nonEmptyText(data.password) || data.password !== password) return false;
  try {
    const passwordHash = await hashPassword(password);
    await updateDoc('users', docId, { passwordHash, password: removeField() });
  } catch (err) {
    // The user still signs in; the upgrade is tried again at the next login.
    console.warn('Could not upgrade the stored credential of user document', docId + ':', errorMessage(err));
  }
  return true;
}

// e-mail and password → the user record, or null when no document's credential matches.
export async function loginWithFirestore(email, password) {
  const docs = await queryDocs('users', { where: { email: String(email ?? '').trim() } });
  for (const { id, data } of docs) {
    if (await credentialMatches(id, data || {}, String(password ?? ''))) return toUserRecord(id, data);
  }
  return null;
}

// clinic id → clinic record, or null when there is no id or no document. A failed read fails.
export async function loadClinicById(clinicId) {
  const id = String(clinicId ?? '').trim();
  if (!id) return null;
  const found = await readDoc('clinics', id);
  return found ? toClinicRecord(found.id, found.data) : null;
}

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
  setAuthButtonsDisabled(true);
  try {
    const user = await loginWithFirestore(String(email ?? '').trim(), password);
    if (loggedOutSince()) return false;
    if (!user) {
      showError('Login failed', 'Invalid email or password.');
      return false;
    }
    const status = String(user.status ?? '').trim().toLowerCase();
    if (status && status !== 'active') {
      showWarning('Account inactive', 'Your account is inactive. Please contact your administrator.');
      return false;
    }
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

    // Every later access check depends on the role-permission set.
    await loadPermissionsFromCloud();
    if (loggedOutSince()) return false;
    syncPatientsUi();
    syncTeamUi();
    syncPermissionsUi();

    if (canManagePatients()) await loadPatientsForClinic(getCurrentClinicId());
    await loadReportPromptsFromCloud();
    if (loggedOutSince()) return false;
    // Recordings kept on this computer while the store was out of reach; reports its own outcome.
    startRecordingOutbox();
    flushRecordingOutbox().catch((err) => console.error('Kept recordings not stored:', errorMessage(err)));
    // Runs on beside the rest of the sequence; it reports its own failures.
    Promise.resolve()
      .then(() => loadReplacementsFromCloud())
      .catch((err) => console.error('Word replacements did not load:', errorMessage(err)));

    await ensureBackendStarted();
    if (loggedOutSince()) return false;
    syncBackendUi();
    return true;
  } catch (err) {
    if (!loggedOutSince()) showError('Login failed', loginFailedMessage(err));
    return false;
  } finally {
    // After a logout the card is the logout's (and perhaps a newer login's) business.
    if (!loggedOutSince()) setAuthButtonsDisabled(false);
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
  clearTranscripts();
  clearReplacementsState(); // also drops the undo snapshot
  clearReportPrompts();
  clearReportFormatsAdminState();
  syncUndoReplacementsButton();
  clearPatientsState();
  clearRecordingsState();
  resetRecordingOutboxSession();
  // A fresh cloud client for the next user: nothing cached or queued by this one carries over.
  closeStoreSession();
  syncApplyReplacementsUi();
  clearTeamState();
  syncTeamUi();
  resetPermissionsState();
  syncPermissionsUi();
  resetPatientsUi();
  applyClinicLogo(null);
  syncRoleRestrictedUi();
  resetRecorderView();
  // A login still running ends at its next step; the card is ready for the next user now.
  clearLoginFields();
  setAuthButtonsDisabled(false);
  showUnauthenticatedUI();
}

export async function confirmLogout() {
  const go = await showModal('⚠', 'Confirm logout', 'Are you sure you want to log out?', [
    { label: 'Cancel', resolve: false, primary: false },
    { label: 'Logout', resolve: true, primary: true },
  ]);
  if (go === true) clearSessionAndUI();
  return go === true;
}
