// Word replacements end to end in the built shell, with the scripted speech backend and the
// Firestore emulator: rules made and tried on the Settings tab, saved, then applied to a recorded
// medical transcript and undone. Screenshots of the tab and the dashboard in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { putDoc, getDoc } from '../support/firestore-emulator.mjs';
import { scenarioTranscribing } from '../scripted_backend/install.mjs';
import { startApp, visible, SCREENSHOTS } from '../support/app-fixture.mjs';

const projectId = `demo-e2e-replacements-${process.pid}`;
const ORIGINAL = 'The patient has sugar disease and high blood pressure.';
const MEDICAL = 'Pt has diabtes and high bp; BP checked, bpm normal.';

let app;
let shell;

const value = (id) => shell.evaluate(`document.getElementById(${JSON.stringify(id)}).value`);
const text = (id) => shell.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);

const scenario = () => scenarioTranscribing(ORIGINAL, MEDICAL);

async function clickSelector(selector) {
  await shell.evaluate(`new Promise((done) => { document.querySelector(${JSON.stringify(selector)}).scrollIntoView({ block: 'center' });
    requestAnimationFrame(() => requestAnimationFrame(() => done(true))); })`);
  const box = await shell.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  await shell.click(box.x, box.y);
}

async function pressEnter() {
  for (const type of ['keyDown', 'keyUp']) {
    await shell.send('Input.dispatchKeyEvent', { type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: type === 'keyDown' ? '\r' : undefined });
  }
}

async function readModal() {
  await shell.waitFor(visible('modalOverlay'), { timeoutMs: 30_000 });
  return shell.evaluate(`({ title: document.getElementById('modalTitle').textContent, message: document.getElementById('modalMsg').textContent })`);
}

const pressModalButton = (label) => shell.evaluate(`[...document.querySelectorAll('#modalBtns button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);

async function setTheme(mode) {
  await clickSelector('#settingsTabTheme');
  await clickSelector(mode === 'light' ? '#themeLightBtn' : '#themeDarkBtn');
  await shell.waitFor(`document.body.dataset.theme === ${JSON.stringify(mode)}`);
}

const scrollTop = () => shell.evaluate(`new Promise((done) => { window.scrollTo(0, 0); requestAnimationFrame(() => requestAnimationFrame(() => done(true))); })`);

before(async () => {
  app = await startApp({ projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', scenario: await scenario() });
  ({ shell } = app);
  await putDoc(app.emulator.host, projectId, 'patients/pat-1', {
    clinicId: app.admin.clinicId, name: 'Jon Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1,
  });
});

after(async () => {
  await app?.close();
});

test('rules made on the tab, tried in the preview and saved to the account', async () => {
  await app.login();
  await shell.waitFor(`document.getElementById('statusText').textContent === 'Ready'`, { timeoutMs: 30_000 });
  await shell.clickElement('settingsBtn');
  await shell.waitFor(visible('settingsScreen'));
  await clickSelector('#settingsTabReplacements');
  await shell.waitFor(`document.getElementById('replacementsStatusText').textContent === 'Synced'`);
  assert.equal(await shell.evaluate(visible('replacementsEmptyText')), true);

  await shell.clickElement('addReplacementBtn');
  await shell.type('diabtes');
  await pressEnter();
  await shell.type('diabetes');
  await pressEnter(); // a second rule, its "Replace…" focused
  await shell.type('bp');
  await pressEnter();
  await shell.type('blood pressure');
  await pressEnter();
  await shell.type('high bp');
  await pressEnter();
  await shell.type('hypertension');
  const rows = await shell.evaluate(`[...document.querySelectorAll('#replacementsList .repl-row')].map((r) => [r.querySelector('.repl-from').value, r.querySelector('.repl-to').value])`);
  assert.deepEqual(rows, [['high bp', 'hypertension'], ['bp', 'blood pressure'], ['diabtes', 'diabetes']]);

  await clickSelector('#replacementsPreviewInput');
  await shell.type('Pt has diabtes and high bp, bp 150/95, bpm 80');
  assert.equal(await value('replacementsPreviewOutput'), 'Pt has diabetes and hypertension, blood pressure 150/95, bpm 80');

  // a duplicate shows its mark in both themes
  await clickSelector('#addReplacementBtn');
  await shell.type('BP');
  await shell.waitFor(`document.getElementById('replacementsSaveBtn').disabled`);
  await scrollTop();
  await shell.screenshot(join(SCREENSHOTS, 'replacements-tab-dark.png'));
  await setTheme('light');
  await clickSelector('#settingsTabReplacements');
  await shell.waitFor(`document.getElementById('replacementsStatusText').textContent === 'Synced'`);
  // opening the tab again dropped the unsaved rules; add them once more, without the duplicate
  assert.equal(await shell.evaluate(`document.querySelectorAll('#replacementsList .repl-row').length`), 0);
  for (const [from, to] of [['diabtes', 'diabetes'], ['bp', 'blood pressure'], ['high bp', 'hypertension'], ['BP', '']]) {
    await clickSelector('#addReplacementBtn');
    await shell.type(from);
    await pressEnter();
    await shell.type(to);
  }
  await scrollTop();
  await shell.screenshot(join(SCREENSHOTS, 'replacements-tab-duplicate-light.png'));
  await clickSelector('#replacementsList .repl-row:nth-child(1) .repl-delete');
  assert.equal((await readModal()).title, 'Delete replacement');
  await pressModalButton('Delete');
  assert.deepEqual(await readModal(), { title: 'Deleted', message: 'Replacement deleted.' });
  await pressModalButton('OK');
  await shell.waitFor(`document.getElementById('replacementsStatusText').textContent === 'Synced'`);
  const stored = await getDoc(app.emulator.host, projectId, `word_replacements/${app.admin.clinicId}_${app.admin.adminUserId}`);
  assert.deepEqual(stored.items.map((r) => [r.from, r.to]), [['high bp', 'hypertension'], ['bp', 'blood pressure'], ['diabtes', 'diabetes']]);
  await scrollTop();
  await shell.screenshot(join(SCREENSHOTS, 'replacements-tab-light.png'));
});

test('record, Apply, Undo on the medical transcript', async () => {
  await clickSelector('#backToDashboardBtn');
  await shell.waitFor(visible('dashboardScreen'));
  assert.equal(await shell.evaluate(visible('applyReplacementsBtn')), false, 'nothing to apply to yet');
  await shell.clickElement('patientPickerBtn');
  await shell.waitFor(`!!document.querySelector('#patientPickerList .picker-item[data-id="pat-1"]')`);
  await clickSelector('#patientPickerList .picker-item[data-id="pat-1"]');
  await shell.waitFor(`document.getElementById('patientName').value === 'Jon Doe'`);
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('recordBtn').classList.contains('recording')`);
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.getElementById('medicalText').value !== ''`, { timeoutMs: 30_000 });
  await shell.waitFor(visible('applyReplacementsBtn'));
  const recorded = await value('medicalText');
  assert.ok(recorded.endsWith(`\n${MEDICAL}\n\n`), recorded);

  await clickSelector('#applyReplacementsBtn');
  await shell.waitFor(visible('undoReplacementsBtn'));
  const applied = await value('medicalText');
  assert.equal(applied, recorded.replace(MEDICAL, 'Pt has diabetes and hypertension; blood pressure checked, bpm normal.'));
  assert.equal(await text('statusText'), 'Applied word replacements');
  assert.equal(await value('originalText'), recorded.replace(MEDICAL, ORIGINAL), 'the original pane is untouched');
  await scrollTop();
  await shell.screenshot(join(SCREENSHOTS, 'dashboard-replacements-applied-light.png'));
  await clickSelector('#settingsBtn');
  await shell.waitFor(visible('settingsScreen'));
  await setTheme('dark');
  await clickSelector('#backToDashboardBtn');
  await shell.waitFor(visible('dashboardScreen'));
  await scrollTop();
  await shell.screenshot(join(SCREENSHOTS, 'dashboard-replacements-applied-dark.png'));

  await clickSelector('#undoReplacementsBtn');
  await shell.waitFor(`!${visible('undoReplacementsBtn')}`);
  assert.equal(await value('medicalText'), recorded);
  assert.equal(await text('statusText'), 'Reverted word replacements');
  assert.equal(await shell.evaluate(visible('applyReplacementsBtn')), true);
});
