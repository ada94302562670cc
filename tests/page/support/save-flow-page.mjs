// Driving the dashboard's Save flow in a page test: filling the panes, pressing Save, answering
// its dialogs and catching the downloaded file.
import { readFileSync } from 'node:fs';
import { readModal, pressModalButton } from './harness.mjs';
import { dashboardView } from './dashboard-page.mjs';

/** Puts the two transcripts into the panes as a user would have them. */
export function fillPanes(page, { original = '', medical = '' }) {
  return page.evaluate(([o, m]) => {
    document.getElementById('originalText').value = o;
    document.getElementById('medicalText').value = m;
  }, [original, medical]);
}

/** Presses Save and resolves with the first dialog it shows. */
export async function pressSave(page) {
  await page.click('#saveBtn');
  return readModal(page);
}

/** Answers the open dialog with the button labelled `label` and resolves with the next dialog. */
export async function answer(page, label) {
  await pressModalButton(page, label);
  return readModal(page, { timeout: 20000 });
}

/** Waits until the flow has let the dashboard go: Save enabled, the bar hidden, no dialog. */
export function waitForSaveIdle(page, { timeout = 20000 } = {}) {
  return page.waitForFunction(() => {
    const $ = (id) => document.getElementById(id);
    return !$('saveBtn').disabled && $('progressWrap').classList.contains('hidden') && $('modalOverlay').classList.contains('hidden');
  }, null, { timeout });
}

/** Presses an export choice and resolves with { name, bytes, dialog } of the download and its confirmation. */
export async function exportAs(page, label) {
  const [download] = await Promise.all([page.waitForEvent('download'), pressModalButton(page, label)]);
  const bytes = readFileSync(await download.path());
  const dialog = await readModal(page);
  return { name: download.suggestedFilename(), bytes, dialog };
}

/** What the dashboard shows of the flow. */
export async function saveView(page) {
  const v = await dashboardView(page);
  const saveDisabled = await page.evaluate(() => document.getElementById('saveBtn').disabled);
  return { status: v.status, dot: v.dot, saveDisabled, barShown: v.barShown, barIndeterminate: v.barIndeterminate };
}
