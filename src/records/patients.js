// Patients of the clinic. Filled in by the patients work; login and logout already call these.

// Loads the clinic's patients and restores the active patient.
export async function loadPatientsForClinic(_clinicId) {}

// Logout: the patients list and the active patient are emptied.
export function clearPatientsState() {}

// Logout: patient editing ends and the patients list area, its empty notice, the hidden
// patient-name field and the dashboard picker's label are reset.
export function resetPatientsUi() {}

// Switches the Patients screen's tab ("details", "recordings" or "reports").
export function setPatientDetailTab(_tab) {}
