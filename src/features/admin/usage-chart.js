// The Usage tab's figures and chart: the twelve months, the series, a rounded scale and the bars,
// drawn as plain SVG markup. Pure: no DOM, no store.
import { escapeHtml } from '../../core/frame/text.js';

const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const pad2 = (n) => String(n).padStart(2, '0');

/**
 * The `count` calendar months up to and including the one holding `nowMs`, oldest first, in local
 * time: { key: "YYYY-MM", label: "Mon YYYY", short: "Mon", startMs, endMs } with endMs the next
 * month's start (a report's createdAtMs counts when startMs <= it < endMs).
 */
export function lastMonths(nowMs, count = 12) {
  const now = new Date(nowMs);
  const out = [];
  for (let back = count - 1; back >= 0; back--) {
    const start = new Date(now.getFullYear(), now.getMonth() - back, 1);
    const end = new Date(start.getFullYear(), start.getMonth() + 1, 1);
    const y = start.getFullYear();
    const m = start.getMonth();
    // The axis names the year where it starts and where it turns.
    const short = back === count - 1 || m === 0 ? `${MONTH_NAMES[m]} \u2019${pad2(y % 100)}` : MONTH_NAMES[m];
    out.push({
      key: `${y}-${pad2(m + 1)}`, label: `${MONTH_NAMES[m]} ${y}`, short,
      startMs: start.getTime(), endMs: end.getTime(),
    });
  }
  return out;
}

// Reports are never deleted and their time never changes; one may still land a little after it
// was made (a write delivered late), so a month counts as settled a week after it ended.
export const SETTLED_AFTER_MS = 7 * 24 * 3600 * 1000;

/** Whether a month's figures can no longer change at `nowMs`. */
export const isSettledMonth = (month, nowMs) => month.endMs + SETTLED_AFTER_MS <= nowMs;

const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/** A stored usage totals document (or none) → { reports, tokens, promptTokens, completionTokens, lastReportAtMs }. */
export function usageTotals(data) {
  const d = data && typeof data === 'object' ? data : {};
  return {
    reports: count(d.reportCount),
    tokens: count(d.totalTokens),
    promptTokens: count(d.totalPromptTokens),
    completionTokens: count(d.totalCompletionTokens),
    lastReportAtMs: count(d.lastReportAtMs),
  };
}

/**
 * Members of the clinic as the usage documents name them → [{ userId, name, totals }], by name.
 * `docs`: [{ id, data }] of user_api_usage.
 */
export function usageMembers(docs) {
  const byUser = new Map();
  for (const { id, data } of docs || []) {
    const d = data && typeof data === 'object' ? data : {};
    const userId = typeof d.userId === 'string' && d.userId.trim() ? d.userId.trim() : '';
    if (!userId || byUser.has(userId)) continue;
    const name = typeof d.userName === 'string' && d.userName.trim() ? d.userName.trim() : userId;
    byUser.set(userId, { userId, name, docId: id, totals: usageTotals(d) });
  }
  return [...byUser.values()].sort((a, b) => a.name.localeCompare(b.name) || a.userId.localeCompare(b.userId));
}

/** Whole numbers with thousands separators ("12,345"). */
export function formatCount(n) {
  return String(Math.round(count(n))).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** Short form for axis labels: 950, 1.2k, 35k, 1.5M. */
export function formatShort(n) {
  const v = count(n);
  if (v >= 1e6) return `${+(v / 1e6).toFixed(v >= 1e7 ? 0 : 1)}M`;
  if (v >= 1e3) return `${+(v / 1e3).toFixed(v >= 1e4 ? 0 : 1)}k`;
  return String(Math.round(v));
}

/**
 * A rounded scale for values up to `max`: { top, step, ticks } with ticks from 0 to top in steps
 * of 1, 2 or 5 times a power of ten, at most `maxTicks` steps. An empty series gets 0..1.
 */
export function niceScale(max, maxTicks = 4) {
  const m = count(max);
  if (m === 0) return { top: 1, step: 1, ticks: [0, 1] };
  const rough = m / maxTicks;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map((f) => f * power).find((s) => s >= rough);
  // Whole-number quantities never need a fractional step.
  const whole = Math.max(1, step);
  const top = Math.ceil(m / whole) * whole;
  const ticks = [];
  for (let t = 0; t <= top + whole / 2; t += whole) ticks.push(t);
  return { top, step: whole, ticks };
}

/** Chart geometry: the drawing area inside the SVG's width × height. */
export const CHART_LAYOUT = Object.freeze({ width: 640, height: 230, left: 48, right: 8, top: 22, bottom: 28, gap: 0.25 });

/**
 * The bars of one series over the months: [{ key, label, value, x, y, width, height }] in SVG
 * units, with the scale. Values are the month figures in the order of `months`.
 */
export function chartBars(months, values, layout = CHART_LAYOUT) {
  const scale = niceScale(Math.max(0, ...values.map(count)));
  const plotW = layout.width - layout.left - layout.right;
  const plotH = layout.height - layout.top - layout.bottom;
  const slot = plotW / Math.max(1, months.length);
  const width = slot * (1 - layout.gap);
  const bars = months.map((m, i) => {
    const value = count(values[i]);
    const height = (value / scale.top) * plotH;
    return {
      key: m.key, label: m.label, short: m.short, value,
      x: layout.left + i * slot + (slot - width) / 2,
      y: layout.top + plotH - height,
      width, height,
    };
  });
  return { bars, scale };
}

const n2 = (v) => Number(v.toFixed(2));

/**
 * The SVG markup of a bar chart: `title` names it (for screen readers too), `unit` ([one, many])
 * goes into each bar's tooltip ("Mar 2026: 3 reports").
 */
export function barChartSvg({ months, values, title, unit, layout = CHART_LAYOUT }) {
  const [one, many] = unit;
  const { bars, scale } = chartBars(months, values, layout);
  const plotH = layout.height - layout.top - layout.bottom;
  const base = layout.top + plotH;
  const grid = scale.ticks.map((t) => {
    const y = n2(base - (t / scale.top) * plotH);
    return `<line class="usage-grid" x1="${layout.left}" x2="${layout.width - layout.right}" y1="${y}" y2="${y}"/>`
      + `<text class="usage-tick" x="${layout.left - 6}" y="${y}" text-anchor="end" dominant-baseline="middle">${formatShort(t)}</text>`;
  }).join('');
  const rects = bars.map((b) => `<g class="usage-bar" data-month="${b.key}" data-value="${b.value}">`
    + `<rect x="${n2(b.x)}" y="${n2(b.y)}" width="${n2(b.width)}" height="${n2(b.height)}" rx="2"/>`
    + `<title>${escapeHtml(`${b.label}: ${formatCount(b.value)} ${b.value === 1 ? one : many}`)}</title>`
    + (b.value ? `<text class="usage-value" x="${n2(b.x + b.width / 2)}" y="${n2(b.y - 4)}" text-anchor="middle">${formatShort(b.value)}</text>` : '')
    + `<text class="usage-month" x="${n2(b.x + b.width / 2)}" y="${base + 16}" text-anchor="middle">${b.short}</text></g>`).join('');
  return `<svg class="usage-chart" viewBox="0 0 ${layout.width} ${layout.height}" role="img" aria-label="${escapeHtml(title)}">`
    + `<title>${escapeHtml(title)}</title>${grid}${rects}</svg>`;
}
