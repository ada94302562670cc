// Reads what the Usage tab shows: the clinic's and its members' running totals, and per-month
// figures counted and summed by the store over the stored reports and, in the secured mode, the
// service's usage records (nothing is downloaded).
// A settled month's figures are asked for once per session: they cannot change any more.
import { countAndSum, queryDocs, readDoc } from '../../core/store/cloud.js';
import { clinicApiUsageDocId } from '../../core/store/ids.js';
import { isSecuredMode } from '../../core/session/clinic-access.js';
import { isSettledMonth, usageMembers, usageTotals } from './usage-chart.js';

const REPORTS = 'reports';
const USAGE_RECORDS = 'api_usage_records';
// As many members as the team list shows.
const MEMBER_LIMIT = 200;

// "<clinicId>|<userId or ''>|<month key>" → { reports, tokens } of settled months.
let settled = new Map();

export function clearUsageCache() {
  settled = new Map();
}

// In the secured mode the tokens come from the clinic access service's own records of the
// answers it passed on: a report's `totalTokens` is written by the page and proves nothing.
async function figure(where, startMs, endMs) {
  const range = ['createdAtMs', startMs, endMs];
  if (!isSecuredMode()) {
    const r = await countAndSum(REPORTS, { where, range, sum: ['totalTokens'] });
    return { reports: r.count, tokens: r.sums.totalTokens };
  }
  const { createdByUserId, ...rest } = where;
  const [r, u] = await Promise.all([
    countAndSum(REPORTS, { where, range }),
    countAndSum(USAGE_RECORDS, { where: createdByUserId ? { ...rest, userId: createdByUserId } : rest, range, sum: ['totalTokens'] }),
  ]);
  return { reports: r.count, tokens: u.sums.totalTokens };
}

/** Reports and tokens per month of `months` for the clinic, or one member with `userId`. */
export function loadMonthFigures(clinicId, months, userId = '', nowMs = Date.now()) {
  const where = userId ? { clinicId, createdByUserId: userId } : { clinicId };
  const cache = settled;
  return Promise.all(months.map(async (m) => {
    const key = `${clinicId}|${userId}|${m.key}`;
    if (cache.has(key)) return cache.get(key);
    const f = await figure(where, m.startMs, m.endMs);
    if (isSettledMonth(m, nowMs)) cache.set(key, f);
    return f;
  }));
}

/** The clinic's totals and months: { totals, months: [{ reports, tokens }] }, and its members' totals. */
export async function loadClinicUsage(clinicId, months, nowMs = Date.now()) {
  const [clinicDoc, memberDocs, clinicMonths] = await Promise.all([
    readDoc('clinic_api_usage', clinicApiUsageDocId(clinicId)),
    queryDocs('user_api_usage', { where: { clinicId }, limit: MEMBER_LIMIT }),
    loadMonthFigures(clinicId, months, '', nowMs),
  ]);
  return { clinic: { totals: usageTotals(clinicDoc?.data), months: clinicMonths }, members: usageMembers(memberDocs) };
}

/** Each member's reports and tokens over the whole of `months`, in the order given. */
export function loadMemberPeriods(clinicId, members, months) {
  const first = months[0].startMs;
  const end = months[months.length - 1].endMs;
  return Promise.all(members.map((m) => figure({ clinicId, createdByUserId: m.userId }, first, end)));
}
