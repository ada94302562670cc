// Usage tab speed with a clinic of 5,000 reports over the last twelve months, in Debian's Chromium
// against the Firestore emulator:
//  - opening the Usage tab to the drawn chart, and to the complete tab (the members' figures too),
//    the store's counting included; goal: to the drawn chart under 500 ms, median. First openings
//    of a session (signed in afresh: every month counted) apart from later ones (settled months
//    are not counted again);
//  - the bytes the page received from the store for it (counted figures and the totals documents),
//    beside the size of the reports themselves, which are never downloaded.
// Times are taken inside the page; bytes are the response sizes Chromium saw.
//   node bench/usage.bench.mjs [--runs N] [--quick]      (quick: 60 reports, one round)
import { launchPage, emulatorFirebaseConfig } from '../tests/page/support/harness.mjs';
import { startFirestoreEmulator, putDocs, clearProject } from '../tests/support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../tests/support/session-page.mjs';
import { settle } from './support/page-timing.mjs';
import { flagNumber, median, sized, stats } from './support/bench-run.mjs';

const RUNS = flagNumber('runs', 9, 1);
const PROJECT = 'demo-bench-usage';
const CLINIC = 'bench-usage-clinic';
const REPORTS = sized(5000, 60);
const MEMBERS = 8;
// A report's text as long as a typical generated note.
const TEXT = 'Subjective: patient reports intermittent headaches over two weeks. '.repeat(30);

// Presses the Usage tab and resolves with the times until the chart is drawn and until the whole
// tab is (both laid out).
function openUsageTab() {
  return new Promise((resolve) => {
    const status = document.getElementById('usageStatusText');
    const chart = document.getElementById('usageReportsChart');
    const panel = document.getElementById('settingsPanelUsage');
    chart.innerHTML = '';
    let chartMs = 0;
    const t0 = performance.now();
    const obs = new MutationObserver(() => {
      if (!chartMs && chart.querySelector('svg')) {
        void panel.offsetHeight;
        chartMs = performance.now() - t0;
      }
      if (status.textContent !== 'Loaded' && status.textContent !== 'Failed to load') return;
      obs.disconnect();
      void panel.offsetHeight;
      resolve({
        chartMs,
        ms: performance.now() - t0,
        status: status.textContent,
        bars: document.querySelectorAll('#usageReportsChart .usage-bar').length,
        reports: [...document.querySelectorAll('#usageReportsChart .usage-bar')].reduce((a, g) => a + Number(g.dataset.value), 0),
        rows: document.querySelectorAll('#usageMembersBody tr').length,
      });
    });
    obs.observe(panel, { childList: true, characterData: true, subtree: true });
    document.getElementById('settingsTabUsage').click();
  });
}

const emu = await startFirestoreEmulator();
let ui = null;
try {
  await clearProject(emu.host, PROJECT);
  const hash = await fastHash('pw');
  const entries = [
    [`clinics/${CLINIC}`, { name: 'Bench Clinic' }],
    ['users/bench-admin', { id: '1000', email: 'admin@bench.example', passwordHash: hash, clinicId: CLINIC, role: 'Clinic Admin', name: 'Bench Admin' }],
  ];
  // Spread over this month and the eleven before it, mid-month, across the members.
  const now = new Date();
  let stored = 0;
  const tokensOf = new Map();
  for (let i = 0; i < REPORTS; i++) {
    const at = new Date(now.getFullYear(), now.getMonth() - (i % 12), 1 + (i % 27), 10).getTime();
    const userId = String(2000 + (i % MEMBERS));
    const totalTokens = 800 + (i % 400);
    tokensOf.set(userId, (tokensOf.get(userId) || 0) + totalTokens);
    const report = {
      clinicId: CLINIC, patientId: `p${i % 300}`, patientName: `Patient ${i % 300}`, createdAtMs: at, createdByUserId: userId,
      providerName: `Member ${userId}`, reportFormatKey: 'soap', reportFormatLabel: 'SOAP', model: 'gpt-test',
      generatedText: TEXT, promptTokens: totalTokens - 300, completionTokens: 300, totalTokens, status: 'success',
    };
    stored += JSON.stringify(report).length;
    entries.push([`reports/${at}_${i}`, report]);
  }
  const sum = (xs) => xs.reduce((a, b) => a + b, 0);
  entries.push([`clinic_api_usage/${CLINIC}`, {
    clinicId: CLINIC, reportCount: REPORTS, totalTokens: sum([...tokensOf.values()]), totalPromptTokens: 0, totalCompletionTokens: 0, lastReportAtMs: 1,
  }]);
  for (const [userId, tokens] of tokensOf) {
    entries.push([`user_api_usage/${CLINIC}_${userId}`, {
      clinicId: CLINIC, userId, userName: `Member ${userId}`, reportCount: REPORTS / MEMBERS, totalTokens: tokens, lastReportAtMs: 1,
    }]);
  }
  await putDocs(emu.host, PROJECT, entries);
  console.log(`seeded: ${REPORTS} reports of ${MEMBERS} members over 12 months (their fields as JSON: ${(stored / 1024).toFixed(0)} KiB)`);

  ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) } });
  const { page } = ui;
  // A fresh page and sign-in: nothing of an earlier session is kept.
  const signIn = async () => {
    await page.evaluate(() => localStorage.clear());
    await reboot(page, ui.baseUrl);
    const r = await submitLogin(page, 'admin@bench.example', 'pw');
    if (!r.signedIn) throw new Error(`login failed: ${JSON.stringify(r.modal)}`);
    await page.click('#settingsBtn');
    await page.waitForSelector('#settingsScreen:not(.hidden)');
  };

  // The store's answers to the requests made while the tab opens, by kind of request. The
  // long-lived channel requests are counted when they end within the opening.
  let counting = false;
  const received = new Map();
  const started = new Set();
  const kindOf = (url) => /:(runAggregationQuery|runQuery|batchGet|commit)\b/.exec(url)?.[1] ?? new URL(url).pathname.split('/').pop();
  page.on('request', (req) => {
    if (counting && req.url().includes(emu.host)) started.add(req);
  });
  page.on('requestfinished', async (req) => {
    if (!started.has(req)) return;
    const sizes = await req.sizes().catch(() => null);
    started.delete(req);
    if (!sizes) return;
    const kind = kindOf(req.url());
    const k = received.get(kind) || { requests: 0, bytes: 0 };
    k.requests += 1;
    k.bytes += sizes.responseBodySize + sizes.responseHeadersSize;
    received.set(kind, k);
  });
  // Waits (at most 10 s) until every request of the opening but the channel's has been counted.
  async function counted() {
    const deadline = Date.now() + 10_000;
    while ([...started].some((r) => kindOf(r.url()) !== 'channel') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    started.clear();
  }

  const opened = { first: [], later: [] };
  const kindsOf = {};
  async function open(which) {
    await page.click('#settingsTabTeam');
    await settle(page);
    received.clear();
    counting = true;
    const o = await page.evaluate(openUsageTab);
    counting = false;
    await counted();
    if (o.status !== 'Loaded' || o.bars !== 12 || o.reports !== REPORTS || o.rows !== MEMBERS) {
      throw new Error(`unexpected tab: ${JSON.stringify(o)}`);
    }
    opened[which].push({ ...o, bytes: sum([...received.values()].map((k) => k.bytes)) });
    kindsOf[which] = [...received.entries()].map(([kind, k]) => `${kind} ${k.requests} × ≈${Math.round(k.bytes / k.requests)} B`).join(', ');
  }
  for (let run = 0; run < RUNS; run++) {
    await signIn();
    await open('first');
    await open('later');
  }
  const label = { first: 'first opening of a session', later: 'later openings' };
  for (const which of ['first', 'later']) {
    const o = opened[which];
    console.log(`${label[which]}: → drawn chart (${REPORTS} reports, counting included): ${stats(o.map((x) => x.chartMs))}`);
    console.log(`${label[which]}: → complete tab (${MEMBERS} members' figures too):       ${stats(o.map((x) => x.ms))}`);
    console.log(`${label[which]}: bytes received from the store: median ${median(o.map((x) => x.bytes)).toFixed(0)} B (${kindsOf[which]})`);
  }
  console.log(`for comparison, the reports' own fields: ${(stored / 1024).toFixed(0)} KiB, never downloaded`);
  console.log('goal: opening → drawn chart under 500 ms, median');
} finally {
  await ui?.close();
  await emu.stop();
}
