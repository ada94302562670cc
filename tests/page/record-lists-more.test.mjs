// A patient's Recordings and Reports lists beyond their first page of 50: "Load more" continues
// the same query, and a search box filters the rows loaded so far. Chromium, signed in the
// secured mode (every page read under the store's rules); the bridge stub answers existing_paths.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readModal, pressModalButton, isShown, textOf } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';

const PROJECT = 'demo-record-lists-more';
const PW = 'pw-lists-1';
const T0 = Date.UTC(2026, 0, 1, 8, 0, 0);
const HOUR = 3600 * 1000;
let secured;
let ui;
// The user, as seeded.
let DOC;

// 120 reports of Jane Doe, newest first as the store orders them: position k (1-based) is six
// hours older than k-1. Positions 50 and 51 share their time (a tie across the page boundary);
// the store orders ties by document id, descending, and so do these ids.
const REPORTS = 120;
const reportId = (k) => `rep-${String(500 - k).padStart(3, '0')}`;
const reportTime = (k) => T0 + (REPORTS - k + (k > 50 ? 1 : 0)) * 6 * HOUR;
const FORMATS = [['soap_note', 'SOAP Note'], ['progress_note', 'Progress Note'], ['referral', 'Referral Letter']];
const PROVIDERS = ['Dr Adams', 'Dr Brown'];
function reportDoc(k) {
  let [key, label] = FORMATS[k % 3];
  let provider = PROVIDERS[k % 2];
  if (k === 7) provider = 'Dr Zed Quill';
  if (k === 110) [key, label] = ['discharge', 'Discharge Summary'];
  return {
    clinicId: 'c1', patientId: 'p1', patientName: 'Jane Doe', createdAtMs: reportTime(k), createdByUserId: 'doc',
    providerName: provider, reportFormatKey: key, reportFormatLabel: label, generatedText: `Report ${k}.`, status: 'success',
  };
}
const expectedReports = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => reportId(from + i));

// 70 recordings of Jane Doe, newest first; five of the first page are not on this computer.
const RECORDINGS = 70;
const recordingId = (k) => `rec-${String(500 - k).padStart(3, '0')}`;
const recordingPath = (k) => `/recordings/visit-${String(k).padStart(3, '0')}/mixed.wav`;
const NOT_HERE = [3, 10, 20, 30, 40].map(recordingPath);

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  DOC = { email: 'doc@test.example', passwordHash: await fastHash(PW), clinicId: 'c1', role: 'Clinic Admin', name: 'Dr doc' };
  const entries = [
    ['users/doc', DOC],
    ['clinics/c1', { name: 'Clinic One' }],
    ['patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: T0, updatedAtMs: T0 + 2 }],
    ['patients/p2', { clinicId: 'c1', name: 'Sam Short', notes: '', enabled: true, createdAtMs: T0, updatedAtMs: T0 + 1 }],
    ['reports/sam-1', { ...reportDoc(1), patientId: 'p2', patientName: 'Sam Short', providerName: 'Dr Sam' }],
  ];
  for (let k = 1; k <= REPORTS; k++) entries.push([`reports/${reportId(k)}`, reportDoc(k)]);
  for (let k = 1; k <= RECORDINGS; k++) {
    entries.push([`recordings/${recordingId(k)}`, {
      clinicId: 'c1', patientId: 'p1', createdAtMs: T0 - k * HOUR, durationSeconds: 60 + k, source: 'system+mic',
      mixedPath: recordingPath(k), mixedFileName: `visit-${String(k).padStart(3, '0')}.wav`,
    }]);
  }
  await secured.seed(entries);
  const existing = `async (args) => args.paths.filter((p) => !${JSON.stringify(NOT_HERE)}.includes(p))`;
  ui = await secured.openPage({ bridge: { handlers: { existing_paths: existing } } });
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const page = () => ui.page;

async function login() {
  await page().evaluate(() => { localStorage.clear(); localStorage.setItem('tarn_active_patient_clinic_v1_c1', 'p1'); });
  await reboot(page(), ui.baseUrl);
  const r = await submitLogin(page(), 'doc@test.example', PW);
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  await page().click('#patientsBtn');
}

const LISTS = {
  reports: { tab: '#patientTabReports', list: 'reportsList', more: 'reportsMoreBtn', search: 'reportsSearch', summary: 'reportsSearchSummary' },
  recordings: { tab: '#patientTabRecordings', list: 'recordingsList', more: 'recordingsMoreBtn', search: 'recordingsSearch', summary: 'recordingsSearchSummary' },
};

const rowIds = (kind, { visible = false } = {}) => page().evaluate(([id, vis]) => [...document.querySelectorAll(`#${id} .record-row${vis ? ':not(.hidden)' : ''}`)]
  .map((r) => r.dataset.id), [LISTS[kind].list, visible]);
const visibleRows = (kind) => page().evaluate((id) => [...document.querySelectorAll(`#${id} .record-row:not(.hidden)`)].map((r) => ({
  id: r.dataset.id, title: r.querySelector('.record-row-title').textContent, meta: r.querySelector('.record-row-meta').textContent,
})), LISTS[kind].list);

async function waitForRows(kind, n) {
  await page().waitForFunction(([id, count]) => document.querySelectorAll(`#${id} .record-row`).length === count, [LISTS[kind].list, n], { timeout: 20000 });
}

async function openTab(kind, n) {
  await page().click(LISTS[kind].tab);
  await waitForRows(kind, n);
}

// The Load more button as the user finds it.
const moreButton = (kind) => page().evaluate((id) => {
  const b = document.getElementById(id);
  return { shown: !b.classList.contains('hidden'), disabled: b.disabled, text: b.textContent };
}, LISTS[kind].more);
const MORE_READY = { shown: true, disabled: false, text: 'Load more' };

async function loadMore(kind, n) {
  await page().click(`#${LISTS[kind].more}`);
  await waitForRows(kind, n);
}

// Types into the emptied search box and waits for the line under it to read `summary`.
async function search(kind, term, summary) {
  // Emptied first and seen so, since two searches may read alike.
  await page().fill(`#${LISTS[kind].search}`, '');
  await page().waitForFunction((id) => document.getElementById(id).textContent === '', LISTS[kind].summary, { timeout: 5000 });
  await page().fill(`#${LISTS[kind].search}`, term);
  await page().waitForFunction(([id, want]) => document.getElementById(id).textContent === want, [LISTS[kind].summary, summary], { timeout: 5000 })
    .catch(async () => assert.fail(`search "${term}": summary reads "${await textOf(page(), LISTS[kind].summary)}", not "${summary}"`));
}

async function deleteDoc(path) {
  const res = await fetch(`http://${secured.host}/v1/projects/${PROJECT}/databases/(default)/documents/${path}`, {
    method: 'DELETE', headers: { Authorization: 'Bearer owner' },
  });
  assert.equal(res.ok, true, `delete ${path}: ${res.status}`);
}

const MORE_UNLOADED = ' Older reports are not loaded yet: Load more to search them too.';

test('Reports: 50 at first, Load more gives 51–100 and then 101–120 in the store\'s order, and the button goes', async () => {
  await login();
  await openTab('reports', 50);
  assert.deepEqual(await rowIds('reports'), expectedReports(1, 50));
  assert.deepEqual(await moreButton('reports'), MORE_READY);
  assert.equal(await isShown(page(), 'reportsSearch'), true);

  await loadMore('reports', 100);
  assert.deepEqual(await rowIds('reports'), expectedReports(1, 100), 'the tie across the boundary is neither lost nor doubled');
  assert.deepEqual(await moreButton('reports'), MORE_READY);

  await loadMore('reports', 120);
  const ids = await rowIds('reports');
  assert.deepEqual(ids, expectedReports(1, 120));
  assert.equal(new Set(ids).size, 120);
  assert.equal((await moreButton('reports')).shown, false, 'a short page: nothing more to load');

  // Rows loaded later work like the first ones.
  await page().click(`#reportsList .record-row[data-id="${reportId(115)}"] button[data-action="view"]`);
  await page().waitForFunction(() => !document.getElementById('reportViewScreen').classList.contains('hidden'));
  assert.equal(await textOf(page(), 'reportViewTitle'), reportDoc(115).reportFormatLabel);
  assert.deepEqual(ui.errors, []);
});

test('Reports: the search filters the loaded rows by format, provider or date as shown, and counts them', async () => {
  await login();
  await openTab('reports', 50);
  const loaded = await visibleRows('reports');
  const sameDay = loaded[20].meta.split(',')[0];
  const dayCount = loaded.filter((r) => r.meta.includes(sameDay)).length;
  assert.ok(dayCount > 1, 'several reports on one day');
  const oneTime = loaded[30].meta.split(' · ')[0];

  const cases = [
    // [typed, visible ids (null: count only), summary]
    ['SOAP NOTE', null, `16 of 50 loaded reports match.${MORE_UNLOADED}`],
    ['progress', null, `17 of 50 loaded reports match.${MORE_UNLOADED}`],
    ['zed quill', [reportId(7)], `1 of 50 loaded reports matches.${MORE_UNLOADED}`],
    ['soap   adams', null, `8 of 50 loaded reports match.${MORE_UNLOADED}`],
    [oneTime, [loaded[30].id], `1 of 50 loaded reports matches.${MORE_UNLOADED}`],
    [sameDay, null, `${dayCount} of 50 loaded reports match.${MORE_UNLOADED}`],
    ['discharge', [], `No match among 50 loaded reports.${MORE_UNLOADED}`],
  ];
  for (const [typed, ids, summary] of cases) {
    await search('reports', typed, summary);
    const rows = await visibleRows('reports');
    if (ids) assert.deepEqual(rows.map((r) => r.id), ids, typed);
    for (const r of rows) assert.ok(`${r.title}\n${r.meta}`.toLowerCase().includes(typed.toLowerCase().split(/\s+/)[0]), `${typed}: ${r.title} ${r.meta}`);
    assert.equal(await isShown(page(), 'reportsSearchSummary'), true);
  }
  // Only the rows matching the query show; the list's own rows stay loaded.
  assert.equal((await rowIds('reports')).length, 50);

  // Rows loaded while a search is typed are searched too; the last page says nothing of more.
  await loadMore('reports', 100);
  await loadMore('reports', 120);
  await page().waitForFunction(() => document.getElementById('reportsSearchSummary').textContent === '1 of 120 loaded reports matches.');
  assert.deepEqual((await visibleRows('reports')).map((r) => r.id), [reportId(110)]);
  await search('reports', 'no such words', 'No match among 120 loaded reports.');
  assert.deepEqual(await visibleRows('reports'), []);

  // Emptied, the search shows every row again and says nothing.
  await page().fill('#reportsSearch', '');
  await page().waitForFunction(() => document.querySelectorAll('#reportsList .record-row:not(.hidden)').length === 120);
  assert.equal(await isShown(page(), 'reportsSearchSummary'), false);
});

test('Reports: two quick presses load one page; a refused Load more says so and keeps the rows; pressed again it goes on', async () => {
  await login();
  await openTab('reports', 50);
  const pressed = await page().evaluate(() => {
    const b = document.getElementById('reportsMoreBtn');
    b.click();
    const during = { disabled: b.disabled, text: b.textContent };
    b.click();
    return during;
  });
  assert.deepEqual(pressed, { disabled: true, text: 'Loading…' });
  await waitForRows('reports', 100);
  await page().waitForTimeout(500);
  assert.deepEqual(await rowIds('reports'), expectedReports(1, 100));
  assert.deepEqual(await moreButton('reports'), MORE_READY);

  // The store now refuses this user (deactivated elsewhere), with its own reason.
  try {
    await secured.put('users/doc', { ...DOC, status: 'inactive' });
    await page().click('#reportsMoreBtn');
    const m = await readModal(page(), { timeout: 20000 });
    assert.equal(m.title, 'Load more failed');
    assert.match(m.message, /^The next reports could not be loaded: \S.*\. The reports already listed are kept\.$/);
    await pressModalButton(page(), 'OK');
    assert.deepEqual(await rowIds('reports'), expectedReports(1, 100));
    assert.deepEqual(await moreButton('reports'), MORE_READY);
  } finally {
    await secured.put('users/doc', DOC);
  }
  await loadMore('reports', 120);
  assert.deepEqual(await rowIds('reports'), expectedReports(1, 120));
  assert.deepEqual(ui.errors, []);
});

test('Recordings: pages of 50 documents, only files on this computer listed; Load more and search', async () => {
  await login();
  await ui.stub.clearCalls();
  await openTab('recordings', 45);
  const want = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i)
    .filter((k) => !NOT_HERE.includes(recordingPath(k))).map(recordingId);
  assert.deepEqual(await rowIds('recordings'), want(1, 50));
  assert.deepEqual(await moreButton('recordings'), MORE_READY, 'the page of 50 was full, though 45 are listed');

  await loadMore('recordings', 65);
  assert.deepEqual(await rowIds('recordings'), want(1, 70));
  assert.equal((await moreButton('recordings')).shown, false);
  const checks = (await ui.stub.calls()).filter((c) => c.name === 'existing_paths').map((c) => c.args.paths.length);
  assert.deepEqual(checks, [50, 20], 'one file check per page');

  for (const [typed, ids, summary] of [
    ['VISIT-007', [recordingId(7)], '1 of 65 loaded recordings matches.'],
    ['01:05', [recordingId(5)], '1 of 65 loaded recordings matches.'],
    ['visit-010', [], 'No match among 65 loaded recordings.'],
  ]) {
    await search('recordings', typed, summary);
    assert.deepEqual((await visibleRows('recordings')).map((r) => r.id), ids, typed);
  }
  assert.deepEqual(ui.errors, []);
});

test('Reports: a row deleted elsewhere before Load more does not break the next page', async () => {
  await login();
  await openTab('reports', 50);
  // The last row shown and the first of the next page go.
  await deleteDoc(`reports/${reportId(50)}`);
  await deleteDoc(`reports/${reportId(51)}`);
  await loadMore('reports', 100);
  assert.deepEqual(await rowIds('reports'), [...expectedReports(1, 50), ...expectedReports(52, 101)]);
  assert.deepEqual(await moreButton('reports'), MORE_READY);
  await loadMore('reports', 119);
  assert.deepEqual(await rowIds('reports'), [...expectedReports(1, 50), ...expectedReports(52, 120)]);
  assert.equal((await moreButton('reports')).shown, false);
});

test('switching tab or patient drops the loaded pages and the search; logout leaves no row in the page', async () => {
  await login();
  await openTab('reports', 50);
  await loadMore('reports', 100);
  await search('reports', 'zed', `1 of 100 loaded reports matches.${MORE_UNLOADED}`);

  // Another tab and back: the first page again, unsearched.
  await page().click('#patientTabDetails');
  await waitForRows('reports', 0);
  await openTab('reports', 50);
  assert.equal(await page().inputValue('#reportsSearch'), '');
  assert.equal((await visibleRows('reports')).length, 50);

  // Another patient: that patient's list, unsearched.
  await loadMore('reports', 100);
  await search('reports', 'zed', `1 of 100 loaded reports matches.${MORE_UNLOADED}`);
  await page().selectOption('#activePatientSelect', 'p2');
  await waitForRows('reports', 1);
  assert.deepEqual(await rowIds('reports'), ['sam-1']);
  assert.equal(await page().inputValue('#reportsSearch'), '');
  assert.equal((await moreButton('reports')).shown, false);

  // Back to Jane with both lists loaded beyond their first page and searched, then logout.
  await page().selectOption('#activePatientSelect', 'p1');
  await waitForRows('reports', 50);
  await loadMore('reports', 100);
  await search('reports', 'quill', `1 of 100 loaded reports matches.${MORE_UNLOADED}`);
  await page().click('#logoutBtn');
  await pressModalButton(page(), 'Logout');
  await page().waitForSelector('#authScreen:not(.hidden)');
  const left = await page().evaluate(() => ({
    rows: document.querySelectorAll('.record-row').length,
    searches: ['reportsSearch', 'recordingsSearch'].map((id) => document.getElementById(id).value),
    summaries: ['reportsSearchSummary', 'recordingsSearchSummary'].map((id) => document.getElementById(id).textContent),
    more: ['reportsMoreBtn', 'recordingsMoreBtn'].map((id) => document.getElementById(id).classList.contains('hidden')),
    named: /Zed Quill|Referral Letter|visit-0/.test(document.body.innerHTML),
  }));
  assert.deepEqual(left, { rows: 0, searches: ['', ''], summaries: ['', ''], more: [true, true], named: false });
});
