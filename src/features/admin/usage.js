// The Usage tab of Settings (clinic admins): reports and tokens per month over the last twelve
// months, for the whole clinic or one member, with the running totals and a table of members.
import { byId, setText } from '../../core/frame/dom.js';
import { showError } from '../../core/frame/dialogs.js';
import { errorMessage, escapeHtml } from '../../core/frame/text.js';
import { getCurrentClinicId, getSessionGeneration } from '../../core/session/state.js';
import { barChartSvg, formatCount, lastMonths } from './usage-chart.js';
import { clearUsageCache, loadClinicUsage, loadMemberPeriods, loadMonthFigures } from './usage-load.js';

// What was loaded last: { clinicId, months, clinic, members, byMember: Map(userId → months) };
// a member's `period` (the twelve months together) arrives after the chart is drawn.
let usage = null;
// A load, or a member chosen, draws only if it is still the latest when its answers arrive.
let loadTurn = 0;
let pickTurn = 0;

const selectedMember = () => byId('usageMemberSelect')?.value || '';

function summaryText(label, period, totals) {
  return `<div class="usage-figure"><span class="usage-figure-label">${escapeHtml(label)}</span>`
    + `<span class="usage-figure-value">${formatCount(period.reports)} reports · ${formatCount(period.tokens)} tokens</span>`
    + '<span class="usage-figure-note">last 12 months</span>'
    + `<span class="usage-figure-value">${formatCount(totals.reports)} reports · ${formatCount(totals.tokens)} tokens</span>`
    + '<span class="usage-figure-note">all time</span></div>';
}

const sumOf = (months) => months.reduce((a, m) => ({ reports: a.reports + m.reports, tokens: a.tokens + m.tokens }), { reports: 0, tokens: 0 });

function drawCharts(label, months, figures) {
  byId('usageReportsChart').innerHTML = barChartSvg({
    months, values: figures.map((f) => f.reports), title: `Reports per month, ${label}`, unit: ['report', 'reports'],
  });
  byId('usageTokensChart').innerHTML = barChartSvg({
    months, values: figures.map((f) => f.tokens), title: `Tokens per month, ${label}`, unit: ['token', 'tokens'],
  });
}

function drawSelection() {
  if (!usage) return;
  const userId = selectedMember();
  const member = usage.members.find((m) => m.userId === userId);
  const figures = member ? usage.byMember.get(userId) : usage.clinic.months;
  if (!figures) return;
  const label = member ? member.name : 'whole clinic';
  drawCharts(label, usage.months, figures);
  byId('usageSummary').innerHTML = summaryText(member ? member.name : 'Whole clinic',
    member ? sumOf(figures) : sumOf(usage.clinic.months), member ? member.totals : usage.clinic.totals);
}

function drawMembers() {
  const select = byId('usageMemberSelect');
  const keep = select.value;
  select.innerHTML = '<option value="">Whole clinic</option>'
    + usage.members.map((m) => `<option value="${escapeHtml(m.userId)}">${escapeHtml(m.name)}</option>`).join('');
  select.value = usage.members.some((m) => m.userId === keep) ? keep : '';
  byId('usageMembersBody').innerHTML = usage.members.length
    ? usage.members.map((m) => `<tr data-user-id="${escapeHtml(m.userId)}"><td>${escapeHtml(m.name)}</td>`
      + `<td class="num">${m.period ? formatCount(m.period.reports) : '…'}</td><td class="num">${m.period ? formatCount(m.period.tokens) : '…'}</td>`
      + `<td class="num">${formatCount(m.totals.reports)}</td><td class="num">${formatCount(m.totals.tokens)}</td></tr>`).join('')
    : '<tr><td colspan="5" class="hint">No member has generated a report yet.</td></tr>';
}

function failed(err) {
  setText('usageStatusText', 'Failed to load');
  showError('Usage not loaded', errorMessage(err));
}

// Shows the whole clinic ('') or one member, loading that member's months the first time;
// `quiet` leaves the status to the load that called it.
async function chooseMember(userId, { quiet = false } = {}) {
  const mine = ++pickTurn;
  const current = usage;
  if (!current) return;
  if (userId && !current.byMember.has(userId)) {
    setText('usageStatusText', 'Loading…');
    let figures;
    try {
      figures = await loadMonthFigures(current.clinicId, current.months, userId);
    } catch (err) {
      if (mine === pickTurn && usage === current) failed(err);
      return;
    }
    current.byMember.set(userId, figures);
    if (mine !== pickTurn || usage !== current) return;
  }
  drawSelection();
  if (!quiet) setText('usageStatusText', 'Loaded');
}

/** Loads the clinic's usage and draws it; resolves when drawn (or failed, with a dialog). */
export async function loadUsage(nowMs = Date.now()) {
  const mine = ++loadTurn;
  const gen = getSessionGeneration();
  const clinicId = getCurrentClinicId();
  const months = lastMonths(nowMs, 12);
  setText('usageStatusText', 'Loading…');
  let loaded;
  try {
    loaded = await loadClinicUsage(clinicId, months, nowMs);
  } catch (err) {
    if (mine === loadTurn && gen === getSessionGeneration()) failed(err);
    return;
  }
  if (mine !== loadTurn || gen !== getSessionGeneration()) return;
  const current = { clinicId, months, ...loaded, byMember: new Map() };
  usage = current;
  drawMembers();
  await chooseMember(selectedMember(), { quiet: true });
  if (usage !== current) return;
  let periods;
  try {
    periods = await loadMemberPeriods(clinicId, current.members, months);
  } catch (err) {
    if (usage === current) failed(err);
    return;
  }
  if (usage !== current) return;
  current.members = current.members.map((m, i) => ({ ...m, period: periods[i] }));
  drawMembers();
  setText('usageStatusText', 'Loaded');
}

export function clearUsageState() {
  clearUsageCache();
  loadTurn++;
  pickTurn++;
  usage = null;
  for (const id of ['usageReportsChart', 'usageTokensChart', 'usageSummary', 'usageMembersBody']) {
    const el = byId(id);
    if (el) el.innerHTML = '';
  }
  const select = byId('usageMemberSelect');
  if (select) select.innerHTML = '<option value="">Whole clinic</option>';
  setText('usageStatusText', 'Not loaded');
}

export function wireUsageUi() {
  byId('usageMemberSelect')?.addEventListener('change', () => { chooseMember(selectedMember()); });
  byId('usageRefreshBtn')?.addEventListener('click', () => { loadUsage(); });
}
