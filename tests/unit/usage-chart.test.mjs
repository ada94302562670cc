// The Usage tab's figures and chart: the twelve months in local time, totals and members from the
// stored usage documents, number texts, the rounded scale, and the bars of the drawn SVG.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  barChartSvg, chartBars, CHART_LAYOUT, formatCount, formatShort, isSettledMonth, lastMonths, niceScale, usageMembers, usageTotals,
} from '../../src/features/admin/usage-chart.js';

const local = (y, m, d = 1, h = 0) => new Date(y, m - 1, d, h).getTime();

test('the last twelve months end with the current one, oldest first, and meet without gaps', () => {
  const cases = [
    // now, first key, last key
    [local(2026, 12, 16, 3), '2026-01', '2026-12'],
    [local(2026, 3, 1, 0), '2025-04', '2026-03'],
    [local(2024, 2, 29, 23), '2023-03', '2024-02'],
  ];
  for (const [now, first, last] of cases) {
    const months = lastMonths(now);
    assert.equal(months.length, 12);
    assert.deepEqual([months[0].key, months[11].key], [first, last]);
    assert.ok(months[11].startMs <= now && now < months[11].endMs);
    for (let i = 1; i < 12; i++) assert.equal(months[i].startMs, months[i - 1].endMs, months[i].key);
    for (const m of months) assert.equal(new Date(m.startMs).getDate(), 1);
  }
  // The axis names the year at its start and where the year turns.
  const shorts = lastMonths(local(2026, 3, 10), 5).map((m) => [m.key, m.label, m.short]);
  assert.deepEqual(shorts, [
    ['2025-11', 'Nov 2025', 'Nov \u201925'], ['2025-12', 'Dec 2025', 'Dec'], ['2026-01', 'Jan 2026', 'Jan \u201926'],
    ['2026-02', 'Feb 2026', 'Feb'], ['2026-03', 'Mar 2026', 'Mar'],
  ]);
  assert.equal(lastMonths(local(2026, 1, 10), 1)[0].endMs, local(2026, 2, 1));
});

test('a month is settled a week after it ended, never before', () => {
  const [nov, dec] = lastMonths(local(2026, 12, 16), 2);
  const cases = [
    [nov, local(2026, 12, 7, 23), false],
    [nov, local(2026, 12, 8, 0), true],
    [dec, local(2026, 12, 31, 23), false],
    [dec, local(2027, 1, 8, 0), true],
  ];
  for (const [month, now, settled] of cases) assert.equal(isSettledMonth(month, now), settled, `${month.key} at ${new Date(now).toISOString()}`);
});

test('usage totals read what is there; missing or broken fields count as zero', () => {
  assert.deepEqual(usageTotals({ reportCount: 4, totalTokens: 900, totalPromptTokens: 600, totalCompletionTokens: 300, lastReportAtMs: 5 }),
    { reports: 4, tokens: 900, promptTokens: 600, completionTokens: 300, lastReportAtMs: 5 });
  for (const data of [null, undefined, {}, { reportCount: '4', totalTokens: -3 }, { reportCount: NaN }]) {
    assert.deepEqual(usageTotals(data), { reports: 0, tokens: 0, promptTokens: 0, completionTokens: 0, lastReportAtMs: 0 });
  }
});

test('members: one per user id, named by the stored user name (else the id), sorted by name', () => {
  const members = usageMembers([
    { id: 'c_2', data: { clinicId: 'c', userId: '2', userName: 'Zed Z', reportCount: 1, totalTokens: 10 } },
    { id: 'c_1', data: { clinicId: 'c', userId: ' 1 ', userName: ' Ann A ', reportCount: 3, totalTokens: 30 } },
    { id: 'c_3', data: { clinicId: 'c', userId: '3' } },
    { id: 'c_na', data: { clinicId: 'c', userId: '' } },
    { id: 'c_1b', data: { clinicId: 'c', userId: '1', userName: 'Duplicate' } },
  ]);
  assert.deepEqual(members.map((m) => [m.userId, m.name, m.totals.reports, m.totals.tokens]),
    [['3', '3', 0, 0], ['1', 'Ann A', 3, 30], ['2', 'Zed Z', 1, 10]]);
  assert.deepEqual(usageMembers(null), []);
});

test('number texts', () => {
  const cases = [
    [formatCount, 0, '0'], [formatCount, 999, '999'], [formatCount, 1234567, '1,234,567'], [formatCount, -5, '0'],
    [formatShort, 0, '0'], [formatShort, 950, '950'], [formatShort, 1200, '1.2k'], [formatShort, 35000, '35k'],
    [formatShort, 1500000, '1.5M'], [formatShort, 20000000, '20M'],
  ];
  for (const [fn, n, text] of cases) assert.equal(fn(n), text, `${fn.name}(${n})`);
});

test('the scale rounds up to steps of 1, 2 or 5 times a power of ten, whole numbers only', () => {
  const cases = [
    [0, 1, [0, 1]],
    [1, 1, [0, 1]],
    [3, 3, [0, 1, 2, 3]],
    [7, 8, [0, 2, 4, 6, 8]],
    [10, 10, [0, 5, 10]],
    [123456, 150000, [0, 50000, 100000, 150000]],
  ];
  for (const [max, top, ticks] of cases) {
    const s = niceScale(max);
    assert.deepEqual([s.top, s.ticks], [top, ticks], `max ${max}`);
    assert.ok(s.top >= max);
  }
});

test('bars stand on the base line, as tall as their share of the top, in month order', () => {
  const months = lastMonths(local(2026, 3, 15), 3);
  const { bars, scale } = chartBars(months, [2, 0, 4]);
  assert.equal(scale.top, 4);
  const plotH = CHART_LAYOUT.height - CHART_LAYOUT.top - CHART_LAYOUT.bottom;
  const base = CHART_LAYOUT.top + plotH;
  assert.deepEqual(bars.map((b) => [b.key, b.value, b.height]), [['2026-01', 2, plotH / 2], ['2026-02', 0, 0], ['2026-03', 4, plotH]]);
  for (const b of bars) assert.equal(b.y + b.height, base);
  assert.ok(bars[0].x + bars[0].width < bars[1].x && bars[1].x + bars[1].width < bars[2].x);
  assert.ok(bars[2].x + bars[2].width <= CHART_LAYOUT.width - CHART_LAYOUT.right);
});

test('the SVG names the chart, carries one bar per month with its value, and escapes the title', () => {
  const months = lastMonths(local(2026, 3, 15), 3);
  const svg = barChartSvg({ months, values: [1, 0, 5], title: 'Reports of <b>Ann</b> & co', unit: ['report', 'reports'] });
  assert.match(svg, /^<svg [^>]*viewBox="0 0 640 230"[^>]*aria-label="Reports of &lt;b&gt;Ann&lt;\/b&gt; &amp; co"/);
  const bars = [...svg.matchAll(/<g class="usage-bar" data-month="([^"]+)" data-value="(\d+)">/g)].map((m) => [m[1], Number(m[2])]);
  assert.deepEqual(bars, [['2026-01', 1], ['2026-02', 0], ['2026-03', 5]]);
  assert.deepEqual([...svg.matchAll(/<title>([^<]*)<\/title>/g)].map((m) => m[1]).slice(1),
    ['Jan 2026: 1 report', 'Feb 2026: 0 reports', 'Mar 2026: 5 reports']);
  assert.equal(svg.includes('<b>'), false);
  // Each bar with something in it is labelled with its value.
  assert.deepEqual([...svg.matchAll(/<text class="usage-value"[^>]*>([^<]*)</g)].map((m) => m[1]), ['1', '5']);
});
