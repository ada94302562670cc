// Whether a member may have reports written: the clinic's role-permission set as the store holds
// it now, read by the same rules as the page (a clinic admin always may; no stored set means the
// default set).
import {
  PERMISSIONS_COLLECTION, defaultRolePermissions, normalizeRolePermissions, roleAllows,
} from '../src/core/access/permission-rules.js';
import { clinicPermissionsDocId } from '../src/core/store/ids.js';

export async function mayCreateReports(db, clinicId, userData) {
  const snap = await db.collection(PERMISSIONS_COLLECTION).doc(clinicPermissionsDocId(clinicId)).get();
  const set = normalizeRolePermissions(snap.exists ? snap.data() : defaultRolePermissions());
  return roleAllows(set, userData && userData.role, 'canExport');
}
