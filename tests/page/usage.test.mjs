// Settings → Usage in Chromium, signed in the secured mode (the store's rules enforced): the
// monthly bars counted from the stored reports for the clinic and for each member, the running
// totals, no report downloaded on the way, and no tab for anyone but a clinic admin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { dismissModal, isShown, readModal, textOf } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';

const SCREENSHOTS = join(resolve(dirname(fileURLToPath(import.meta.url)), '..', '..'), 'build', 'screenshots');
const PROJECT = 'demo-usage-tab';
const PW = 'pw-1234';
const BODY = 'REPORT-BODY-NEVER-DOWNLOADED';
let secured;
let ui;

// Mid-month at noon, `back` months before this one: the same month in any time zone.
function midMonth(back) {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth() - back, 15, 12).getTime();
}

const user = async (doc, id, email, role, name) => [`users/${doc}`, {
  id, email, passwordHash: await fastHash(PW), clinicId: 'c1', role, name, status: 'active',
}];

let n = 0;
// A report as the page stores it, and the service's record of its answer, which the tab sums:
// the report's own token count is forged tenfold and must not show.
const report = (clinicId, userId, back, totalTokens) => [[`api_usage_records/r${n}`, {
  clinicId, userId, createdAtMs: midMonth(back), promptTokens: totalTokens, completionTokens: 0, totalTokens,
}], storedReport(clinicId, userId, back, totalTokens * 10)];
const storedReport = (clinicId, userId, back, totalTokens) => [`reports/${midMonth(back)}_${n++}`, {
  clinicId, patientId: 'p1', patientName: 'Pat', createdAtMs: midMonth(back), createdByUserId: userId,
  providerName: userId, reportFormatKey: 'soap', reportFormatLabel: 'SOAP', model: 'gpt-test',
  generatedText: BODY, promptTokens: totalTokens, completionTokens: 0, totalTokens, status: 'success',
}];
const totals = (reportCount, totalTokens) => ({ totalPromptTokens: totalTokens, totalCompletionTokens: 0, totalTokens, reportCount, lastReportAtMs: 1 });

// Two members over the last three months (two months back, last month, this month).
const DANA = { id: '1002', name: 'Dana Doctor', reports: [2, 0, 1], tokens: [300, 0, 1000] };
const BEN = { id: '1003', name: 'Ben Brown', reports: [1, 3, 1], tokens: [50, 60, 5] };

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await secured.seed([
    ['clinics/c1', { name: 'Clinic c1' }],
    await user('admin1', '1001', 'admin@c1.test', 'Clinic Admin', 'Ada Admin'),
    await user('dana', DANA.id, 'dana@c1.test', 'Doctor', DANA.name),
    await user('ben', BEN.id, 'ben@c1.test', 'Doctor', BEN.name),
    // deactivated by a test while signed in, so that the store refuses what the tab reads
    await user('admin2', '1009', 'admin2@c1.test', 'Clinic Admin', 'Second Admin'),
    ...report('c1', DANA.id, 2, 100), ...report('c1', DANA.id, 2, 200), ...report('c1', DANA.id, 0, 1000),
    ...report('c1', BEN.id, 2, 50), ...report('c1', BEN.id, 1, 10), ...report('c1', BEN.id, 1, 20), ...report('c1', BEN.id, 1, 30),
    ...report('c1', BEN.id, 0, 5),
    // Outside the twelve months, and another clinic's: neither counts.
    ...report('c1', DANA.id, 12, 7777),
    ...report('c2', DANA.id, 0, 8888),
    ['clinic_api_usage/c1', { clinicId: 'c1', ...totals(41, 123456) }],
    [`user_api_usage/c1_${DANA.id}`, { clinicId: 'c1', userId: DANA.id, userName: DANA.name, ...totals(30, 100000) }],
    [`user_api_usage/c1_${BEN.id}`, { clinicId: 'c1', userId: BEN.id, userName: BEN.name, ...totals(11, 23456) }],
    ['user_api_usage/c2_9', { clinicId: 'c2', userId: '9', userName: 'Other Clinic', ...totals(1, 1) }],
  ]);
  ui = await secured.openPage({ hooks: true });
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const page = () => ui.page;

async function loginAs(email) {
  await page().evaluate(() => localStorage.clear());
  await reboot(page(), ui.baseUrl);
  const r = await submitLogin(page(), email, PW);
  assert.equal(r.signedIn, true, `${email} signs in (${JSON.stringify(r.modal)})`);
}

const waitLoaded = () => page().waitForFunction(
  () => /^(Loaded|Failed to load)$/.test(document.getElementById('usageStatusText').textContent), null, { timeout: 30000 });

// The drawn bars of one chart: [[month key, value], …] and each bar's height in SVG units.
const bars = (chartId) => page().evaluate((id) => [...document.querySelectorAll(`#${id} .usage-bar`)].map((g) => ({
  month: g.dataset.month, value: Number(g.dataset.value), height: Number(g.querySelector('rect').getAttribute('height')),
})), chartId);

// Twelve months, the last three as given, the rest empty.
const lastThree = (values) => [...Array(9).fill(0), ...values];
const add = (a, b) => a.map((v, i) => v + b[i]);

async function assertBars(label, reports, tokens) {
  for (const [chart, values] of [['usageReportsChart', reports], ['usageTokensChart', tokens]]) {
    const drawn = await bars(chart);
    assert.equal(drawn.length, 12, `${label}: ${chart}`);
    assert.deepEqual(drawn.map((b) => b.value), lastThree(values), `${label}: ${chart}`);
    // This month is the last bar; taller bars for larger values, none for nothing.
    const keys = drawn.map((b) => b.month);
    assert.equal(keys[11], `${new Date().getFullYear()}-${String(new Date().getMonth() + 1).padStart(2, '0')}`);
    assert.deepEqual([...keys].sort(), keys);
    for (const a of drawn) {
      for (const b of drawn) if (a.value > b.value) assert.ok(a.height > b.height, `${label}: ${a.month} over ${b.month}`);
      if (a.value === 0) assert.equal(a.height, 0);
    }
  }
}

test('a clinic admin sees the bars of the whole clinic and of each member, and the running totals', async () => {
  const bodies = [];
  const seen = (res) => res.body().then((b) => bodies.push(b.toString('utf8')), () => {});
  await loginAs('admin@c1.test');
  page().on('response', seen);
  try {
    await page().click('#settingsBtn');
    assert.equal(await isShown(page(), 'settingsTabUsage'), true);
    await page().click('#settingsTabUsage');
    await waitLoaded();
    assert.equal(await textOf(page(), 'usageStatusText'), 'Loaded');
    await assertBars('clinic', add(DANA.reports, BEN.reports), add(DANA.tokens, BEN.tokens));
    assert.equal(await textOf(page(), 'usageSummary'),
      'Whole clinic8 reports · 1,415 tokenslast 12 months41 reports · 123,456 tokensall time');

    const rows = await page().evaluate(() => [...document.querySelectorAll('#usageMembersBody tr')]
      .map((tr) => [...tr.children].map((td) => td.textContent)));
    assert.deepEqual(rows, [
      [BEN.name, '5', '115', '11', '23,456'],
      [DANA.name, '3', '1,300', '30', '100,000'],
    ]);

    for (const m of [DANA, BEN]) {
      await page().selectOption('#usageMemberSelect', m.id);
      await page().waitForFunction((name) => document.getElementById('usageReportsChart').querySelector('svg')
        ?.getAttribute('aria-label') === `Reports per month, ${name}`, m.name, { timeout: 30000 });
      await waitLoaded();
      await assertBars(m.name, m.reports, m.tokens);
    }
    await page().selectOption('#usageMemberSelect', '');
    await assertBars('clinic again', add(DANA.reports, BEN.reports), add(DANA.tokens, BEN.tokens));
    mkdirSync(SCREENSHOTS, { recursive: true });
    await page().screenshot({ path: join(SCREENSHOTS, 'settings-usage.png'), fullPage: true });
  } finally {
    page().off('response', seen);
  }
  // The figures came from the store's counting: no report's text reached the page.
  await new Promise((r) => setTimeout(r, 200));
  assert.ok(bodies.some((b) => b.includes('aggregateFields')), 'the store answered with counted figures');
  assert.equal(bodies.some((b) => b.includes(BODY)), false);
});

test('a member who is not a clinic admin never sees the tab, and is sent back to Team', async () => {
  await loginAs('dana@c1.test');
  await page().click('#settingsBtn');
  await page().waitForSelector('#settingsScreen:not(.hidden)');
  assert.equal(await isShown(page(), 'settingsTabUsage'), false);
  assert.equal(await isShown(page(), 'settingsPanelUsage'), false);
  page().evaluate(() => window.__pageHooks.settingsScreen.setSettingsTab('usage'));
  const m = await dismissModal(page());
  assert.deepEqual([m.title, m.message], ['Not allowed', 'Only Clinic Admins can see the clinic\'s usage.']);
  await page().waitForFunction(() => document.getElementById('settingsTabTeam').getAttribute('aria-selected') === 'true');
  assert.equal(await isShown(page(), 'settingsPanelUsage'), false);
  assert.equal(await textOf(page(), 'usageMembersBody'), '');
});

test('an admin the store no longer lets in gets the store\'s refusal, and the tab says it failed', async () => {
  await loginAs('admin2@c1.test');
  await page().click('#settingsBtn');
  await page().click('#settingsTabUsage');
  await waitLoaded();
  assert.equal(await textOf(page(), 'usageStatusText'), 'Loaded');
  const [path, data] = await user('admin2', '1009', 'admin2@c1.test', 'Clinic Admin', 'Second Admin');
  await secured.seed([[path, { ...data, status: 'inactive' }]]);
  await page().click('#usageRefreshBtn');
  const m = await readModal(page(), { timeout: 30000 });
  assert.equal(m.title, 'Usage not loaded');
  // The store's own words (the emulator's differ from the service's), never a made-up text.
  assert.ok(m.message && m.message !== 'Unknown error', m.message);
  await dismissModal(page());
  assert.equal(await textOf(page(), 'usageStatusText'), 'Failed to load');
});
