// Patient rules: record shape, search, the two list orders, the form's checks and the fields of
// each write. Pure: no DOM, no store.

const text = (v) => (v === null || v === undefined ? '' : String(v));

export const UNNAMED = 'Unnamed';
export const PICKER_PLACEHOLDER = 'Select a patient…';
export const PATIENTS_QUERY_LIMIT = 500;
export const PATIENT_TABS = Object.freeze(['details', 'recordings', 'reports']);

/** A `patients` document as the page keeps it: its fields plus the document id as `id`. */
export function toPatientRecord(docId, data) {
  const fields = data && typeof data === 'object' ? data : {};
  return { ...fields, id: String(docId), name: text(fields.name), notes: text(fields.notes) };
}

/** Only the value false disables a patient; an absent flag reads as enabled. */
export const isPatientEnabled = (p) => !!p && p.enabled !== false;

/** The name as shown: "Unnamed" when it is empty. */
export function patientDisplayName(p) {
  const name = text(p && p.name).trim();
  return name || UNNAMED;
}

export const normalizeSearchTerm = (term) => text(term).trim().toLowerCase();

/** Whether the patient's name or notes contain the (already normalised) search text. */
export function patientMatches(p, needle) {
  if (!needle) return true;
  return text(p.name).toLowerCase().includes(needle) || text(p.notes).toLowerCase().includes(needle);
}

const updatedMs = (p) => {
  const n = Number(p && p.updatedAtMs);
  return Number.isFinite(n) ? n : 0;
};

/** The Patients screen's list: every matching patient, enabled or not, most recently updated first. */
export function patientsForList(patients, term) {
  const needle = normalizeSearchTerm(term);
  return (patients || [])
    .filter((p) => patientMatches(p, needle))
    .sort((a, b) => updatedMs(b) - updatedMs(a));
}

let collator = null;
function nameCollator() {
  // One collator for the page's life: the user's locale does not change while it runs.
  if (!collator) collator = new Intl.Collator(undefined);
  return collator;
}

/** The choosers' list: matching enabled patients, ordered by name in the user's locale. */
export function enabledPatientsByName(patients, term = '') {
  const needle = normalizeSearchTerm(term);
  const cmp = nameCollator().compare;
  return (patients || [])
    .filter((p) => isPatientEnabled(p) && patientMatches(p, needle))
    .sort((a, b) => cmp(text(a.name), text(b.name)));
}

/** The patient of the list with this id, or null. */
export function findPatient(patients, id) {
  const key = text(id);
  if (!key) return null;
  return (patients || []).find((p) => p.id === key) || null;
}

/** The id that may stay active: it must name an enabled patient of the list, else ''. */
export function resolveActivePatientId(patients, id) {
  const p = findPatient(patients, id);
  return p && isPatientEnabled(p) ? p.id : '';
}

/** The load failure's dialog text: the store's message and the index that the query needs. */
export function patientsLoadFailedMessage(storeMessage) {
  return [
    text(storeMessage) || 'Unknown error',
    '',
    'If this error mentions an index, create the required Firestore composite index for:',
    '- collection: patients',
    '- fields: clinicId (ASC), updatedAtMs (DESC)',
  ].join('\n');
}

/** The form's values trimmed, or the warning that stops the save. */
export function checkPatientForm({ name, notes } = {}) {
  const cleanName = text(name).trim();
  const cleanNotes = text(notes).trim();
  if (!cleanName) return { warning: { title: 'Patient name required', text: 'Please enter the patient full name.' } };
  return { name: cleanName, notes: cleanNotes };
}

/** The whole document of a new patient. */
export function newPatientFields({ clinicId, name, notes, now, serverTime }) {
  return {
    clinicId, name, notes, enabled: true,
    createdAtMs: now, updatedAtMs: now, createdAt: serverTime, updatedAt: serverTime,
  };
}

/** The fields an edit changes. */
export function patientEditFields({ clinicId, name, notes, now, serverTime }) {
  return { name, notes, clinicId, updatedAtMs: now, updatedAt: serverTime };
}

/** The fields an activation change writes. */
export function patientActivationFields({ clinicId, enabled, now, serverTime }) {
  return { enabled: !!enabled, clinicId, updatedAtMs: now, updatedAt: serverTime };
}

/** The tab key: anything unknown counts as "details". */
export function normalizePatientTab(tab) {
  return PATIENT_TABS.includes(tab) ? tab : 'details';
}
