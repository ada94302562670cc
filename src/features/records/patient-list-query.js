// A patient's list (recordings or reports) page by page, answered only while it still counts.
import { showWarning } from '../../core/frame/dialogs.js';
import { queryDocsPage } from '../../core/store/cloud.js';
import { errorMessage } from '../../core/frame/text.js';
import { recordsOf } from './record-display.js';
import { listLoadFailureWarning } from './list-load-rules.js';

/**
 * One page, newest first by createdAtMs, at most `limit`, checked for clinic and patient; `after`
 * is the `next` of the page before. → { records, next } (next: null when the page was not
 * full). A failure is thrown with the store's message.
 */
export async function queryPatientPage(collectionName, { clinicId, patientId, limit, toRecord, after = null }) {
  const { docs, next } = await queryDocsPage(collectionName, {
    where: { clinicId, patientId }, orderBy: ['createdAtMs', 'desc'], limit, after,
  });
  return { records: recordsOf(docs.map((d) => toRecord(d.id, d.data)), clinicId, patientId), next };
}

/**
 * The first page. Resolves with { records, next }, or null when the load failed or no longer
 * counts (`current()` false after the wait); a missing index is told, other failures are not.
 */
export async function queryPatientList(collectionName, { clinicId, patientId, limit, toRecord, current }) {
  try {
    const page = await queryPatientPage(collectionName, { clinicId, patientId, limit, toRecord });
    return current() ? page : null;
  } catch (err) {
    if (!current()) return null;
    const warning = listLoadFailureWarning(collectionName, errorMessage(err));
    if (warning) showWarning(warning.title, warning.text);
    return null;
  }
}
