// The Report Formats tab in Chromium, signed in the secured mode (the store's rules enforced): the
// list, search, the editor with real uploads (.docx archives, HTML, text, refused kinds), saving
// and the switch.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readModal, pressModalButton, dismissModal, isModalOpen, isShown, textOf } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { getDoc } from '../support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';
import { makeDocx, makeDocxBomb, makeXlsx, para } from '../support/docx-fixtures.mjs';

const PROJECT = 'demo-report-formats';
const PW = 'pw-1234';
const DOCX = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
let secured;
let ui;

const fmt = (clinicId, key, label, extra = {}) => ({
  clinicId, key, label, description: '', extraInstructions: '', formatTemplateText: `${label} template`,
  formatFileName: `${key}.txt`, formatMimeType: 'text/plain', formatSizeBytes: 2048, enabled: true, version: 1, ...extra,
});

const userEntry = async (id, email, clinicId, role, extra = {}) => [`users/${id}`, {
  email, passwordHash: await fastHash(PW), clinicId, role, name: id, ...extra,
}];

async function seed() {
  await secured.seed([
    ['clinics/c1', { name: 'Clinic c1' }],
    ['clinics/c2', { name: 'Clinic c2' }],
    await userEntry('admin1', 'admin@c1.test', 'c1', 'Clinic Admin'),
    await userEntry('doc1', 'doc@c1.test', 'c1', 'Doctor'),
    // deactivated by a test while signed in, so that the store refuses the formats
    await userEntry('admin2', 'admin@c2.test', 'c2', 'Clinic Admin'),

    ['report_prompts/c1_soap_note', fmt('c1', 'soap_note', 'SOAP Note', {
      description: 'Standard SOAP', formatFileName: 'soap.docx', formatMimeType: DOCX, version: 2,
    })],
    ['report_prompts/c1_psych_intake', fmt('c1', 'psych_intake', 'Psych Intake', { enabled: false })],
    // an older tool's document: no key field, template and instructions under older names
    ['report_prompts/c1_legacy', {
      clinicId: 'c1', label: 'Legacy Letter', userPromptTemplate: 'Dear colleague,', extraPrompt: 'Keep it short',
    }],
    // its document id does not follow <clinicId>_<key>, so the switch addresses a missing document
    ['report_prompts/c1_x_orphan', fmt('c1', 'gone', 'Orphan')],
    ['report_prompts/c1_markup', fmt('c1', 'markup', '<img src=x onerror="window.__pwned=1">Evil', {
      description: '<script>window.__pwned=2</script>desc', extraInstructions: '<b>bold</b> & more', formatTemplateText: '',
    })],
    ['report_prompts/c1_nolabel', { clinicId: 'c1', key: 'nolabel', formatTemplateText: 'x' }],
    ['report_prompts/c9_other', fmt('c9', 'other', 'Other clinic')],
    ['report_prompts/_default_soap', fmt('_default', 'soap', 'Default SOAP')],
    ['report_prompts/c2_only', fmt('c2', 'only', 'Only')],
    // c3: one format of its own, an active patient, for the Save dialog
    ['clinics/c3', { name: 'Clinic c3' }],
    await userEntry('admin3', 'admin@c3.test', 'c3', 'Clinic Admin'),
    ['patients/p3', { clinicId: 'c3', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 }],
    ['report_prompts/c3_clinic_note', fmt('c3', 'clinic_note', 'Clinic Note')],
  ]);
}

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  await seed();
  ui = await secured.openPage({ hooks: true });
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const page = () => ui.page;
const stored = (id) => getDoc(secured.host, PROJECT, `report_prompts/${id}`);

async function loginAs(email) {
  await page().evaluate(() => localStorage.clear());
  await reboot(page(), ui.baseUrl);
  const r = await submitLogin(page(), email, PW);
  assert.equal(r.signedIn, true, `${email} signs in (${JSON.stringify(r.modal)})`);
}

async function waitLoaded() {
  await page().waitForFunction(() => /^(Loaded|Load failed|No clinic)/.test(document.getElementById('rfStatusText').textContent), null, { timeout: 30000 });
}

async function openTab() {
  await page().click('#settingsBtn');
  await page().click('#settingsTabReportFormats');
  await waitLoaded();
}

function readCards() {
  return page().evaluate(() => [...document.querySelectorAll('#rfList .rf-card')].map((c) => ({
    title: c.querySelector('.rf-card-title').textContent,
    badge: c.querySelector('.pill').textContent,
    desc: c.querySelector('.rf-card-desc')?.textContent ?? null,
    file: c.querySelector('.rf-card-file').textContent,
    lines: [...c.querySelectorAll('.rf-card-meta')].map((m) => m.textContent),
    buttons: [...c.querySelectorAll('button')].map((b) => b.textContent),
    dimmed: Number(getComputedStyle(c).opacity) < 1,
  })));
}

const cardButton = (title, label) => page().locator('.rf-card', { has: page().locator('.rf-card-title', { hasText: title }) })
  .locator('button', { hasText: label });

function readEditor() {
  return page().evaluate(() => ({
    open: !document.getElementById('rfEditOverlay').classList.contains('hidden'),
    title: document.getElementById('rfEditTitle').textContent,
    name: document.getElementById('rfLabelInput').value,
    key: document.getElementById('rfKeyInput').value,
    keyReadOnly: document.getElementById('rfKeyInput').readOnly,
    description: document.getElementById('rfDescriptionInput').value,
    extra: document.getElementById('rfExtraInput').value,
    enabled: document.getElementById('rfEnabledInput').checked,
    note: document.getElementById('rfFileNote').textContent,
    preview: document.getElementById('rfPreview').value,
    files: document.getElementById('rfFileInput').files.length,
    saveDisabled: document.getElementById('rfSaveBtn').disabled,
  }));
}

// Chooses a file in the editor; resolves once it is read (note "Selected: …") or refused (dialog).
async function upload(name, mimeType, buffer) {
  await page().setInputFiles('#rfFileInput', { name, mimeType, buffer: Buffer.from(buffer) });
  await page().waitForFunction((n) => !document.getElementById('modalOverlay').classList.contains('hidden')
    || document.getElementById('rfFileNote').textContent.startsWith(`Selected: ${n} (`), name, { timeout: 20000 });
  if (await isModalOpen(page())) return dismissModal(page());
  return null;
}

// Each test starts from the list: no dialog, no editor left over from a failed one.
beforeEach(async () => {
  if (!ui) return;
  while (await isModalOpen(page())) await pressModalButton(page());
  if ((await readEditor()).open) await page().click('#rfCancelBtn');
});

async function saveAndRead() {
  await page().click('#rfSaveBtn');
  return dismissModal(page());
}

test('a non-admin has no Report Formats tab and is sent back to Team', async () => {
  await loginAs('doc@c1.test');
  await page().click('#settingsBtn');
  assert.equal(await isShown(page(), 'settingsTabReportFormats'), false);
  page().evaluate(() => window.__pageHooks.settingsScreen.setSettingsTab('reportFormats'));
  const m = await dismissModal(page());
  assert.deepEqual([m.title, m.message], ['Not allowed', 'Only Clinic Admins can manage report formats.']);
  await page().waitForFunction(() => document.getElementById('settingsTabTeam').getAttribute('aria-selected') === 'true');
  assert.equal(await textOf(page(), 'rfList'), '');
});

test('the list: the clinic\'s own formats by label, badges, lines, search, stored text shown as text', async () => {
  await loginAs('admin@c1.test');
  await openTab();
  assert.equal(await textOf(page(), 'rfStatusText'), 'Loaded 5 format(s)');
  const cards = await readCards();
  assert.deepEqual(cards.map((c) => c.title),
    ['<img src=x onerror="window.__pwned=1">Evil', 'Legacy Letter', 'Orphan', 'Psych Intake', 'SOAP Note']);
  const [evil, legacy, , psych, soap] = cards;
  assert.deepEqual(soap, {
    title: 'SOAP Note', badge: 'Enabled', desc: 'Standard SOAP', file: '📄 soap.docx · 2 KB',
    lines: ['key: soap_note'], buttons: ['Edit', 'Disable'], dimmed: false,
  });
  assert.deepEqual([psych.badge, psych.buttons[1], psych.dimmed], ['Disabled', 'Enable', true]);
  assert.deepEqual([legacy.file, legacy.lines], ['📄 legacy.txt · 0 KB', ['key: legacy', 'extra instructions: Keep it short']]);
  assert.equal(evil.file, '⚠ No template file — upload required');
  assert.deepEqual(evil.lines, ['key: markup', 'extra instructions: <b>bold</b> & more']);
  assert.equal(evil.desc, '<script>window.__pwned=2</script>desc');
  assert.equal(await page().evaluate(() => [document.querySelectorAll('#rfList img, #rfList script, #rfList b').length, window.__pwned ?? null]).then(JSON.stringify), '[0,null]');

  const titlesFor = async (term) => {
    await page().fill('#rfSearchInput', term);
    return (await readCards()).map((c) => c.title);
  };
  const searches = [
    ['soap', ['SOAP Note']], ['PSYCH_', ['Psych Intake']], ['standard', ['SOAP Note']], ['short', ['Legacy Letter']], ['  ', cards.map((c) => c.title)],
  ];
  for (const [term, want] of searches) assert.deepEqual(await titlesFor(term), want, term);
  await page().fill('#rfSearchInput', 'nothing like this');
  assert.equal(await textOf(page(), 'rfList'), 'No report formats yet. Click “Add format” to create one.');
  await page().fill('#rfSearchInput', '');
});

test('a new format: live key, every check in order, a .docx upload, the stored document', async () => {
  await page().click('#rfAddBtn');
  let ed = await readEditor();
  assert.deepEqual([ed.open, ed.title, ed.name, ed.key, ed.keyReadOnly, ed.enabled, ed.preview, ed.note],
    [true, 'Add report format', '', '', true, true, '', 'Upload .txt, .docx (Word), or .html. Word .doc / .docx files are read automatically.']);
  const placeholders = await page().evaluate(() => ['rfLabelInput', 'rfKeyInput', 'rfDescriptionInput', 'rfExtraInput', 'rfPreview']
    .map((id) => document.getElementById(id).placeholder));
  assert.deepEqual(placeholders, ['e.g. Athena Progress Note', 'auto-generated from name', 'Short note for staff',
    'Add any custom instructions for ChatGPT about how to structure, format, or fill this report...', 'Upload a file to preview its text here…']);

  let m = await saveAndRead();
  assert.deepEqual([m.title, m.message], ['Required', 'Report name is required.']);
  const keys = [
    ['Follow-up Note (Psych)', 'follow_up_note_psych'],
    ['A'.repeat(60), 'a'.repeat(48)],
  ];
  for (const [name, key] of keys) {
    await page().fill('#rfLabelInput', name);
    assert.equal((await readEditor()).key, key, name);
  }
  for (const name of ['!!! ???', 'Заметка']) {
    await page().fill('#rfLabelInput', name);
    assert.match((await readEditor()).key, /^report_\d{13}$/, name);
  }
  await page().fill('#rfLabelInput', 'Follow-up Note (Psych)');
  m = await saveAndRead();
  assert.deepEqual([m.title, m.message], ['Template required', 'Upload a report template file before saving.']);

  const docx = await makeDocx(`${para('Follow-up ', 'note')}<w:p/><w:p><w:r><w:t>Plan: &amp;lt;review&gt;</w:t></w:r></w:p>`);
  assert.equal(await upload('follow-up.docx', DOCX, docx), null);
  ed = await readEditor();
  assert.equal(ed.preview, 'Follow-up note\nPlan: &lt;review>');
  assert.equal(ed.note, `Selected: follow-up.docx (${Math.round(docx.length / 1024)} KB)`);
  await page().fill('#rfDescriptionInput', '  For psych follow-ups ');
  await page().fill('#rfExtraInput', ' Use headings ');
  m = await saveAndRead();
  assert.deepEqual([m.title, m.message], ['Saved', 'Report format "Follow-up Note (Psych)" was saved.']);
  assert.equal((await readEditor()).open, false);
  const doc = await stored('c1_follow_up_note_psych');
  assert.ok(doc.updatedAtMs > 0);
  delete doc.updatedAtMs;
  assert.deepEqual(doc, {
    clinicId: 'c1', key: 'follow_up_note_psych', label: 'Follow-up Note (Psych)', description: 'For psych follow-ups',
    extraInstructions: 'Use headings', formatTemplateText: 'Follow-up note\nPlan: &lt;review>', formatFileName: 'follow-up.docx',
    formatMimeType: DOCX, formatSizeBytes: docx.length, enabled: true, version: 1, updatedByUserId: 'admin1',
  });
  assert.equal(await textOf(page(), 'rfStatusText'), 'Loaded 6 format(s)');
  assert.ok((await readCards()).some((c) => c.title === 'Follow-up Note (Psych)' && c.file.startsWith('📄 follow-up.docx')));
});

test('renaming keeps key and document and raises the version; the stored template is carried over', async () => {
  await cardButton('SOAP Note', 'Edit').click();
  let ed = await readEditor();
  assert.deepEqual([ed.title, ed.name, ed.key, ed.keyReadOnly, ed.description, ed.preview, ed.note],
    ['Edit report format', 'SOAP Note', 'soap_note', true, 'Standard SOAP', 'SOAP Note template', 'Current file: soap.docx. Choose a new file below to replace it.']);
  await page().fill('#rfLabelInput', 'SOAP Note (revised)');
  ed = await readEditor();
  assert.equal(ed.key, 'soap_note');
  const m = await saveAndRead();
  assert.equal(m.message, 'Report format "SOAP Note (revised)" was saved.');
  const doc = await stored('c1_soap_note');
  assert.deepEqual([doc.key, doc.label, doc.version, doc.formatTemplateText, doc.formatFileName],
    ['soap_note', 'SOAP Note (revised)', 3, 'SOAP Note template', 'soap.docx']);
  assert.equal(await stored('c1_soap_note_revised'), null);

  // a legacy document: its older template and instructions are written under today's names
  await cardButton('Legacy Letter', 'Edit').click();
  ed = await readEditor();
  assert.deepEqual([ed.key, ed.extra, ed.preview], ['legacy', 'Keep it short', 'Dear colleague,']);
  await saveAndRead();
  const legacy = await stored('c1_legacy');
  assert.deepEqual([legacy.key, legacy.formatTemplateText, legacy.extraInstructions, legacy.formatFileName, legacy.version, legacy.userPromptTemplate],
    ['legacy', 'Dear colleague,', 'Keep it short', 'legacy.txt', 2, 'Dear colleague,']);
});

test('a new format whose key belongs to a disabled one is refused', async () => {
  await page().click('#rfAddBtn');
  await page().fill('#rfLabelInput', 'Psych  Intake!');
  await upload('t.txt', 'text/plain', 'Template');
  const m = await saveAndRead();
  assert.deepEqual([m.title, m.message], ['Duplicate key', 'A report format with key "psych_intake" already exists. Change the report name.']);
  assert.equal((await stored('c1_psych_intake')).formatTemplateText, 'Psych Intake template');
  assert.equal((await readEditor()).open, true);
  await page().click('#rfCancelBtn');
  assert.equal((await readEditor()).open, false);
});

const addOff = () => page().evaluate(() => document.getElementById('rfAddBtn').disabled);

test('"+ Add format" waits for the loaded list: off while the list loads', async () => {
  assert.equal(await addOff(), false, 'on once the list is loaded');
  // The store's answers are held back while the list reloads.
  let release;
  const held = new Promise((r) => { release = r; });
  const storeAddress = `http://${secured.host}/**`;
  await page().route(storeAddress, async (route) => { await held; await route.continue().catch(() => {}); });
  try {
    await page().click('#rfRefreshBtn');
    assert.equal(await textOf(page(), 'rfStatusText'), 'Loading…');
    assert.equal(await addOff(), true);
    await page().evaluate(() => document.getElementById('rfAddBtn').click());
    assert.equal((await readEditor()).open, false, 'no editor for a new format on a list not loaded');
  } finally {
    release();
    await page().unroute(storeAddress);
  }
  await waitLoaded();
  assert.match(await textOf(page(), 'rfStatusText'), /^Loaded \d+ format\(s\)$/);
  assert.equal(await addOff(), false);
});

test('a key another admin stored after the list was loaded is refused, and that format stays as it was', async () => {
  const theirs = fmt('c1', 'cardiology', 'Cardiology', { formatTemplateText: 'Their template', updatedByUserId: 'other-admin' });
  await secured.put('report_prompts/c1_cardiology', theirs);
  assert.equal((await readCards()).some((c) => c.title === 'Cardiology'), false, 'not in the list loaded before');
  await page().click('#rfAddBtn');
  await page().fill('#rfLabelInput', 'Cardiology');
  await upload('mine.txt', 'text/plain', 'My template');
  const m = await saveAndRead();
  assert.deepEqual([m.title, m.message], ['Duplicate key', 'A report format with key "cardiology" already exists. Change the report name.']);
  assert.deepEqual(await stored('c1_cardiology'), theirs);
  assert.equal((await readEditor()).open, true);
  await page().click('#rfCancelBtn');
});

test('uploads: what is read and what is refused, with the editor emptied after a refusal', async () => {
  await page().click('#rfAddBtn');
  const docx = await makeDocx(para('Word ', 'body'));
  const binaryDoc = Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0, 1, 2, 3]);
  const refused = [
    ['old.doc', 'application/msword', binaryDoc, 'This is an older Word .doc file (binary). Open it in Word and use Save As → Word Document (.docx) or Plain Text (.txt), then upload again.'],
    ['scan.pdf', 'application/pdf', Buffer.from('%PDF-1.7\n'), 'PDF is not supported. Save your template as .docx or .txt in Word.'],
    ['sheet.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', await makeXlsx(), 'Invalid Word document (missing document body).'],
    ['fake.docx', DOCX, Buffer.from('not a zip at all'), 'Could not open this Word file. Save it as .docx in Word and upload again.'],
    ['big.txt', 'text/plain', Buffer.alloc(900001, 0x61), 'File is too large (max 879 KB).'],
    // 300 MB of document body packed under the size limit
    ['bomb.docx', DOCX, await makeDocxBomb(300), 'This Word file unpacks to more than 64 MB of document text and cannot be read. Save a shorter template as .docx or .txt and upload again.'],
    ['controls.txt', 'text/plain', Buffer.from(`x${'\u0001'.repeat(9)}y`), 'This file looks like a binary Word document. Save as .docx or .txt in Word and upload again.'],
    ['blank.txt', 'text/plain', Buffer.from('     '), 'The file appears empty or could not be read as text.'],
  ];
  for (const [name, mime, bytes, message] of refused) {
    // a good file first, so the refusal visibly drops it
    await upload('good.txt', 'text/plain', 'Good template');
    const m = await upload(name, mime, bytes);
    assert.deepEqual([m?.title, m?.message], ['Upload failed', message], name);
    const ed = await readEditor();
    assert.deepEqual([ed.preview, ed.files], ['', 0], name);
  }
  // after a refusal Save has no template to fall back on
  await page().fill('#rfLabelInput', 'After refusal');
  let m = await saveAndRead();
  assert.equal(m.title, 'Template required');

  const accepted = [
    ['soap.doc', 'application/msword', docx, 'Word body'],
    ['exact.txt', 'text/plain', Buffer.alloc(900000, 0x62), 'b'.repeat(12000) + '\n\n… (preview truncated)'],
    ['page.html', 'text/html', '<style>p{}</style><p>Hi&nbsp;<b onclick="window.__pwned=3">there</b></p><script>window.__pwned=4</script><a href="javascript:alert(1)">x</a>', 'Hi there\nx'],
  ];
  for (const [name, mime, bytes, preview] of accepted) {
    assert.equal(await upload(name, mime, bytes), null, name);
    assert.equal((await readEditor()).preview, preview, name);
  }
  assert.equal(await page().evaluate(() => window.__pwned ?? null), null);

  // a 20,000-character template: 12,000 in the preview, stored whole
  const long = Array.from({ length: 2000 }, (_, i) => `line ${String(i).padStart(4, '0')}`).join('\n');
  assert.equal(long.length, 19999);
  await upload('long.md', '', long);
  const ed = await readEditor();
  assert.equal(ed.preview, `${long.slice(0, 12000)}\n\n… (preview truncated)`);
  assert.equal(ed.note, `Selected: long.md (${Math.round(long.length / 1024)} KB)`);
  await page().fill('#rfLabelInput', 'Long Template');
  m = await saveAndRead();
  assert.equal(m.title, 'Saved');
  const doc = await stored('c1_long_template');
  assert.equal(doc.formatTemplateText, long);
  // the type the file chooser reported for a .md file
  assert.equal(doc.formatMimeType, 'text/markdown');
});

test('a template with more text than a stored format holds is refused at upload, nothing lost', async () => {
  await page().click('#rfAddBtn');
  await page().fill('#rfLabelInput', 'Huge Template');
  await page().fill('#rfExtraInput', 'keep me');
  const paragraphs = Array.from({ length: 3000 }, (_, i) => para(`Paragraph ${i} `, 'x'.repeat(400)));
  const docx = await makeDocx(paragraphs.join(''), { level: 9 });
  assert.ok(docx.length < 900000);
  const m = await upload('huge.docx', DOCX, docx);
  assert.deepEqual([m?.title, m?.message], ['Upload failed',
    'This template holds 1218 KB of text; a report format can hold at most 878 KB. Shorten the template and upload again.']);
  const ed = await readEditor();
  assert.deepEqual([ed.open, ed.name, ed.extra, ed.preview, ed.files], [true, 'Huge Template', 'keep me', '', 0]);
  assert.equal((await saveAndRead()).title, 'Template required');
  assert.equal(await stored('c1_huge_template'), null);
  // the backdrop closes the dialog; opening again starts empty
  await page().mouse.click(5, 5);
  assert.equal((await readEditor()).open, false);
  await page().click('#rfAddBtn');
  const again = await readEditor();
  assert.deepEqual([again.name, again.extra, again.preview, again.files], ['', '', '', 0]);
  await page().click('#rfCancelBtn');
});

test('enable and disable: both confirmations and cancel', async () => {
  await cardButton('Psych Intake', 'Enable').click();
  let m = await readModal(page());
  assert.deepEqual([m.icon, m.title, m.message, m.buttons.map((b) => b.label)],
    ['ℹ', 'Enable format', '"Psych Intake" will appear on the Save dialog again.', ['Cancel', 'Enable']]);
  await pressModalButton(page(), 'Cancel');
  assert.equal((await stored('c1_psych_intake')).enabled, false);

  await cardButton('Psych Intake', 'Enable').click();
  await pressModalButton(page(), 'Enable');
  await page().waitForFunction(() => [...document.querySelectorAll('.rf-card')].some((c) => c.textContent.includes('Psych Intake') && c.querySelector('.pill').textContent === 'Enabled'));
  const doc = await stored('c1_psych_intake');
  assert.deepEqual([doc.enabled, doc.updatedByUserId, doc.version], [true, 'admin1', 1]);

  await cardButton('Psych Intake', 'Disable').click();
  m = await readModal(page());
  assert.deepEqual([m.icon, m.title, m.message, m.buttons.map((b) => b.label)],
    ['⚠', 'Disable format', '"Psych Intake" will be hidden from the Save dialog.', ['Cancel', 'Disable']]);
  await pressModalButton(page(), 'Disable');
  await page().waitForFunction(() => [...document.querySelectorAll('.rf-card')].some((c) => c.textContent.includes('Psych Intake') && c.querySelector('.pill').textContent === 'Disabled'));
  assert.equal((await stored('c1_psych_intake')).enabled, false);
});

test('the switch of a format whose document is missing: "Update failed", "not found"', async () => {
  await cardButton('Orphan', 'Disable').click();
  await pressModalButton(page(), 'Disable');
  const m = await dismissModal(page());
  assert.equal(m.title, 'Update failed');
  assert.equal(await stored('c1_gone'), null);
  assert.equal((await stored('c1_x_orphan')).enabled, true);
  assert.match(m.message, /no entity to update|not found/i);
});

test('logout with the editor open leaves nothing for the next user; a failed load is reported', async () => {
  await page().click('#rfAddBtn');
  await page().fill('#rfLabelInput', 'Private draft');
  await upload('draft.txt', 'text/plain', 'secret template');
  await page().evaluate(() => window.__pageHooks.settingsScreen && document.getElementById('logoutBtn')?.click());
  await pressModalButton(page(), 'Logout');
  await page().waitForFunction(() => document.getElementById('userBar').classList.contains('hidden'));
  const after = await page().evaluate(() => ({
    open: !document.getElementById('rfEditOverlay').classList.contains('hidden'),
    name: document.getElementById('rfLabelInput').value,
    preview: document.getElementById('rfPreview').value,
    list: document.getElementById('rfList').textContent,
    status: document.getElementById('rfStatusText').textContent,
  }));
  assert.deepEqual(after, { open: false, name: '', preview: '', list: 'No report formats yet. Click “Add format” to create one.', status: 'Not loaded' });

  const r = await submitLogin(page(), 'admin@c2.test', PW);
  assert.equal(r.signedIn, true);
  // Deactivated elsewhere while signed in: the rules refuse the next load.
  await secured.seed([await userEntry('admin2', 'admin@c2.test', 'c2', 'Clinic Admin', { status: 'inactive' })]);
  // Settings opens on the tab used last, Report Formats
  await page().click('#settingsBtn');
  const m = await dismissModal(page());
  assert.equal(await page().getAttribute('#settingsTabReportFormats', 'aria-selected'), 'true');
  assert.equal(m.title, 'Report formats');
  // the store's own message
  assert.ok(m.message && m.message !== 'Failed to load report formats', m.message);
  assert.equal(await textOf(page(), 'rfStatusText'), 'Load failed');
  assert.equal((await readCards()).length, 0);
  assert.equal(await addOff(), true, 'no new format beside a list that did not load');
});

test('disabling all of a clinic\'s formats brings the shared set back in the Save dialog', async () => {
  await page().evaluate(() => localStorage.clear());
  await page().evaluate(() => localStorage.setItem('tarn_active_patient_clinic_v1_c3', 'p3'));
  await reboot(page(), ui.baseUrl);
  assert.equal((await submitLogin(page(), 'admin@c3.test', PW)).signedIn, true);
  const saveDialogChoices = async () => {
    await page().click('#backToDashboardBtn').catch(() => {});
    await page().fill('#medicalText', 'Patient well.');
    await page().click('#saveBtn');
    const m = await readModal(page());
    await pressModalButton(page(), 'Cancel');
    return [m.title, m.buttons.map((b) => b.label)];
  };
  const switchFormat = async (action) => {
    await page().click('#settingsBtn');
    await page().click('#settingsTabReportFormats');
    await waitLoaded();
    await cardButton('Clinic Note', action).click();
    await pressModalButton(page(), action);
    await page().waitForFunction((a) => document.querySelector('.rf-card .pill')?.textContent === (a === 'Disable' ? 'Disabled' : 'Enabled'), action);
  };
  assert.deepEqual(await saveDialogChoices(), ['Select report type', ['Clinic Note', 'Cancel']]);
  await switchFormat('Disable');
  assert.deepEqual(await saveDialogChoices(), ['Select report type', ['Default SOAP', 'Cancel']]);
  await switchFormat('Enable');
  assert.deepEqual(await saveDialogChoices(), ['Select report type', ['Clinic Note', 'Cancel']]);
});
