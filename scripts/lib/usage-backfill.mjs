// Usage records for the reports made before the secured mode, so the Usage tab's months before
// the switch do not read 0: each such report becomes `api_usage_records/backfill_<report id>` =
// { clinicId, userId, createdAtMs, promptTokens, completionTokens, totalTokens, backfilled: true,
// reportId }. A report's token counts were written by a client and may be made up, so each
// record is capped at what one report request through the service can cost.
//
// "Before the secured mode" is, per clinic, before the service's first own record of that
// clinic (all of its reports when it has none yet): later reports are counted by the service.
import { normalizeOpenAiUsage } from '../../src/features/reports/report-payload.js';
import { USAGE_RECORDS, estimatedUsage } from '../../services/usage-totals.mjs';
import { pagesOf } from './store-pages.mjs';

const PAGE = 300;
export const BACKFILL_PREFIX = 'backfill_';
const text = (v) => (typeof v === 'string' ? v.trim() : '');

/**
 * The most one report can cost: the answer at most `chatMaxTokens`, the prompt at most what the
 * largest request body the service takes holds, estimated as the service estimates. Pure.
 */
export function reportTokenCaps({ chatMaxTokens, chatBodyLimitBytes }) {
  return { prompt: estimatedUsage(chatBodyLimitBytes, 0).prompt_tokens, completion: chatMaxTokens };
}

/**
 * A report document → { record, capped } or { skip: 'unusable' | 'no tokens' }. Pure.
 * The total is never more than its parts when they are known, nor more than both caps.
 */
export function backfillRecord(reportId, data, caps) {
  const clinicId = text(data.clinicId);
  if (!clinicId || !Number.isSafeInteger(data.createdAtMs)) return { skip: 'unusable' };
  const u = normalizeOpenAiUsage({ prompt_tokens: data.promptTokens, completion_tokens: data.completionTokens, total_tokens: data.totalTokens });
  if (!u.totalTokens) return { skip: 'no tokens' };
  const promptTokens = Math.min(Math.floor(u.promptTokens), caps.prompt);
  const completionTokens = Math.min(Math.floor(u.completionTokens), caps.completion);
  const parts = promptTokens + completionTokens;
  const totalTokens = Math.min(Math.floor(u.totalTokens), parts > 0 ? parts : caps.prompt + caps.completion);
  const capped = promptTokens !== u.promptTokens || completionTokens !== u.completionTokens || totalTokens !== u.totalTokens;
  return {
    record: {
      clinicId, userId: text(data.createdByUserId), createdAtMs: data.createdAtMs,
      promptTokens, completionTokens, totalTokens, backfilled: true, reportId,
    },
    capped: capped ? { from: u.totalTokens, to: totalTokens } : null,
  };
}

// clinic id → the time of the service's first own record of it.
async function firstServiceRecords(db) {
  const first = new Map();
  for await (const docs of pagesOf(db, USAGE_RECORDS, PAGE)) {
    for (const d of docs) {
      const r = d.data();
      const clinicId = text(r.clinicId);
      if (r.backfilled === true || !clinicId || !Number.isSafeInteger(r.createdAtMs)) continue;
      if (!first.has(clinicId) || r.createdAtMs < first.get(clinicId)) first.set(clinicId, r.createdAtMs);
    }
  }
  return first;
}

/**
 * Writes the records (nothing with dryRun) → { imported, tokens, capped: [{ reportId, from, to }],
 * kept (imported by an earlier run), later (counted by the service), noTokens, unusable }.
 */
export async function backfillUsage(db, { caps, dryRun }) {
  const firstRecord = await firstServiceRecords(db);
  const counts = { imported: 0, tokens: 0, capped: [], kept: 0, later: 0, noTokens: 0, unusable: 0 };
  for await (const docs of pagesOf(db, 'reports', PAGE)) {
    const planned = [];
    for (const d of docs) {
      const b = backfillRecord(d.id, d.data() || {}, caps);
      if (b.skip === 'unusable') counts.unusable += 1;
      else if (b.skip) counts.noTokens += 1;
      else if (firstRecord.has(b.record.clinicId) && b.record.createdAtMs >= firstRecord.get(b.record.clinicId)) counts.later += 1;
      else planned.push(b);
    }
    if (planned.length) {
      const refs = planned.map((b) => db.collection(USAGE_RECORDS).doc(`${BACKFILL_PREFIX}${b.record.reportId}`));
      const existing = await db.getAll(...refs);
      const batch = db.batch();
      planned.forEach((b, k) => {
        if (existing[k].exists) { counts.kept += 1; return; }
        counts.imported += 1;
        counts.tokens += b.record.totalTokens;
        if (b.capped) counts.capped.push({ reportId: b.record.reportId, ...b.capped });
        batch.set(refs[k], b.record);
      });
      if (!dryRun) await batch.commit();
    }
  }
  return counts;
}
