// The Team tab of the Settings screen: the clinic's members, the add form, the edit dialog and
// activation. This module owns the team list, its search text and its loading flag.
import { byId, setShown, setText } from '../../core/frame/dom.js';
import { closeOverlay, openOverlay } from '../../core/frame/overlay.js';
import { errorMessage } from '../../core/frame/text.js';
import { showError, showInfo, showWarning } from '../../core/frame/dialogs.js';
import {
  createDocWithGeneratedId, currentIdToken, queryDocs, removeField, updateDoc,
} from '../../core/store/cloud.js';
import { isSecuredMode, postToClinicAccess, refusalMessage } from '../../core/session/clinic-access.js';
import { getCurrentClinicId, getCurrentUid, getSessionGeneration, getSessionUser } from '../../core/session/state.js';
import { hashPassword } from '../../core/session/password-hash.js';
import { canViewTeamRoster, getRolePermissions, isClinicAdmin } from '../../core/access/permissions-model.js';
import { loadPermissionsFromLocal } from '../../core/access/permissions-load.js';
import { logFailure } from '../../core/frame/failure-log.js';
import {
  addRoleChoices, buildTeamList, checkAddMember, checkEditMember, editMemberFields, editRoleChoices,
  emailTakenByOther, newMemberDoc, normalizeEmail, patchTeamRow, readAddMember, readEditMember,
  isMemberActive, EDIT_CLASH_QUERY_LIMIT, EMPTY_TEAM_TEXT, LOADING_TEAM_TEXT, TEAM_QUERY_LIMIT,
} from './team-rules.js';
import { clearTeamList, drawTeamList, fillRoleSelect, rowOfCardButton } from './team-view.js';

const USERS = 'users';

let teamUsers = [];
let teamSearch = '';
let teamLoading = false;
// The edit dialog's member: its document id and its e-mail as loaded.
let editDocId = '';
let editEmail = '';
// Its stored status as the dialog shows it ("active" or "inactive").
let editStatus = '';
// Rows whose status change is being written; a second press waits for the first.
const togglesInFlight = new Set();

const ADMIN_HINT = 'As Clinic Admin you can view full details, Edit members, add users, and activate or deactivate accounts.';
const VIEWER_HINT = 'You can view clinic users.';

export const getTeamUsers = () => teamUsers.map((r) => ({ ...r }));

// → ended(): true once the session this was called in has ended. Work an admin began is then
// dropped silently: its answer must not open a dialog over the login card or the next session.
function sessionWatch() {
  const generation = getSessionGeneration();
  return () => generation !== getSessionGeneration();
}

/** Shows the panel parts that fit the viewer. */
export function syncTeamUi() {
  const roster = canViewTeamRoster();
  const admin = roster && isClinicAdmin();
  setShown('teamLimitedNotice', !roster);
  setShown('teamPanel', roster);
  setShown('teamAddColumn', admin);
  byId('teamLayout')?.classList.toggle('team-layout--full', !admin);
  setText('teamHintText', admin ? ADMIN_HINT : VIEWER_HINT);
  setShown('teamHintText', roster);
}

/** Draws the list with the current search text. */
export function renderTeamUsers({ searchOnly = false } = {}) {
  drawTeamList({ rows: teamUsers, term: teamSearch, admin: isClinicAdmin(), searchOnly });
}

/** Loads the clinic's members (at most 200); a second request while one runs is ignored. */
export async function loadTeamUsers() {
  const clinicId = getCurrentClinicId();
  if (!clinicId || !canViewTeamRoster() || teamLoading) return;
  teamLoading = true;
  // A load still running for the previous session neither draws nor holds the loading flag.
  const generation = getSessionGeneration();
  const stale = () => generation !== getSessionGeneration() || getCurrentClinicId() !== clinicId;
  setText('teamEmptyText', LOADING_TEAM_TEXT);
  setShown('teamEmptyText', true);
  try {
    const docs = await queryDocs(USERS, { where: { clinicId }, limit: TEAM_QUERY_LIMIT });
    // Signed out or switched clinic meanwhile: this answer belongs to nobody any more.
    if (stale()) return;
    const self = getSessionUser() || {};
    teamUsers = buildTeamList(docs, { admin: isClinicAdmin(), selfUserId: getCurrentUid(), selfEmail: self.email });
    setText('teamEmptyText', EMPTY_TEAM_TEXT);
    renderTeamUsers();
  } catch (err) {
    if (stale()) return;
    // The list stays as it was.
    setText('teamEmptyText', EMPTY_TEAM_TEXT);
    renderTeamUsers();
    await showError('Team load failed', errorMessage(err));
  } finally {
    if (generation === getSessionGeneration()) teamLoading = false;
  }
}

function patchRow(docId, patch) {
  teamUsers = patchTeamRow(teamUsers, docId, patch);
  renderTeamUsers();
}

/** Finds a member's document id by clinic and e-mail as stored; '' when there is none. */
async function findMemberDocId(clinicId, email) {
  const found = await queryDocs(USERS, { where: { clinicId, email }, limit: 1 });
  return found.length ? found[0].id : '';
}

/** Activates an inactive member or deactivates an active one (admins only). */
export async function toggleTeamUserStatus(row) {
  const clinicId = getCurrentClinicId();
  if (!row || !isClinicAdmin() || !clinicId) return;
  const email = typeof row.email === 'string' ? row.email : '';
  let docId = String(row.firestoreDocId || '');
  if (!docId && !email) return;
  const key = docId || `email:${email}`;
  if (togglesInFlight.has(key)) return;
  togglesInFlight.add(key);
  const status = isMemberActive(row) ? 'inactive' : 'active';
  const ended = sessionWatch();
  try {
    // The loaded row knows its document; the e-mail lookup serves rows without one.
    if (!docId) docId = await findMemberDocId(clinicId, email);
    if (!docId) throw new Error('User document not found');
    try {
      // Through the service in the secured mode: a deactivation there ends the member's sessions.
      if (isSecuredMode()) await callTeamService('/team/status', { userDocId: docId, status });
      else await updateDoc(USERS, docId, { status, updatedAtMs: Date.now() });
    } catch (err) {
      if (err && err.code === 'not-found') throw new Error('User document not found');
      throw err;
    }
    if (ended() || getCurrentClinicId() !== clinicId) return;
    teamUsers = teamUsers.map((r) => (r === row || (r.firestoreDocId && r.firestoreDocId === docId)
      ? { ...r, firestoreDocId: docId, status } : r));
    renderTeamUsers();
  } catch (err) {
    if (!ended()) await showError('Update failed', errorMessage(err));
  } finally {
    togglesInFlight.delete(key);
  }
}

// ---- role choices ------------------------------------------------------------------------------

/** The add form's role choices from the role-permission set (nothing changes without one). */
export function syncTeamAddRoleOptions() {
  const select = byId('teamAddRole');
  const choices = addRoleChoices(getRolePermissions(), select ? select.value : '');
  if (choices) fillRoleSelect(select, choices);
}

/** The edit dialog's role choices, the member's own role kept as a last choice. */
export function populateTeamEditRoleSelect(currentRole) {
  fillRoleSelect(byId('teamEditRole'), editRoleChoices(getRolePermissions(), currentRole));
}

// ---- add form ----------------------------------------------------------------------------------

function readForm(prefix) {
  return {
    name: byId(`${prefix}Name`)?.value ?? '',
    email: byId(`${prefix}Email`)?.value ?? '',
    password: byId(`${prefix}Password`)?.value ?? '',
    role: byId(`${prefix}Role`)?.value ?? '',
    status: byId(`${prefix}Status`)?.value ?? '',
  };
}

// A form's values when its checks pass; otherwise the first failed check's warning and null.
async function checkedForm(prefix, read, check) {
  const values = read(readForm(prefix));
  const result = check(values);
  if (result.ok) return values;
  await showWarning(result.title, result.message);
  return null;
}

// In the secured mode a member's password goes to the clinic access service, which keeps it where
// no client can read it; the store's rules refuse credentials in `users` documents.
// Members are added and their e-mail changed there too: it keeps every address to one account.
async function callTeamService(path, body) {
  const answer = await postToClinicAccess(path, body, { idToken: await currentIdToken() });
  if (answer.status !== 200 || answer.body?.ok !== true) throw new Error(refusalMessage(answer));
  return answer.body;
}
const setPasswordThroughService = (userDocId, password) => callTeamService('/team/password', { userDocId, password });

function resetAddForm() {
  byId('teamAddForm')?.reset();
}

/** The add form's submit: checks, the duplicate test within the clinic, the new document. */
export async function addTeamMemberFromForm() {
  const clinicId = getCurrentClinicId();
  if (!isClinicAdmin() || !clinicId) return;
  const values = await checkedForm('teamAdd', readAddMember, checkAddMember);
  if (!values) return;
  const btn = byId('teamAddSubmitBtn');
  if (btn) btn.disabled = true;
  const ended = sessionWatch();
  try {
    const existing = await queryDocs(USERS, { where: { clinicId, email: values.email }, limit: 1 });
    if (ended()) return;
    if (existing.length) {
      await showWarning('Email already exists', 'A user with this email already exists in this clinic.');
      return;
    }
    const nowMs = Date.now();
    const localDateText = new Date(nowMs).toLocaleString();
    if (isSecuredMode()) {
      await callTeamService('/team/member', { ...values, localDateText });
    } else {
      await createDocWithGeneratedId(USERS, newMemberDoc(values, {
        clinicId, passwordHash: await hashPassword(values.password), addedByUserId: getCurrentUid(), nowMs, localDateText,
      }));
    }
    if (ended()) return;
    resetAddForm();
    showInfo('User created', 'The user was added to this clinic.');
    await loadTeamUsers();
  } catch (err) {
    if (!ended()) await showError('Create failed', errorMessage(err));
  } finally {
    if (btn) btn.disabled = false;
  }
}

// ---- edit dialog -------------------------------------------------------------------------------

/** Opens the edit dialog on a row (admins only). */
export function openTeamMemberEdit(row) {
  if (!row || !isClinicAdmin()) return;
  if (!getRolePermissions()) loadPermissionsFromLocal();
  populateTeamEditRoleSelect(row.role);
  editDocId = String(row.firestoreDocId || '');
  editEmail = normalizeEmail(row.email);
  editStatus = isMemberActive(row) ? 'active' : 'inactive';
  const set = (id, v) => { const el = byId(id); if (el) el.value = v; };
  set('teamEditName', typeof row.name === 'string' ? row.name : String(row.name ?? ''));
  set('teamEditEmail', typeof row.email === 'string' ? row.email : String(row.email ?? ''));
  set('teamEditPassword', '');
  // Any status that does not count as active shows as Inactive, so a save never activates silently.
  set('teamEditStatus', isMemberActive(row) ? 'active' : 'inactive');
  openOverlay('teamEditOverlay', 'teamEditName');
}

/** Closes the edit dialog and resets its form. */
export function closeTeamEditOverlay() {
  closeOverlay('teamEditOverlay');
  byId('teamEditForm')?.reset();
  editDocId = '';
  editEmail = '';
  editStatus = '';
}

/** The edit dialog's submit: checks in order, the e-mail clash test, the update, the patched row. */
export async function saveTeamMemberFromEditForm() {
  const clinicId = getCurrentClinicId();
  if (!isClinicAdmin() || !clinicId) return;
  const values = await checkedForm('teamEdit', readEditMember, checkEditMember);
  if (!values) return;
  const ended = sessionWatch();
  if (!editDocId && editEmail) {
    let found = '';
    try {
      found = await findMemberDocId(clinicId, editEmail);
    } catch (err) {
      if (!ended()) await showError('Save failed', errorMessage(err));
      return;
    }
    if (ended()) return;
    if (!found) {
      await showError('Save failed', 'Could not find this user in the database.');
      return;
    }
    editDocId = found;
  }
  if (!editDocId) {
    await showError('Save failed', 'Missing user record. Try refreshing the team list.');
    return;
  }
  const docId = editDocId;
  const btn = byId('teamEditSaveBtn');
  if (btn) btn.disabled = true;
  try {
    const sameEmail = await queryDocs(USERS, { where: { clinicId, email: values.email }, limit: EDIT_CLASH_QUERY_LIMIT });
    if (ended()) return;
    if (emailTakenByOther(sameEmail, docId)) {
      await showWarning('Email already exists', 'Another user in this clinic already uses that email.');
      return;
    }
    const secured = isSecuredMode();
    const passwordHash = values.password && !secured ? await hashPassword(values.password) : null;
    const fields = editMemberFields(values, { nowMs: Date.now(), passwordHash });
    if (secured) {
      // The e-mail only through the service; the stored spelling stays when it is unchanged.
      if (values.email !== editEmail) await callTeamService('/team/email', { userDocId: docId, email: values.email });
      const { email, status, ...rest } = fields;
      await updateDoc(USERS, docId, rest);
      if (status !== editStatus) await callTeamService('/team/status', { userDocId: docId, status });
    } else {
      await updateDoc(USERS, docId, passwordHash ? { ...fields, password: removeField() } : fields);
    }
    if (secured && values.password) await setPasswordThroughService(docId, values.password);
    if (ended()) return;
    patchRow(docId, { name: fields.name, email: fields.email, role: fields.role, status: fields.status });
    closeTeamEditOverlay();
    showInfo('Saved', 'Team member details is updated.');
  } catch (err) {
    if (!ended()) await showError('Save failed', errorMessage(err));
  } finally {
    if (btn) btn.disabled = false;
  }
}

// ---- logout and wiring -------------------------------------------------------------------------

/** Logout: the list and its search text go, the list area is cleared and the editor closed. */
export function clearTeamState() {
  teamLoading = false;
  teamUsers = [];
  teamSearch = '';
  const search = byId('teamSearchInput');
  if (search) search.value = '';
  clearTeamList();
  setText('teamEmptyText', EMPTY_TEAM_TEXT);
  setShown('teamEmptyText', false);
  closeTeamEditOverlay();
  resetAddForm();
}


function onListClick(ev) {
  const button = ev.target instanceof Element ? ev.target.closest('button[data-action]') : null;
  const row = rowOfCardButton(button);
  if (!row) return;
  if (button.dataset.action === 'edit') openTeamMemberEdit(row);
  else if (button.dataset.action === 'toggle') toggleTeamUserStatus(row).catch(logFailure('Team status change'));
}

/** Wires the Team panel. */
export function wireTeamUi() {
  byId('teamSearchInput')?.addEventListener('input', (ev) => {
    teamSearch = ev.target.value;
    renderTeamUsers({ searchOnly: true });
  });
  byId('teamRefreshBtn')?.addEventListener('click', () => {
    if (canViewTeamRoster()) loadTeamUsers().catch(logFailure('Team load'));
  });
  byId('teamList')?.addEventListener('click', onListClick);
  byId('teamAddForm')?.addEventListener('submit', (ev) => {
    ev.preventDefault();
    addTeamMemberFromForm().catch(logFailure('Team add'));
  });
  byId('teamEditForm')?.addEventListener('submit', (ev) => {
    ev.preventDefault();
    saveTeamMemberFromEditForm().catch(logFailure('Team edit'));
  });
  byId('teamEditCancelBtn')?.addEventListener('click', () => closeTeamEditOverlay());
  // A click on the dimmed backdrop closes the dialog; clicks inside it do not.
  byId('teamEditOverlay')?.addEventListener('click', (ev) => {
    if (ev.target === ev.currentTarget) closeTeamEditOverlay();
  });
}
