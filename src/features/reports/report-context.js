// The visit's context at the moment it is asked for: patient, provider, clinic and dates.
import { byId } from '../../core/frame/dom.js';
import { getClinicDisplayName, getSessionIdentity } from '../../core/session/state.js';
import { utcDatePart } from './report-names.js';

/** The dashboard's hidden patient-name field, trimmed. */
export function getDashboardPatientName() {
  return String(byId('patientName')?.value ?? '').trim();
}

/**
 * `patient` defaults to the dashboard's; the Save flow passes the one its report is stored for,
 * so a patient picked later never names that report.
 */
export function getReportContext(now = new Date(), patient = getDashboardPatientName()) {
  return {
    patient: String(patient ?? '').trim(),
    provider: getSessionIdentity().trim(),
    clinicName: getClinicDisplayName(),
    dateTime: now.toLocaleString(),
    dateOnly: utcDatePart(now.getTime()),
  };
}
