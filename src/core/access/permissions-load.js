// Where the role-permission set comes from: the clinic's document in the store, with this
// computer's copy as the fallback. Every change of the set is published as access-changed, with
// `source` saying where the set now comes from: 'none', 'loading', 'cloud', 'local' or 'offline'
// (the local copy after a failed cloud read).
import { readDocFromServer } from '../store/cloud.js';
import { clinicPermissionsDocId } from '../store/ids.js';
import { localGet, localSetJson, rolePermissionsKey } from '../store/local.js';
import { errorMessage } from '../frame/text.js';
import { getCurrentClinicId, getSessionGeneration } from '../session/state.js';
import { EVENTS, publish } from '../events.js';
import { PERMISSIONS_COLLECTION, defaultRolePermissions, normalizeRolePermissions } from './permission-rules.js';
import { setRolePermissions } from './permissions-model.js';

export { PERMISSIONS_COLLECTION };

let source = 'none';

export const getPermissionsSource = () => source;

function published(next) {
  source = next;
  publish(EVENTS.accessChanged, { source });
}

/** Keeps the set on this computer for the clinic; storage failures are ignored. */
export function cachePermissionsSet(clinicId, set) {
  localSetJson(rolePermissionsKey(clinicId), {
    roles: set.roles, permissions: set.permissions, matrix: set.matrix,
  });
}

function localSet() {
  let parsed = null;
  const raw = localGet(rolePermissionsKey(getCurrentClinicId()));
  if (raw !== null) {
    try { parsed = JSON.parse(raw); } catch { parsed = null; }
  }
  const usable = parsed && typeof parsed === 'object' && !Array.isArray(parsed);
  return normalizeRolePermissions(usable ? parsed : defaultRolePermissions());
}

/** Takes the set from this computer's cache (or the defaults when there is none). */
export function loadPermissionsFromLocal() {
  setRolePermissions(localSet());
  published('local');
}

/** Reads the clinic's set from the cloud; falls back to the local cache when the read fails. */
export async function loadPermissionsFromCloud() {
  const clinicId = getCurrentClinicId();
  if (!clinicId) {
    // No clinic, no set to load: the gated controls still follow this user's (lack of) rights.
    published(source);
    return;
  }
  const generation = getSessionGeneration();
  published('loading');
  let loaded = null;
  try {
    const found = await readDocFromServer(PERMISSIONS_COLLECTION, clinicPermissionsDocId(clinicId));
    loaded = normalizeRolePermissions(found ? found.data : defaultRolePermissions());
  } catch (err) {
    console.warn('Roles & permissions: cloud read failed, using the local copy:', errorMessage(err));
  }
  // Signed out or switched clinic meanwhile: this answer belongs to nobody any more.
  if (getSessionGeneration() !== generation || getCurrentClinicId() !== clinicId) return;
  if (!loaded) {
    setRolePermissions(localSet());
    published('offline');
    return;
  }
  setRolePermissions(loaded);
  cachePermissionsSet(clinicId, loaded);
  published('cloud');
}

/** Logout: no set. */
export function dropPermissions() {
  setRolePermissions(null);
  published('none');
}
