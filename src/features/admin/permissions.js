// The Roles & permissions tab: the matrix editor and saving the clinic's set, and the Settings
// screen's role-gated parts. The set itself and its loading belong to the access model in core.
import { byId, setShownAndEnabled, setText } from '../../core/frame/dom.js';
import { escapeHtml, errorMessage } from '../../core/frame/text.js';
import { showError, showInfo, showWarning } from '../../core/frame/dialogs.js';
import { getActiveScreen, showDashboardScreen } from '../../core/frame/screens.js';
import { mergeDoc, queryDocs, serverTime } from '../../core/store/cloud.js';
import { clinicPermissionsDocId } from '../../core/store/ids.js';
import { getCurrentClinicId, getSessionGeneration } from '../../core/session/state.js';
import { isSecuredMode } from '../../core/session/clinic-access.js';
import {
  addRoleToSet, defaultRolePermissions, deleteRoleChoices, isClinicAdminRoleName, isRoleInUse,
  normalizeRolePermissions, removeRoleFromSet, setRolePermissionValue,
} from '../../core/access/permission-rules.js';
import {
  canUseReplacements, canViewSettings, getRolePermissions, isClinicAdmin, setRolePermissions,
} from '../../core/access/permissions-model.js';
import { PERMISSIONS_COLLECTION, cachePermissionsSet } from '../../core/access/permissions-load.js';
import { syncTeamAddRoleOptions, syncTeamUi } from './team.js';

// The editor's status line for each source of the set.
const SOURCE_STATUS = Object.freeze({
  none: 'Not loaded', loading: 'Loading…', cloud: 'Synced', local: 'Local', offline: 'Offline (local)',
});

// Edits not yet saved, and a count of edits so that a save finishing after a further edit keeps
// the set marked unsaved.
let permissionsDirty = false;
let editRevision = 0;
let saveInFlight = false;

export const isPermissionsDirty = () => permissionsDirty;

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
  permissionsDirty = true;
  syncSaveButton();
}

function clearDirty() {
  permissionsDirty = false;
  syncSaveButton();
}

// ---- saving ----------------------------------------------------------------------------------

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
    await mergeDoc(PERMISSIONS_COLLECTION, clinicPermissionsDocId(clinicId), {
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
  cachePermissionsSet(clinicId, set);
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

/** Logout: nothing unsaved, no half-typed role name. */
function resetEditor() {
  const field = byId('addRoleInput');
  if (field) field.value = '';
  editRevision += 1;
  clearDirty();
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

function syncSettingsAccessUi() {
  const settings = canViewSettings();
  setShownAndEnabled('settingsBtn', settings);
  if (!settings && getActiveScreen() === 'settings') showDashboardScreen();
  for (const id of ['settingsTabTeam', 'settingsTabPermissions', 'settingsTabTheme']) {
    byId(id)?.classList.toggle('hidden', !settings);
  }
  const replacements = settings && canUseReplacements();
  byId('settingsTabReplacements')?.classList.toggle('hidden', !replacements);
  byId('settingsTabReportFormats')?.classList.toggle('hidden', !(settings && isClinicAdmin()));
  byId('settingsTabUsage')?.classList.toggle('hidden', !(settings && isClinicAdmin()));
}

export function syncReportFormatsUi() {
  const admin = isClinicAdmin();
  byId('reportFormatsAdminPanel')?.classList.toggle('hidden', !admin);
  byId('reportFormatsNotice')?.classList.toggle('hidden', admin);
}

// The set changed: the editor shows it and where it came from; a set loaded or dropped replaces
// whatever was edited.
export function followAccessChange({ source }) {
  syncPermissionsUi();
  setPermissionsStatus(SOURCE_STATUS[source] || '');
  if (source !== 'loading') {
    if (source === 'none') resetEditor();
    clearDirty();
    renderPermissionsMatrix();
  }
  syncTeamUi();
  syncSettingsAccessUi();
  syncReportFormatsUi();
}

/** Wires the editor's buttons and the grid. */
// What stands behind the matrix: in the secured mode the store's rules, otherwise only the app.
const NOTE = {
  secured: 'Note: This UI controls which app features each role sees. The store\'s rules check every read and write '
    + 'against the member\'s current role and clinic: only active members reach their clinic\'s data, and only clinic '
    + 'admins change the team, roles and permissions.',
  unsecured: 'Note: This UI controls app features. Real security requires server-side enforcement (Firebase Auth rules / backend).',
};

export function wirePermissionsEditor() {
  setText('permissionsNote', isSecuredMode() ? NOTE.secured : NOTE.unsecured);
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
