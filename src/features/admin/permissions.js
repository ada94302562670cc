// Roles & permissions: loading and saving the clinic's set, the matrix editor, and the access
// rules that hide, disable and bounce role-restricted parts of the page.
import { byId } from '../../core/frame/dom.js';
import { escapeHtml, errorMessage } from '../../core/frame/text.js';
import { showError, showInfo, showWarning } from '../../core/frame/dialogs.js';
import { getActiveScreen, showDashboardScreen } from '../../core/frame/screens.js';
import { readDocFromServer, mergeDoc, queryDocs, serverTime } from '../../core/store/cloud.js';
import { clinicPermissionsDocId } from '../../core/store/ids.js';
import { localGet, localSetJson, rolePermissionsKey } from '../../core/store/local.js';
import { getCurrentClinicId, getSessionGeneration } from '../../core/session/state.js';
import {
  addRoleToSet, deleteRoleChoices, isClinicAdminRoleName, isRoleInUse,
  removeRoleFromSet, setRolePermissionValue,
} from '../../core/access/permission-rules.js';
import {
  canExport, canManagePatients, canRecord, canUseReplacements, canViewSettings, defaultRolePermissions,
  getRolePermissions, isClinicAdmin, isPermissionsDirty, normalizeRolePermissions, setPermissionsDirty,
  setRolePermissions,
} from '../../core/access/permissions-model.js';
import { syncTeamAddRoleOptions } from './team.js';
import { syncApplyReplacementsButton } from './replacements.js';
import { renderRecordingsUI } from '../records/recordings.js';

// The predicates and model operations, for modules that import everything from here.
export {
  canExport, canManagePatients, canPlayRecordings, canRecord, canUseReplacements, canViewSettings,
  canViewTeamRoster, defaultRolePermissions, getRolePermissions, hasRolePermission, isClinicAdmin,
  isClinicAdminRoleName, normalizeRolePermissions, resolveMatrixRoleKey,
} from '../../core/access/permissions-model.js';

const COLLECTION = 'clinic_permissions';

// Told after every access re-sync (e.g. by a screen whose open tab may no longer be allowed).
const accessSyncListeners = [];

export function onRoleAccessSynced(fn) {
  accessSyncListeners.push(fn);
}

// Counts edits so that a save finishing after a further edit keeps the set marked unsaved.
let editRevision = 0;
let saveInFlight = false;

// ---- editor status and dirty flag --------------------------------------------------------------

function setPermissionsStatus(text) {
  const el = byId('permissionsStatusText');
  if (el) el.textContent = text;
}

export function getPermissionsStatus() {
  return byId('permissionsStatusText')?.textContent ?? '';
}

function syncSaveButton() {
  const btn = byId('permissionsSaveBtn');
  if (btn) btn.disabled = !isPermissionsDirty() || saveInFlight;
}

function markDirty() {
  editRevision += 1;
  setPermissionsDirty(true);
  syncSaveButton();
}

function clearDirty() {
  setPermissionsDirty(false);
  syncSaveButton();
}

function cacheSet(clinicId, set) {
  localSetJson(rolePermissionsKey(clinicId), {
    roles: set.roles, permissions: set.permissions, matrix: set.matrix,
  });
}

// ---- loading and saving ----------------------------------------------------------------------------

/** Takes the set from this computer's cache (or the defaults when there is none). */
export function loadPermissionsFromLocal() {
  setRolePermissions(null);
  clearDirty();
  let parsed = null;
  const raw = localGet(rolePermissionsKey(getCurrentClinicId()));
  if (raw !== null) {
    try { parsed = JSON.parse(raw); } catch { parsed = null; }
  }
  const source = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : defaultRolePermissions();
  setRolePermissions(normalizeRolePermissions(source));
  renderPermissionsMatrix();
  setPermissionsStatus('Local');
  syncRoleRestrictedUi();
}

/** Reads the clinic's set from the cloud; falls back to the local cache when the read fails. */
export async function loadPermissionsFromCloud() {
  syncPermissionsUi();
  const clinicId = getCurrentClinicId();
  if (!clinicId) {
    // No clinic, no set to load: the gated controls still follow this user's (lack of) rights.
    syncRoleRestrictedUi();
    return;
  }
  const generation = getSessionGeneration();
  setPermissionsStatus('Loading…');
  let loaded = null;
  let failed = false;
  try {
    const found = await readDocFromServer(COLLECTION, clinicPermissionsDocId(clinicId));
    loaded = normalizeRolePermissions(found ? found.data : defaultRolePermissions());
  } catch (err) {
    console.warn('Roles & permissions: cloud read failed, using the local copy:', errorMessage(err));
    failed = true;
  }
  // Signed out or switched clinic meanwhile: this answer belongs to nobody any more.
  if (getSessionGeneration() !== generation || getCurrentClinicId() !== clinicId) return;
  if (failed) {
    loadPermissionsFromLocal();
    setPermissionsStatus('Offline (local)');
  } else {
    setRolePermissions(loaded);
    cacheSet(clinicId, loaded);
    setPermissionsStatus('Synced');
  }
  clearDirty();
  renderPermissionsMatrix();
  syncRoleRestrictedUi();
}

/**
 * Stores the set for the clinic (admins only); fails with the reason. Resolves true once stored
 * and shown as saved, false when the answer came after a logout (it is dropped, nothing shown).
 */
export async function savePermissionsToCloud() {
  if (!isClinicAdmin()) throw new Error('Not allowed');
  const clinicId = getCurrentClinicId();
  if (!clinicId) throw new Error('Missing clinicId');
  const generation = getSessionGeneration();
  const loggedOutSince = () => getSessionGeneration() !== generation;
  const set = getRolePermissions() || normalizeRolePermissions(defaultRolePermissions());
  const revision = editRevision;
  saveInFlight = true;
  syncSaveButton();
  setPermissionsStatus('Saving…');
  try {
    await mergeDoc(COLLECTION, clinicPermissionsDocId(clinicId), {
      clinicId,
      updatedAtMs: Date.now(),
      updatedAt: serverTime(),
      roles: set.roles,
      permissions: set.permissions,
      matrix: set.matrix,
    });
  } catch (err) {
    if (loggedOutSince()) return false;
    setPermissionsStatus('Save failed');
    throw err;
  } finally {
    saveInFlight = false;
    syncSaveButton();
  }
  if (loggedOutSince()) return false;
  cacheSet(clinicId, set);
  if (revision === editRevision) clearDirty();
  setPermissionsStatus('Synced');
  showInfo('Saved', 'Roles & permissions were saved for this clinic.');
  return true;
}

async function onSaveClick() {
  if (!isClinicAdmin() || saveInFlight) return;
  try {
    await savePermissionsToCloud();
  } catch (err) {
    setPermissionsStatus('Save failed');
    await showError('Save failed', errorMessage(err));
  }
}

/** Logout: no set, nothing unsaved, "Not loaded", no half-typed role name. */
export function resetPermissionsState() {
  setRolePermissions(null);
  const field = byId('addRoleInput');
  if (field) field.value = '';
  editRevision += 1;
  clearDirty();
  setPermissionsStatus('Not loaded');
  renderPermissionsMatrix();
  syncPermissionsUi();
}

// ---- the matrix editor -----------------------------------------------------------------------------

export function renderPermissionsMatrix() {
  const grid = byId('permissionsMatrix');
  const set = getRolePermissions();
  if (grid) {
    if (!set) {
      grid.innerHTML = '';
    } else {
      const perms = (Array.isArray(set.permissions) ? set.permissions : [])
        .filter((p) => p && typeof p === 'object' && String(p.key ?? '').trim());
      grid.style.setProperty('--perm-cols', String(Math.max(1, perms.length)));
      let html = '<div class="perm-cell perm-head" role="columnheader">Role</div>';
      for (const p of perms) {
        const label = String(p.label ?? '').trim() ? p.label : p.key;
        html += `<div class="perm-cell perm-head" role="columnheader">${escapeHtml(label)}</div>`;
      }
      for (const role of set.roles || []) {
        const name = String(role ?? '').trim();
        if (!name) continue;
        const row = set.matrix && set.matrix[name] && typeof set.matrix[name] === 'object' ? set.matrix[name] : {};
        const locked = isClinicAdminRoleName(name);
        html += `<div class="perm-cell perm-role" role="rowheader">${escapeHtml(role)}</div>`;
        for (const p of perms) {
          const key = String(p.key).trim();
          const on = row[key] === true;
          html += `<label class="perm-cell"><input type="checkbox" class="perm-check" data-role="${escapeHtml(name)}"`
            + ` data-perm="${escapeHtml(key)}"${on ? ' checked' : ''}${locked ? ' disabled' : ''}`
            + ` aria-label="${escapeHtml(`${name}: ${String(p.label ?? key)}`)}">`
            + `<span class="perm-state">${on ? 'Allowed' : '—'}</span></label>`;
        }
      }
      grid.innerHTML = html;
    }
  }
  syncSaveButton();
  syncRoleDeleteDropdown();
  syncTeamAddRoleOptions();
}

function onMatrixChange(ev) {
  const box = ev.target;
  if (!box || !box.classList || !box.classList.contains('perm-check')) return;
  const set = getRolePermissions();
  if (!set || !isClinicAdmin()) return;
  setRolePermissions(setRolePermissionValue(set, box.dataset.role, box.dataset.perm, box.checked));
  const state = box.parentElement && box.parentElement.querySelector('.perm-state');
  if (state) state.textContent = box.checked ? 'Allowed' : '—';
  markDirty();
}

export function syncRoleDeleteDropdown() {
  const select = byId('deleteRoleSelect');
  const btn = byId('deleteRoleBtn');
  const { options, selected } = deleteRoleChoices(getRolePermissions(), select ? select.value : '');
  if (select) {
    select.innerHTML = options
      .map((o) => `<option value="${escapeHtml(o.name)}"${o.disabled ? ' disabled' : ''}>${escapeHtml(o.name)}</option>`)
      .join('');
    select.value = selected;
    if (!selected) select.selectedIndex = -1;
  }
  if (btn) btn.disabled = !selected || isClinicAdminRoleName(selected);
}

function onDeleteSelectChange() {
  const select = byId('deleteRoleSelect');
  const btn = byId('deleteRoleBtn');
  const v = select ? select.value.trim() : '';
  if (btn) btn.disabled = !v || isClinicAdminRoleName(v);
}

export function resetPermissionsToDefaults() {
  if (!isClinicAdmin()) return;
  setRolePermissions(defaultRolePermissions());
  markDirty();
  renderPermissionsMatrix();
  setPermissionsStatus('Modified');
}

export function addRoleFromInput() {
  if (!isClinicAdmin()) return;
  const field = byId('addRoleInput');
  const result = addRoleToSet(getRolePermissions(), field ? field.value : '');
  if (result.warning) {
    showWarning(result.warning.title, result.warning.text);
    return;
  }
  setRolePermissions(result.set);
  markDirty();
  setPermissionsStatus('Modified');
  renderPermissionsMatrix();
  if (field) field.value = '';
}

export async function deleteSelectedRole() {
  if (!isClinicAdmin()) return;
  const select = byId('deleteRoleSelect');
  const name = select ? select.value.trim() : '';
  const clinicId = getCurrentClinicId();
  if (!name || isClinicAdminRoleName(name) || !clinicId) return;
  const generation = getSessionGeneration();
  let users;
  try {
    users = await queryDocs('users', { where: { clinicId }, limit: 200 });
  } catch (err) {
    if (getSessionGeneration() === generation) await showError('Delete failed', errorMessage(err));
    return;
  }
  if (getSessionGeneration() !== generation) return;
  if (isRoleInUse(users.map((u) => u.data || {}), name)) {
    await showWarning('Role in use', 'Deactivate or change users that use this role before deleting it.');
    return;
  }
  const set = getRolePermissions();
  if (!set) return;
  setRolePermissions(removeRoleFromSet(set, name));
  markDirty();
  setPermissionsStatus('Modified');
  renderPermissionsMatrix();
}

// ---- access rules ----------------------------------------------------------------------------------

/** Admins see the matrix editor; everyone else the "Limited access" notice. */
export function syncPermissionsUi() {
  const admin = isClinicAdmin();
  byId('permissionsEditor')?.classList.toggle('hidden', !admin);
  byId('permissionsNotice')?.classList.toggle('hidden', admin);
}

function gateButton(id, allowed) {
  const el = byId(id);
  if (!el) return;
  el.classList.toggle('hidden', !allowed);
  el.disabled = !allowed;
}

export function syncPatientsUi() {
  const allowed = canManagePatients();
  gateButton('patientsBtn', allowed);
  if (!allowed && getActiveScreen() === 'patients') showDashboardScreen();
}

export function syncSettingsAccessUi() {
  const settings = canViewSettings();
  gateButton('settingsBtn', settings);
  if (!settings && getActiveScreen() === 'settings') showDashboardScreen();
  for (const id of ['settingsTabTeam', 'settingsTabPermissions', 'settingsTabTheme']) {
    byId(id)?.classList.toggle('hidden', !settings);
  }
  const replacements = settings && canUseReplacements();
  byId('settingsTabReplacements')?.classList.toggle('hidden', !replacements);
  byId('settingsTabReportFormats')?.classList.toggle('hidden', !(settings && isClinicAdmin()));
}

export function syncReportFormatsUi() {
  const admin = isClinicAdmin();
  byId('reportFormatsAdminPanel')?.classList.toggle('hidden', !admin);
  byId('reportFormatsNotice')?.classList.toggle('hidden', admin);
}

export function syncExportUi() {
  const btn = byId('saveBtn');
  if (btn) btn.disabled = !canExport();
}

/** Disables recording without the permission; enabling is the dashboard's business. */
export function syncRecordingUi() {
  const btn = byId('recordBtn');
  if (btn && !canRecord()) btn.disabled = true;
}

export function syncReplacementsAccessUi() {
  syncApplyReplacementsButton();
}

export function syncRecordingsUi() {
  renderRecordingsUI();
}

/** Re-applies every role-based rule; run after each load of the set and at logout. */
export function syncRoleRestrictedUi() {
  syncPatientsUi();
  syncSettingsAccessUi();
  syncReportFormatsUi();
  syncExportUi();
  syncRecordingUi();
  syncReplacementsAccessUi();
  syncRecordingsUi();
  for (const fn of accessSyncListeners) fn();
}

/** Wires the editor's buttons and the grid. */
export function wirePermissionsEditor() {
  byId('permissionsSaveBtn')?.addEventListener('click', () => { onSaveClick(); });
  byId('permissionsResetBtn')?.addEventListener('click', () => resetPermissionsToDefaults());
  byId('addRoleBtn')?.addEventListener('click', () => addRoleFromInput());
  byId('addRoleInput')?.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') { ev.preventDefault(); addRoleFromInput(); }
  });
  byId('deleteRoleBtn')?.addEventListener('click', () => { deleteSelectedRole(); });
  byId('deleteRoleSelect')?.addEventListener('change', onDeleteSelectChange);
  byId('permissionsMatrix')?.addEventListener('change', onMatrixChange);
}
