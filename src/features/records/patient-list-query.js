// One query for a patient's list (recordings or reports), answered only while it still counts.
import { showWarning } from '../../core/frame/dialogs.js';
import { queryDocs } from '../../core/store/cloud.js';
import { errorMessage } from '../../core/frame/text.js';
import { recordsOf } from './record-display.js';
import { listLoadFailureWarning } from './list-load-rules.js';

/**
 * Newest first by createdAtMs, at most `limit`, checked for clinic and patient. Resolves with the
 * records, or null when the load failed or no longer counts (`current()` false after the wait);
 * a missing index is told, other failures are not.
 */
export async function queryPatientList(collectionName, { clinicId, patientId, limit, toRecord, current }) {
  try {
    const docs = await queryDocs(collectionName, {
      where: { clinicId, patientId }, orderBy: ['createdAtMs', 'desc'], limit,
    });
    if (!current()) return null;
    return recordsOf(docs.map((d) => toRecord(d.id, d.data)), clinicId, patientId);
  } catch (err) {
    if (!current()) return null;
    const warning = listLoadFailureWarning(collectionName, errorMessage(err));
    if (warning) showWarning(warning.title, warning.text);
    return null;
  }
}
