// Stores a generated report under the active patient and adds its usage to the clinic's and the
// user's running totals: the report first, the two totals once it is stored; a failure stops the
// sequence. In the secured mode the clinic access service records the totals as the answer passes
// through it, so they can be trusted, and the store refuses them from the page.
//
// A generated report keeps the id it was given until it is stored. When its write runs out of
// time the client may still deliver it, so for the rest of the session it stands for its visit:
// once it lands its totals are added and the page is told; a second Save of the same visit
// stores this report (the same id, no new generation) rather than making a second one.
import { createDoc, increment, mergeDoc, serverTime } from '../../core/store/cloud.js';
import { clinicApiUsageDocId, generateTimeId, userApiUsageDocId } from '../../core/store/ids.js';
import { isConnectionFailure, timeoutMessage, withTimeout } from '../../core/store/store-rules.js';
import { isSettlingBeforeLogout } from '../../core/store/logout-writes.js';
import { getStoreTimeoutMs } from '../../core/settings.js';
import { errorMessage } from '../../core/frame/text.js';
import { showInfo } from '../../core/frame/dialogs.js';
import { EVENTS, publish } from '../../core/events.js';
import { getCurrentClinicId, getCurrentUid, getSessionGeneration, getSessionIdentity } from '../../core/session/state.js';
import { isSecuredMode } from '../../core/session/clinic-access.js';
import { getActivePatientId } from '../records/patients.js';
import { logReportFlow } from './report-flow-log.js';
import { missingForSave, reportDocumentFields, reportVisitKey, usageAdditions } from './report-record.js';

const added = (additions) => Object.fromEntries(Object.entries(additions).map(([k, n]) => [k, increment(n)]));

// Reports of this session whose storing has not been confirmed, by visit.
const kept = new Map();

function keptFor(visitKey) {
  const entry = visitKey ? kept.get(visitKey) : null;
  if (!entry) return null;
  if (entry.gen === getSessionGeneration()) return entry;
  kept.delete(visitKey);
  return null;
}

function forget(entry) {
  if (kept.get(entry.visitKey) === entry) kept.delete(entry.visitKey);
}

const visitOf = ({ formatRow, patientId, transcripts }) => (transcripts
  ? reportVisitKey({ clinicId: getCurrentClinicId(), userId: getCurrentUid(), patientId, formatRow, transcripts })
  : '');

/**
 * The report generated earlier for this visit ({ formatRow, patientId, transcripts }) whose
 * storing was not confirmed, as a generation result ({ ok, text, model, usage }), or null.
 */
export function keptReportFor(visit) {
  const entry = keptFor(visitOf(visit));
  return entry ? { ok: true, text: entry.fields.generatedText, model: entry.fields.model, usage: entry.usage } : null;
}

// The two totals, once per report, both sent at once.
function addUsage(entry) {
  if (!entry.usageAdded) {
    const { clinicId, userId, provider, nowMs } = entry;
    const sums = added(usageAdditions(entry.fields));
    entry.usageAdded = isSecuredMode() ? Promise.resolve() : Promise.all([
      mergeDoc('clinic_api_usage', clinicApiUsageDocId(clinicId), {
        clinicId, ...sums, lastReportAtMs: nowMs, updatedAt: serverTime(),
      }),
      mergeDoc('user_api_usage', userApiUsageDocId(clinicId, userId), {
        clinicId, userId, userName: provider, ...sums, lastReportAtMs: nowMs, updatedAt: serverTime(),
      }),
    ]);
  }
  return entry.usageAdded;
}

const stored = (entry) => ({ ok: true, report: { id: entry.id, ...entry.fields } });

// The report is in the store: its totals, then the result. A report stored whose totals failed
// stays kept, so a second Save neither stores it again nor adds its totals twice.
async function finish(entry) {
  entry.stored = true;
  try {
    await addUsage(entry);
  } catch (err) {
    return { ok: false, error: errorMessage(err) };
  }
  forget(entry);
  const { fields } = entry;
  logReportFlow('Firestore saved', {
    reportId: entry.id, clinicId: fields.clinicId, patientId: fields.patientId,
    promptTokens: fields.promptTokens, completionTokens: fields.completionTokens, totalTokens: fields.totalTokens,
  });
  return stored(entry);
}

// The client delivered a write that had run out of time.
function landedLater(entry) {
  if (entry.gen !== getSessionGeneration()) return;
  // A second Save waiting for it reports it itself.
  const awaited = entry.waiting > 0;
  finish(entry).then((result) => {
    if (awaited || entry.gen !== getSessionGeneration()) return;
    if (!result.ok) {
      console.error('[Report/Save] usage totals not added', result.error);
      return;
    }
    publish(EVENTS.reportSaved, { report: result.report });
    if (!isSettlingBeforeLogout()) showInfo('Report stored', 'A report that could not be stored earlier has now been stored.');
  });
}

function keep(entry, delivery) {
  kept.set(entry.visitKey, entry);
  entry.delivery = delivery || null;
  entry.settled = !delivery;
  if (!delivery) return;
  delivery.then((landed) => {
    if (entry.delivery !== delivery) return;
    entry.settled = true;
    if (landed) landedLater(entry);
  });
}

async function send(entry) {
  try {
    // The id is the report's own, so a repeat replaces rather than duplicates.
    await createDoc('reports', entry.id, { ...entry.fields, createdAt: serverTime() });
  } catch (err) {
    if (isConnectionFailure(err) && entry.visitKey) keep(entry, err.delivery);
    else forget(entry);
    return { ok: false, error: errorMessage(err) };
  }
  return finish(entry);
}

// A second Save of a kept report: while the client still holds its first write, that write is
// waited for (within the store time limit) instead of sending another.
async function sendAgain(entry) {
  if (entry.stored) {
    forget(entry);
    return stored(entry);
  }
  if (entry.delivery && !entry.settled) {
    const ms = getStoreTimeoutMs();
    entry.waiting += 1;
    let landed;
    try {
      landed = await withTimeout(entry.delivery, ms, () => new Error(timeoutMessage(ms, { write: true })));
    } catch (err) {
      return { ok: false, error: errorMessage(err) };
    } finally {
      entry.waiting -= 1;
    }
    if (landed) return finish(entry);
  }
  return send(entry);
}

/**
 * → { ok: true, report } | { ok: false, error }. `patientId` defaults to the active patient; the
 * Save flow passes the one it started with, so a patient switched meanwhile gets no report.
 * `transcripts` ({ original, medical }) name the visit, so that a second Save of it stores the
 * report kept from the first rather than another.
 */
export async function saveGeneratedReportAndUsage({
  formatRow, generatedText, model, usage, patientName, patientId: given, transcripts,
}) {
  const clinicId = getCurrentClinicId();
  const patientId = given === undefined ? getActivePatientId() : String(given ?? '');
  const userId = getCurrentUid();
  const missing = missingForSave({ clinicId, patientId, userId, generatedText });
  if (missing) return { ok: false, error: missing };

  const visitKey = visitOf({ formatRow, patientId, transcripts });
  const earlier = keptFor(visitKey);
  if (earlier) return sendAgain(earlier);

  const nowMs = Date.now();
  const provider = getSessionIdentity();
  const fields = reportDocumentFields({
    clinicId, patientId, patientName, userId, provider, formatRow, model, generatedText, usage, nowMs,
  });
  return send({
    visitKey, gen: getSessionGeneration(), id: generateTimeId(nowMs), fields, usage,
    clinicId, userId, provider, nowMs, stored: false, usageAdded: null, delivery: null, settled: true, waiting: 0,
  });
}
