// When a patient's list load still counts, and what a failed one tells the user. Pure.

/** An answer counts only while its patient is still active and still the list's patient. */
export function isListLoadCurrent({ wantedPatientId, activePatientId, listPatientId }) {
  return !!wantedPatientId && wantedPatientId === activePatientId && wantedPatientId === listPatientId;
}

const INDEX_WARNINGS = {
  recordings: {
    title: 'Recordings index needed',
    text: 'Firestore needs an index for recordings queries. Create an index for: clinicId, patientId, createdAtMs (desc).',
  },
  reports: {
    title: 'Reports index needed',
    text: 'Firestore needs an index for reports queries. Create an index for: clinicId, patientId, createdAtMs (desc).',
  },
};

/** The warning for a failed list query ({ title, text }), or null: only a missing index is told. */
export function listLoadFailureWarning(kind, message) {
  return /index/i.test(String(message ?? '')) ? INDEX_WARNINGS[kind] || null : null;
}
