// The built shell against the Firestore emulator: the clinic admin adds a report format from a
// Word (.docx) file chosen through the real file chooser, edits it, switches it off and on, and
// the tab and the editor are captured in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, visible, SCREENSHOTS } from '../support/app-fixture.mjs';
import { getDoc } from '../support/firestore-emulator.mjs';
import { makeDocx, para } from '../support/docx-fixtures.mjs';

const projectId = `demo-e2e-report-formats-${process.pid}`;
let app;
let shell;
let clinicId;
let files;

const modalOpen = `!document.getElementById('modalOverlay').classList.contains('hidden')`;
const modalTitle = `document.getElementById('modalTitle').textContent`;

async function pressModal(label) {
  await shell.waitFor(modalOpen);
  const box = await shell.evaluate(`(() => {
    const b = [...document.querySelectorAll('#modalBtns button')].find((x) => x.textContent === ${JSON.stringify(label)});
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  await shell.click(box.x, box.y);
  await shell.waitFor(`!(${modalOpen})`);
}

async function clickCardButton(title, label) {
  const box = await shell.evaluate(`(() => {
    const card = [...document.querySelectorAll('.rf-card')].find((c) => c.querySelector('.rf-card-title').textContent === ${JSON.stringify(title)});
    const b = [...card.querySelectorAll('button')].find((x) => x.textContent === ${JSON.stringify(label)});
    b.scrollIntoView({ block: 'center' });
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  await shell.click(box.x, box.y);
}

// Opens the real file chooser with a click on the file field and answers it with a path, the way
// a person picks a file: the DevTools Protocol intercepts the chooser and fills it.
async function chooseFile(path) {
  await shell.send('Page.setInterceptFileChooserDialog', { enabled: true });
  const opened = new Promise((resolve) => {
    const handler = (msg) => {
      if (msg.method !== 'Page.fileChooserOpened') return;
      shell.eventHandlers.delete(handler);
      resolve(msg.params);
    };
    shell.eventHandlers.add(handler);
  });
  await shell.evaluate(`document.getElementById('rfFileInput').scrollIntoView({ block: 'center' }), true`);
  await shell.clickElement('rfFileInput');
  const chooser = await opened;
  assert.equal(chooser.mode, 'selectSingle');
  await shell.send('DOM.setFileInputFiles', { files: [path], backendNodeId: chooser.backendNodeId });
  await shell.send('Page.setInterceptFileChooserDialog', { enabled: false });
}

before(async () => {
  app = await startApp({ projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone' });
  shell = app.shell;
  clinicId = app.admin.clinicId;
  files = mkdtempSync(join(tmpdir(), 'orvane-rf-'));
  await app.login();
});

after(async () => {
  await app?.close();
  if (files) rmSync(files, { recursive: true, force: true });
});

test('an admin adds a format from a .docx through the file chooser and sees its card', async () => {
  assert.ok(clinicId, 'the provisioned admin has a clinic');
  const docxPath = join(files, 'Progress note.docx');
  writeFileSync(docxPath, await makeDocx(para('PROGRESS NOTE') + para('Subjective: ', '{{history}}') + '<w:p/>' + para('Plan: ', '&amp; follow-up')));

  await shell.clickElement('settingsBtn');
  await shell.waitFor(visible('settingsScreen'));
  await shell.clickElement('settingsTabReportFormats');
  await shell.waitFor(`document.getElementById('rfStatusText').textContent.startsWith('Loaded')`, { timeoutMs: 30_000 });
  await shell.clickElement('rfAddBtn');
  await shell.waitFor(visible('rfEditOverlay'));
  await shell.clickElement('rfLabelInput');
  await shell.type('Progress Note');
  assert.equal(await shell.evaluate(`document.getElementById('rfKeyInput').value`), 'progress_note');
  await shell.clickElement('rfDescriptionInput');
  await shell.type('Daily ward note');

  await chooseFile(docxPath);
  await shell.waitFor(`document.getElementById('rfFileNote').textContent.startsWith('Selected: Progress note.docx')`, { timeoutMs: 15_000 });
  assert.equal(await shell.evaluate(`document.getElementById('rfPreview').value`), 'PROGRESS NOTE\nSubjective: {{history}}\nPlan: &amp; follow-up');
  await shell.screenshot(join(SCREENSHOTS, 'report-format-editor-dark.png'));

  await shell.clickElement('rfSaveBtn');
  await shell.waitFor(`${modalOpen} && ${modalTitle} === 'Saved'`, { timeoutMs: 30_000 });
  await pressModal('OK');
  assert.equal(await shell.evaluate(visible('rfEditOverlay')), false);
  const card = await shell.evaluate(`(() => { const c = document.querySelector('.rf-card'); return c && c.innerText; })()`);
  assert.match(card, /Progress Note/);
  assert.match(card, /📄 Progress note\.docx · \d+ KB/);
  assert.match(card, /key: progress_note/);
  const doc = await getDoc(app.emulator.host, projectId, `report_prompts/${clinicId}_progress_note`);
  assert.deepEqual([doc.label, doc.formatTemplateText, doc.formatFileName, doc.version, doc.enabled],
    ['Progress Note', 'PROGRESS NOTE\nSubjective: {{history}}\nPlan: &amp; follow-up', 'Progress note.docx', 1, true]);
  await shell.screenshot(join(SCREENSHOTS, 'report-formats-dark.png'));
});

test('the admin edits the format, switches it off and on, and the light theme applies', async () => {
  await clickCardButton('Progress Note', 'Edit');
  await shell.waitFor(visible('rfEditOverlay'));
  assert.equal(await shell.evaluate(`document.getElementById('rfKeyInput').readOnly`), true);
  await shell.clickElement('rfExtraInput');
  await shell.type('Keep it under one page.');
  await shell.clickElement('rfSaveBtn');
  await shell.waitFor(`${modalOpen} && ${modalTitle} === 'Saved'`, { timeoutMs: 30_000 });
  await pressModal('OK');
  let doc = await getDoc(app.emulator.host, projectId, `report_prompts/${clinicId}_progress_note`);
  assert.deepEqual([doc.extraInstructions, doc.version], ['Keep it under one page.', 2]);

  await clickCardButton('Progress Note', 'Disable');
  await pressModal('Disable');
  await shell.waitFor(`document.querySelector('.rf-card .pill').textContent === 'Disabled'`, { timeoutMs: 30_000 });
  doc = await getDoc(app.emulator.host, projectId, `report_prompts/${clinicId}_progress_note`);
  assert.equal(doc.enabled, false);
  await clickCardButton('Progress Note', 'Enable');
  await pressModal('Enable');
  await shell.waitFor(`document.querySelector('.rf-card .pill').textContent === 'Enabled'`, { timeoutMs: 30_000 });

  await shell.clickElement('settingsTabTheme');
  await shell.clickElement('themeLightBtn');
  await shell.clickElement('settingsTabReportFormats');
  await shell.waitFor(`document.getElementById('rfStatusText').textContent.startsWith('Loaded')`, { timeoutMs: 30_000 });
  await shell.screenshot(join(SCREENSHOTS, 'report-formats-light.png'));
  await clickCardButton('Progress Note', 'Edit');
  await shell.waitFor(visible('rfEditOverlay'));
  await shell.screenshot(join(SCREENSHOTS, 'report-format-editor-light.png'));
  await shell.clickElement('rfCancelBtn');
  assert.equal(await shell.evaluate(visible('rfEditOverlay')), false);
});
