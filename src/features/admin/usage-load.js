// Reads what the Usage tab shows: the clinic's and its members' running totals, and per-month
// figures counted and summed by the store over the stored reports (no report is downloaded).
import { countAndSum, queryDocs, readDoc } from '../../core/store/cloud.js';
import { clinicApiUsageDocId } from '../../core/store/ids.js';
import { usageMembers, usageTotals } from './usage-chart.js';

const REPORTS = 'reports';
// As many members as the team list shows.
const MEMBER_LIMIT = 200;

async function figure(where, startMs, endMs) {
  const r = await countAndSum(REPORTS, { where, range: ['createdAtMs', startMs, endMs], sum: ['totalTokens'] });
  return { reports: r.count, tokens: r.sums.totalTokens };
}

/** Reports and tokens per month of `months` for the clinic, or one member with `userId`. */
export function loadMonthFigures(clinicId, months, userId = '') {
  const where = userId ? { clinicId, createdByUserId: userId } : { clinicId };
  return Promise.all(months.map((m) => figure(where, m.startMs, m.endMs)));
}

/**
 * Everything the tab opens with: { clinic: { totals, months: [{ reports, tokens }] },
 * members: [{ userId, name, totals, period: { reports, tokens } }] }, all requests at once.
 */
export async function loadClinicUsage(clinicId, months) {
  const first = months[0].startMs;
  const end = months[months.length - 1].endMs;
  const [clinicDoc, memberDocs, clinicMonths] = await Promise.all([
    readDoc('clinic_api_usage', clinicApiUsageDocId(clinicId)),
    queryDocs('user_api_usage', { where: { clinicId }, limit: MEMBER_LIMIT }),
    loadMonthFigures(clinicId, months),
  ]);
  const members = usageMembers(memberDocs);
  const periods = await Promise.all(members.map((m) => figure({ clinicId, createdByUserId: m.userId }, first, end)));
  return {
    clinic: { totals: usageTotals(clinicDoc?.data), months: clinicMonths },
    members: members.map((m, i) => ({ ...m, period: periods[i] })),
  };
}
