// File names of exported reports. Pure.

/** The patient's name as a file-name part: ASCII letters, digits, "_", "-" and spaces only. */
export function safePatientPart(name) {
  const s = (name === null || name === undefined ? '' : String(name)).trim();
  return s.replace(/[^A-Za-z0-9_\- ]/g, '').trim().replace(/\s+/g, '_').slice(0, 40);
}

/** A format key as a file-name part. */
export function formatTag(key) {
  const s = key === null || key === undefined ? '' : String(key);
  return s.replace(/[^A-Za-z0-9]+/g, '_').toLowerCase();
}

/** YYYY-MM-DD in UTC. */
export function utcDatePart(ms) {
  return new Date(ms).toISOString().slice(0, 10);
}

/** Base name of Save-flow files: transcript_<date>[_<patient>]. */
export function saveFlowBaseName(patientName, nowMs) {
  const patient = safePatientPart(patientName);
  return `transcript_${utcDatePart(nowMs)}${patient ? `_${patient}` : ''}`;
}

/** Base name of files downloaded from a stored report. */
export function makeReportDownloadBasename(report, nowMs = Date.now()) {
  const r = report || {};
  const created = Number(r.createdAtMs);
  // A stored time beyond what a date can hold (a crafted or broken document) names today.
  const when = Number.isFinite(created) && created > 0 && !Number.isNaN(new Date(created).getTime()) ? created : nowMs;
  const name = r.patientName === null || r.patientName === undefined ? '' : String(r.patientName);
  const patient = name.trim() ? safePatientPart(name) : 'patient';
  const key = r.reportFormatKey === null || r.reportFormatKey === undefined ? '' : String(r.reportFormatKey);
  const tag = key ? formatTag(key) : 'report';
  return `report_${utcDatePart(when)}_${patient}_${tag}`;
}
