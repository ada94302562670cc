// Word replacements in Chromium, signed in the secured mode (the store's rules enforced): the Settings tab (issues, search,
// add, delete with undo and auto-save, the preview), the stores and their fallbacks, the
// permission, and Apply/Undo on the dashboard's medical pane.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readModal, pressModalButton, isModalOpen, isShown } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { startFirestoreEmulator, getDoc } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { emitMessage } from './support/dashboard-page.mjs';

const PROJECT = 'demo-page-replacements';
const PW = 'pw-1234';
const ALL = ['canManageUsers', 'canManagePatients', 'canRecord', 'canPlayRecordings', 'canExport', 'canUseReplacements', 'canViewSettings'];
const row = (allowed) => Object.fromEntries(ALL.map((k) => [k, allowed.includes(k)]));
const CACHE = (clinic, user) => `tarn_word_replacements_v1_${clinic}_${user}`;
const rule = (id, from, to, extra = {}) => ({ id, from, to, enabled: true, caseSensitive: false, ...extra });

let secured;
let ui;

const userEntry = async (id, email, clinicId, role, extra = {}) => [`users/${id}`, {
  email, passwordHash: await fastHash(PW), clinicId, role, name: id, ...extra,
}];

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await secured.seed([
    ['clinics/c1', { name: 'Clinic One' }],
    ['clinic_permissions/c1', {
      clinicId: 'c1', roles: ['Clinic Admin', 'Doctor', 'Staff'],
      matrix: { Doctor: row(ALL), Staff: row(['canViewSettings', 'canRecord']) },
    }],
    await userEntry('doc1', 'doc@c1.test', 'c1', 'Doctor'),
    await userEntry('doc2', 'doc2@c1.test', 'c1', 'Doctor', { id: '1700000000002' }),
    await userEntry('doc3', 'doc3@c1.test', 'c1', 'Doctor'),
    await userEntry('staff1', 'staff@c1.test', 'c1', 'Staff'),
    await userEntry('doc5', 'doc5@c1.test', 'c1', 'Doctor'),
    await userEntry('noclinic', 'none@c1.test', '', 'Clinic Admin'),
  ]);
  await secured.put('word_replacements/c1_doc1', {
    clinicId: 'c1', userId: 'doc1', updatedAtMs: 1,
    items: [
      rule('a', ' <b>bp</b> ', '<img src=x onerror="window.__xss=1">'),
      rule('b', 'diabtes', 'diabetes', { caseSensitive: true }),
      rule('c', 'hr', 'heart rate', { enabled: false }),
      { id: 'd', from: '', to: '' },
      'not a rule',
    ],
  });
  await secured.put('word_replacements/c1_doc5', { clinicId: 'c1', userId: 'doc5', items: [rule('e', 'umm', '')] });
  await secured.put('word_replacements/c1_doc3', { clinicId: 'c1', userId: 'doc3', items: 'bp -> blood pressure' });
  ui = await secured.openPage();
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const DONE = ['Synced', 'Offline (local)', 'Not logged in', 'Not allowed'];
const status = (page = ui.page) => page.evaluate(() => document.getElementById('replacementsStatusText').textContent);

async function loginAs(email, { page = ui.page, baseUrl = ui.baseUrl, clear = true } = {}) {
  if (clear) await page.evaluate(() => localStorage.clear());
  await reboot(page, baseUrl);
  const r = await submitLogin(page, email, PW);
  assert.equal(r.signedIn, true, `${email} signs in (${JSON.stringify(r.modal)})`);
  // the load started at login runs on beside the sequence
  await page.waitForFunction((done) => done.includes(document.getElementById('replacementsStatusText').textContent), DONE, { timeout: 60000 });
}

async function openTab(page = ui.page) {
  await page.click('#settingsBtn');
  await page.click('#settingsTabReplacements');
  await page.waitForFunction((done) => done.includes(document.getElementById('replacementsStatusText').textContent), DONE, { timeout: 60000 });
}

// What the tab shows, row by row.
function readTab(page = ui.page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      rows: [...document.querySelectorAll('#replacementsList .repl-row')].map((r) => ({
        on: r.querySelector('.repl-enabled').checked,
        from: r.querySelector('.repl-from').value,
        to: r.querySelector('.repl-to').value,
        caseOn: r.querySelector('.repl-case').classList.contains('active'),
        chip: r.querySelector('.repl-issue').classList.contains('hidden') ? '' : r.querySelector('.repl-issue').textContent,
        tooltip: r.getAttribute('title') || '',
        mark: r.classList.contains('repl-row--missing') ? 'red' : r.classList.contains('repl-row--duplicate') ? 'amber' : '',
      })),
      empty: !$('replacementsEmptyText').classList.contains('hidden'),
      saveEnabled: !$('replacementsSaveBtn').disabled,
      status: $('replacementsStatusText').textContent,
      output: $('replacementsPreviewOutput').value,
    };
  });
}

const rowSel = (i, part) => `#replacementsList .repl-row:nth-child(${i + 1}) .repl-${part}`;
const focusedRow = (page = ui.page) => page.evaluate(() => {
  const el = document.activeElement;
  const r = el && el.closest('.repl-row');
  return r ? { index: [...r.parentElement.children].indexOf(r), field: el.className.replace('repl-', '') } : null;
});
const storedItems = async (id) => (await getDoc(secured.host, PROJECT, `word_replacements/${id}`))?.items;

test('opening the tab: the stored rules as text, the cache written cleaned, nothing unsaved', async () => {
  await loginAs('doc@c1.test');
  await openTab();
  const tab = await readTab();
  assert.equal(tab.status, 'Synced');
  assert.deepEqual(tab.rows.map(({ on, from, to, caseOn }) => ({ on, from, to, caseOn })), [
    { on: true, from: ' <b>bp</b> ', to: '<img src=x onerror="window.__xss=1">', caseOn: false },
    { on: true, from: 'diabtes', to: 'diabetes', caseOn: true },
    { on: false, from: 'hr', to: 'heart rate', caseOn: false },
  ]);
  assert.equal(tab.empty, false);
  assert.equal(tab.saveEnabled, false);
  assert.equal(await ui.page.evaluate(() => window.__xss), undefined, 'stored markup is never run');
  const cached = JSON.parse(await ui.page.evaluate((k) => localStorage.getItem(k), CACHE('c1', 'doc1')));
  assert.deepEqual(cached.map((r) => [r.from, r.to]), [['<b>bp</b>', '<img src=x onerror="window.__xss=1">'], ['diabtes', 'diabetes'], ['hr', 'heart rate']]);
  // the texts of the information card, toolbar and preview
  const texts = await ui.page.evaluate(() => ({
    info: document.querySelector('#settingsPanelReplacements .info-card').textContent.replace(/\s+/g, ' ').trim(),
    search: document.getElementById('replacementsSearchInput').placeholder,
    add: document.getElementById('addReplacementBtn').textContent,
    save: document.getElementById('replacementsSaveBtn').textContent,
    heads: [...document.querySelectorAll('.repl-head span')].map((s) => s.textContent),
    input: document.getElementById('replacementsPreviewInput').placeholder,
    outputReadOnly: document.getElementById('replacementsPreviewOutput').readOnly,
  }));
  assert.deepEqual(texts, {
    info: 'Word replacements Create your personal corrections for transcription output. These rules are saved to your account and follow you after login.',
    search: 'Search replacements…', add: '+ Add', save: 'Save changes', heads: ['On', 'Replace', 'With', ''],
    input: 'e.g. Pt has diabtes and high bp', outputReadOnly: true,
  });
});

test('duplicates and missing values mark rows, block Save, and clear when disabled', async () => {
  await loginAs('doc2@c1.test');
  await openTab();
  let tab = await readTab();
  assert.deepEqual([tab.rows.length, tab.empty, tab.status], [0, true, 'Synced']);

  await ui.page.click('#addReplacementBtn');
  assert.deepEqual(await focusedRow(), { index: 0, field: 'from' }, 'the new row\'s "Replace…" has the focus');
  await ui.page.keyboard.type('bp');
  await ui.page.keyboard.press('Enter');
  assert.deepEqual(await focusedRow(), { index: 0, field: 'to' }, 'Enter moves to "With…"');
  await ui.page.keyboard.type('blood pressure');
  await ui.page.keyboard.press('Enter'); // acts as "+ Add"
  assert.deepEqual(await focusedRow(), { index: 0, field: 'from' });
  await ui.page.keyboard.type('BP');
  await ui.page.click(rowSel(0, 'case'));
  tab = await readTab();
  assert.deepEqual(tab.rows.map((r) => [r.from, r.chip, r.mark, r.caseOn]), [['BP', 'Duplicate', 'amber', true], ['bp', 'Duplicate', 'amber', false]]);
  assert.equal(tab.rows[0].tooltip, 'Duplicate "Replace" value. Remove or disable one of these rules.');
  assert.equal(tab.saveEnabled, false);
  assert.equal(tab.status, 'Not saved yet', 'edited rows are not stored until saved');

  // an enabled rule with "With" and no "Replace"
  await ui.page.click('#addReplacementBtn');
  await ui.page.fill(rowSel(0, 'to'), 'orphan');
  tab = await readTab();
  assert.deepEqual(tab.rows.map((r) => r.chip), ['Missing “Replace”', 'Duplicate', 'Duplicate']);
  assert.deepEqual([tab.rows[0].mark, tab.rows[0].tooltip], ['red', 'Enabled rules must have a "Replace" value.']);

  // a forced press of the disabled button still stores nothing
  await ui.page.evaluate(() => { const b = document.getElementById('replacementsSaveBtn'); b.disabled = false; b.click(); });
  let m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['⚠', 'Fix replacements', 'Enabled replacements must have a value in the “Replace” field.']);
  await pressModalButton(ui.page, 'OK');
  await ui.page.uncheck(rowSel(0, 'enabled'));
  assert.deepEqual((await readTab()).rows.map((r) => r.chip), ['', 'Duplicate', 'Duplicate']);
  await ui.page.evaluate(() => { const b = document.getElementById('replacementsSaveBtn'); b.disabled = false; b.click(); });
  m = await readModal(ui.page);
  assert.deepEqual([m.title, m.message], ['Fix duplicates', 'You have duplicate enabled “Replace” values. Disable or delete one of the duplicates before saving.']);
  await pressModalButton(ui.page, 'OK');
  assert.equal(await storedItems('c1_1700000000002'), undefined, 'nothing stored');

  // disabling one duplicate clears both marks
  await ui.page.uncheck(rowSel(1, 'enabled'));
  tab = await readTab();
  assert.deepEqual(tab.rows.map((r) => [r.chip, r.mark, r.tooltip]), [['', '', ''], ['', '', ''], ['', '', '']]);
  assert.equal(tab.saveEnabled, true);

  // a blank rule switched off: not stored, but on screen until the next load
  await ui.page.click('#addReplacementBtn');
  await ui.page.uncheck(rowSel(0, 'enabled'));
  assert.equal((await readTab()).saveEnabled, true);
  await ui.page.click('#replacementsSaveBtn');
  m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['ℹ', 'Saved', 'Your word replacements were saved to your account.']);
  await pressModalButton(ui.page, 'OK');
  tab = await readTab();
  assert.deepEqual([tab.status, tab.saveEnabled, tab.rows.length], ['Synced', false, 4]);
  const doc = await getDoc(secured.host, PROJECT, 'word_replacements/c1_1700000000002');
  assert.deepEqual(doc.items.map(({ from, to, enabled, caseSensitive }) => [from, to, enabled, caseSensitive]), [
    ['', 'orphan', false, false], ['BP', '', false, true], ['bp', 'blood pressure', true, false],
  ]);
  assert.deepEqual([doc.clinicId, doc.userId, typeof doc.updatedAtMs], ['c1', '1700000000002', 'number']);
  assert.ok(doc.updatedAt, 'server time stamp written');
  for (const r of doc.items) assert.match(r.id, /^\d{13}_\d{1,6}$/);
  const cached = JSON.parse(await ui.page.evaluate((k) => localStorage.getItem(k), CACHE('c1', '1700000000002')));
  assert.deepEqual(cached, doc.items);

  // reopening the tab shows what is stored
  await ui.page.click('#settingsTabTeam');
  await openTab();
  assert.equal((await readTab()).rows.length, 3);
});

test('search: rows by "Replace" or "With"; a rule added under a search shows once it matches', async () => {
  await loginAs('doc@c1.test');
  await openTab();
  await ui.page.fill('#replacementsSearchInput', '  HEART ');
  let tab = await readTab();
  assert.deepEqual(tab.rows.map((r) => r.from), ['hr']);
  await ui.page.fill('#replacementsSearchInput', 'zzz');
  tab = await readTab();
  assert.deepEqual([tab.rows.length, tab.empty], [0, true]);
  await ui.page.fill('#replacementsSearchInput', 'dia');
  await ui.page.click('#addReplacementBtn');
  tab = await readTab();
  assert.deepEqual(tab.rows.map((r) => r.from), ['diabtes'], 'the new blank rule does not match the search');
  assert.equal(tab.saveEnabled, false, 'it is enabled without a value');
  assert.deepEqual(await focusedRow(), { index: 0, field: 'from' }, 'the focus goes to the first row shown');
  await ui.page.fill('#replacementsSearchInput', '');
  tab = await readTab();
  assert.deepEqual(tab.rows.map((r) => r.from), ['', ' <b>bp</b> ', 'diabtes', 'hr']);
  assert.equal(tab.rows[0].chip, 'Missing “Replace”');
  // opening the tab again drops unsaved edits
  await ui.page.click('#settingsTabTeam');
  await openTab();
  assert.equal((await readTab()).rows.length, 3);
});

test('the preview follows every keystroke and every rule edit', async () => {
  await loginAs('doc@c1.test');
  await openTab();
  await ui.page.click('#replacementsPreviewInput');
  await ui.page.keyboard.type('Pt has diabtes, Diabtes and <b>bp</b> HR');
  assert.equal((await readTab()).output, 'Pt has diabetes, Diabtes and <img src=x onerror="window.__xss=1"> HR');
  await ui.page.check(rowSel(2, 'enabled'));
  assert.equal((await readTab()).output, 'Pt has diabetes, Diabtes and <img src=x onerror="window.__xss=1"> heart rate');
  await ui.page.click(rowSel(1, 'case'));
  assert.equal((await readTab()).output, 'Pt has diabetes, diabetes and <img src=x onerror="window.__xss=1"> heart rate');
  await ui.page.fill(rowSel(1, 'to'), '$& US$$');
  assert.equal((await readTab()).output, 'Pt has $& US$$, $& US$$ and <img src=x onerror="window.__xss=1"> heart rate');
  await ui.page.click('#addReplacementBtn');
  await ui.page.keyboard.type('pt');
  await ui.page.keyboard.press('Enter');
  await ui.page.keyboard.type('Patient');
  assert.match((await readTab()).output, /^Patient has/);
  assert.equal(await ui.page.evaluate(() => window.__xss), undefined);
});

test('delete asks, saves at once, and Undo puts the rule back where it was', async () => {
  await loginAs('doc@c1.test');
  await openTab();
  await ui.page.click(rowSel(1, 'delete'));
  let m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message, m.buttons.map((b) => b.label)], ['⚠', 'Delete replacement', 'Delete this replacement rule?', ['Cancel', 'Delete']]);
  await pressModalButton(ui.page, 'Cancel');
  assert.equal((await readTab()).rows.length, 3);

  await ui.page.click(rowSel(1, 'delete'));
  await pressModalButton(ui.page, 'Delete');
  m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message, m.buttons.map((b) => b.label)], ['ℹ', 'Deleted', 'Replacement deleted.', ['Undo', 'OK']]);
  assert.deepEqual((await storedItems('c1_doc1')).map((r) => r.from), ['<b>bp</b>', 'hr'], 'stored before the dialog');
  let tab = await readTab();
  assert.deepEqual([tab.rows.map((r) => r.from), tab.status, tab.saveEnabled], [[' <b>bp</b> ', 'hr'], 'Synced', false]);

  await pressModalButton(ui.page, 'Undo');
  await ui.page.waitForFunction(() => document.querySelectorAll('#replacementsList .repl-row').length === 3);
  await ui.page.waitForFunction(() => document.getElementById('replacementsStatusText').textContent === 'Synced');
  tab = await readTab();
  assert.deepEqual(tab.rows.map((r) => r.from), [' <b>bp</b> ', 'diabtes', 'hr']);
  assert.deepEqual((await storedItems('c1_doc1')).map((r) => [r.id, r.from]), [['a', '<b>bp</b>'], ['b', 'diabtes'], ['c', 'hr']]);
  assert.equal(await isModalOpen(ui.page), false);
});

test('a row edited while a save is under way stays "Not saved yet" after it', async () => {
  await loginAs('doc@c1.test');
  await openTab();
  await ui.page.fill(rowSel(2, 'to'), 'heart rate (HR)');
  assert.equal(await status(), 'Not saved yet');
  // The store hears of the write only after the next edit.
  const held = [];
  const WRITES = /google\.firestore\.v1\.Firestore\/Write\//;
  await ui.page.route(WRITES, (route) => { held.push(route); });
  try {
    await ui.page.click('#replacementsSaveBtn');
    await ui.page.waitForFunction(() => document.getElementById('replacementsStatusText').textContent === 'Saving…');
    await ui.page.fill(rowSel(2, 'to'), 'heart rate');
  } finally {
    await ui.page.unroute(WRITES);
    for (const r of held) await r.continue().catch(() => {});
  }
  assert.equal((await readModal(ui.page, { timeout: 30000 })).title, 'Saved');
  await pressModalButton(ui.page, 'OK');
  assert.deepEqual([await status(), (await storedItems('c1_doc1'))[2].to], ['Not saved yet', 'heart rate (HR)']);
  await ui.page.click('#replacementsSaveBtn');
  assert.equal((await readModal(ui.page, { timeout: 30000 })).title, 'Saved');
  await pressModalButton(ui.page, 'OK');
  assert.deepEqual([await status(), (await storedItems('c1_doc1'))[2].to], ['Synced', 'heart rate']);
});

test('a cloud document whose items is a string reads as no rules', async () => {
  await loginAs('doc3@c1.test');
  await openTab();
  const tab = await readTab();
  assert.deepEqual([tab.status, tab.rows.length, tab.empty], ['Synced', 0, true]);
  assert.equal(await ui.page.evaluate((k) => localStorage.getItem(k), CACHE('c1', 'doc3')), '[]');
});

test('without a clinic id: "Not logged in", and a save fails with it', async () => {
  await loginAs('none@c1.test');
  await openTab();
  assert.equal(await status(), 'Not logged in');
  await ui.page.click('#addReplacementBtn');
  await ui.page.keyboard.type('bp');
  await ui.page.click('#replacementsSaveBtn');
  const m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['✖', 'Save failed', 'Not logged in']);
  await pressModalButton(ui.page, 'OK');
  const tab = await readTab();
  assert.deepEqual([tab.status, tab.saveEnabled], ['Save failed', true]);
});

test('a user without canUseReplacements: no tab, no Apply, status "Not allowed"', async () => {
  await ui.page.evaluate(() => localStorage.clear());
  await ui.page.evaluate((k) => localStorage.setItem(k, JSON.stringify([{ id: '1', from: 'bp', to: 'X' }])), CACHE('c1', 'staff1'));
  await loginAs('staff@c1.test', { clear: false });
  assert.equal(await status(), 'Not allowed');
  assert.equal(await isShown(ui.page, 'settingsTabReplacements'), false);
  await emitMessage(ui.page, { type: 'transcription_done', original: 'o', medical: 'bp' });
  assert.equal(await isShown(ui.page, 'applyReplacementsBtn'), false);
  assert.equal(await ui.page.evaluate(() => document.getElementById('applyReplacementsBtn').disabled), true);
});

test('Apply twice, then Undo: the text before the first Apply, with a later transcript kept as it arrived', async () => {
  await loginAs('doc@c1.test');
  const pane = () => ui.page.evaluate(() => document.getElementById('medicalText').value);
  const buttons = () => Promise.all([isShown(ui.page, 'applyReplacementsBtn'), isShown(ui.page, 'undoReplacementsBtn')]);
  assert.deepEqual(await buttons(), [false, false], 'a blank pane offers nothing');
  await ui.page.fill('#medicalText', '   \n');
  assert.deepEqual(await buttons(), [false, false], 'nor does a blank one');
  await ui.page.fill('#medicalText', 'typed bp');
  assert.deepEqual(await buttons(), [true, false], 'typing into the pane offers Apply');
  await ui.page.fill('#medicalText', '');
  await emitMessage(ui.page, { type: 'transcription_done', original: '', medical: 'Pt has diabtes and <b>bp</b>.' });
  assert.deepEqual(await buttons(), [true, false]);
  const first = await pane();

  await ui.page.click('#applyReplacementsBtn');
  const once = await pane();
  assert.ok(once.endsWith('Pt has diabetes and <img src=x onerror="window.__xss=1">.\n\n'), once);
  assert.equal(await ui.page.evaluate(() => document.getElementById('statusText').textContent), 'Applied word replacements');
  assert.deepEqual(await buttons(), [true, true]);

  await emitMessage(ui.page, { type: 'transcription_done', original: '', medical: 'Second diabtes.' });
  const appended = (await pane()).slice(once.length);
  assert.match(appended, /^\[[^\]]+\]\nSecond diabtes\.\n\n$/);
  await ui.page.click('#applyReplacementsBtn');
  assert.ok((await pane()).endsWith('Second diabetes.\n\n'));
  await ui.page.click('#undoReplacementsBtn');
  assert.equal(await pane(), first + appended, 'the text before the first Apply, and the later transcript as it arrived');
  assert.equal(await ui.page.evaluate(() => document.getElementById('statusText').textContent), 'Reverted word replacements');
  assert.deepEqual(await buttons(), [true, false]);
  const scrolled = await ui.page.evaluate(() => { const p = document.getElementById('medicalText'); return p.scrollTop + p.clientHeight >= p.scrollHeight - 1; });
  assert.equal(scrolled, true, 'the pane shows its end');

  // Clear drops the snapshot; so does logout
  await ui.page.click('#applyReplacementsBtn');
  await ui.page.click('#clearBtn');
  assert.deepEqual(await buttons(), [false, false]);
  await emitMessage(ui.page, { type: 'transcription_done', original: '', medical: 'bp' });
  await ui.page.click('#applyReplacementsBtn');
  assert.deepEqual(await buttons(), [true, true]);
  await ui.page.click('#logoutBtn');
  await pressModalButton(ui.page, 'Logout');
  await ui.page.waitForSelector('#authScreen:not(.hidden)');
  assert.equal(await ui.page.evaluate(() => document.getElementById('undoReplacementsBtn').classList.contains('hidden')), true);
  assert.equal(await ui.page.evaluate(() => document.getElementById('applyReplacementsBtn').classList.contains('hidden')), true);
  assert.equal(await status(), 'Not loaded');
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll('#replacementsList .repl-row').length), 0);
});

test('Undo after an Apply that left the pane empty: text typed since is not glued onto the old text', async () => {
  await loginAs('doc5@c1.test');
  const pane = () => ui.page.evaluate(() => document.getElementById('medicalText').value);
  await ui.page.fill('#medicalText', 'umm');
  await ui.page.click('#applyReplacementsBtn');
  assert.equal(await pane(), '');
  await ui.page.type('#medicalText', 'typed later');
  await ui.page.click('#undoReplacementsBtn');
  assert.equal(await pane(), 'umm', 'a hand-made change: back to the text before the Apply, nothing glued on');

  await ui.page.fill('#medicalText', 'umm');
  await ui.page.click('#applyReplacementsBtn');
  await emitMessage(ui.page, { type: 'transcription_done', original: '', medical: 'later' });
  const appended = await pane();
  assert.match(appended, /^\[[^\]]+\]\nlater\n\n$/);
  await ui.page.click('#undoReplacementsBtn');
  assert.equal(await pane(), `umm${appended}`, 'a transcript that arrived since is kept as it arrived');
});

test('Apply without usable rules warns "No replacements"', async () => {
  await loginAs('doc@c1.test');
  await emitMessage(ui.page, { type: 'transcription_done', original: '', medical: 'bp' });
  await openTab();
  for (const i of [0, 1]) await ui.page.uncheck(rowSel(i, 'enabled'));
  await ui.page.click('#backToDashboardBtn');
  assert.equal(await isShown(ui.page, 'applyReplacementsBtn'), false, 'hidden once no rule is usable');
  await ui.page.evaluate(() => { const b = document.getElementById('applyReplacementsBtn'); b.disabled = false; b.classList.remove('hidden'); b.click(); });
  const m = await readModal(ui.page);
  assert.deepEqual([m.icon, m.title, m.message], ['⚠', 'No replacements', 'Please add at least one enabled replacement in Settings.']);
  await pressModalButton(ui.page, 'OK');
});

test('with the store out of reach: the local cache, and auto-save failures after Delete and Undo', async () => {
  const own = await startFirestoreEmulator({ own: true }); // private: this test stops it
  let offline;
  let p;
  try {
    offline = await startSecuredPage({ projectId: 'demo-page-replacements-offline', firestoreHost: own.host });
    await offline.seed([
      ['clinics/k1', { name: 'K' }],
      await userEntry('k1doc', 'doc@k1.test', 'k1', 'Clinic Admin'),
      ['word_replacements/k1_k1doc', {
        clinicId: 'k1', userId: 'k1doc', items: [rule('1', 'bp', 'blood pressure'), rule('2', 'hr', 'heart rate')],
      }],
    ]);
    p = await offline.openPage({ config: { page: { STORE_WRITE_TIMEOUT_MS: '10000' } } });
    await loginAs('doc@k1.test', { page: p.page, baseUrl: p.baseUrl });
    await openTab(p.page);
    assert.equal(await status(p.page), 'Synced');

    await own.stop();
    // Selecting the open tab again loads it again.
    await p.page.click('#settingsTabReplacements');
    await p.page.waitForFunction(() => document.getElementById('replacementsStatusText').textContent === 'Offline (local)', null, { timeout: 60000 });
    assert.deepEqual((await readTab(p.page)).rows.map((r) => r.from), ['bp', 'hr']);
    assert.equal(await isModalOpen(p.page), false, `the fallback is silent (${JSON.stringify(await isModalOpen(p.page) && await readModal(p.page))})`);

    await p.page.click(rowSel(0, 'delete'));
    await pressModalButton(p.page, 'Delete');
    let m = await readModal(p.page, { timeout: 60000 });
    assert.deepEqual([m.icon, m.title, m.message], ['✖', 'Auto-save failed', 'Deletion was applied locally but could not be saved to the database. Please check your connection and click “Save changes”.']);
    let tab = await readTab(p.page);
    assert.deepEqual([tab.status, tab.saveEnabled, tab.rows.map((r) => r.from)], ['Save failed', true, ['hr']]);
    await pressModalButton(p.page, 'OK');
    m = await readModal(p.page);
    assert.equal(m.title, 'Deleted');
    await pressModalButton(p.page, 'Undo');
    m = await readModal(p.page, { timeout: 60000 });
    assert.deepEqual([m.title, m.message], ['Auto-save failed', 'Undo was applied locally but could not be saved to the database. Please check your connection and click “Save changes”.']);
    await pressModalButton(p.page, 'OK');
    tab = await readTab(p.page);
    assert.deepEqual([tab.status, tab.saveEnabled, tab.rows.map((r) => r.from)], ['Save failed', true, ['bp', 'hr']]);

    // a broken cache reads as an empty list
    for (const raw of ['not json', '{"from":"bp"}', '[1,2,3]']) {
      await p.page.evaluate((v) => localStorage.setItem('tarn_word_replacements_v1_k1_k1doc', v), raw);
      await p.page.click('#settingsTabReplacements');
      await p.page.waitForFunction(() => document.getElementById('replacementsStatusText').textContent === 'Offline (local)'
        && document.querySelectorAll('#replacementsList .repl-row').length === 0, null, { timeout: 60000 });
      tab = await readTab(p.page);
      assert.deepEqual([tab.empty, tab.saveEnabled], [true, false], raw);
    }
    assert.deepEqual(p.errors, []);
  } finally {
    await p?.close();
    await offline?.stop();
    await own.stop();
  }
});

test('no page errors along the way', () => {
  assert.deepEqual(ui.errors, []);
});

test('hostile rule texts: shown as text, tried in the preview, stored', async () => {
  await loginAs('doc2@c1.test');
  await openTab();
  const long = `${'ab '.repeat(3333)}ab`;
  // Lone surrogates are made inside the page: the driver would turn them into U+FFFD on the way.
  const texts = [
    ['(a|b)*[x]\\d+$', '$1$&'],
    ['<script>window.__xss=2</script>', '<b>x</b>'],
    ['lone {D800} half', 'half {DFFF} lone'],
    [long, 'LONG'],
  ];
  const unmark = `(v) => v.replace('{D800}', String.fromCharCode(0xd800)).replace('{DFFF}', String.fromCharCode(0xdfff))`;
  for (const [from, to] of texts) {
    await ui.page.click('#addReplacementBtn');
    await ui.page.evaluate(([f, t, u]) => {
      const fix = (0, eval)(u);
      const row = document.querySelector('#replacementsList .repl-row');
      for (const [sel, v] of [['.repl-from', f], ['.repl-to', t]]) {
        const el = row.querySelector(sel);
        el.value = fix(v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }
    }, [from, to, unmark]);
  }
  const output = await ui.page.evaluate(([long, u]) => {
    const fix = (0, eval)(u);
    const el = document.getElementById('replacementsPreviewInput');
    el.value = fix(`x (a|b)*[x]\\d+$ <script>window.__xss=2</script> lone {D800} half ${long}.`);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    const out = document.getElementById('replacementsPreviewOutput').value;
    return { ok: out === fix('x $1$& <b>x</b> half {DFFF} lone LONG.'), out: JSON.stringify(out) };
  }, [long, unmark]);
  assert.ok(output.ok, output.out);
  await ui.page.click('#replacementsSaveBtn');
  const m = await readModal(ui.page);
  await pressModalButton(ui.page, 'OK');
  assert.equal(m.title, 'Saved', m.message);
  const stored = await storedItems('c1_1700000000002');
  assert.equal(stored.find((r) => r.to === 'LONG').from, long);
  assert.equal(stored.find((r) => r.to === '<b>x</b>').from, '<script>window.__xss=2</script>');
  // read back from the store: the rows hold the texts as text
  await openTab();
  const rows = (await readTab()).rows;
  assert.ok(rows.some((r) => r.from === '(a|b)*[x]\\d+$' && r.to === '$1$&'));
  assert.ok(rows.some((r) => /^lone . half$/.test(r.from)), JSON.stringify(rows.map((r) => r.from.slice(0, 20))));
  assert.equal(await ui.page.evaluate(() => window.__xss), undefined);
});
