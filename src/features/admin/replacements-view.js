// What the Word Replacements tab shows: the rows, their issue marks, the Save button, the sync
// status and the preview. Reads the rules' state; changes nothing in it.
import { byId } from '../../core/frame/dom.js';
import { escapeHtml } from '../../core/frame/text.js';
import {
  applyReplacementsToText, canSaveReplacements, computeReplacementIssues, replacementMatchesSearch,
  replacementRowIssue,
} from './replacement-rules.js';
import { getReplacements, getReplacementsSearch, isReplacementsDirty } from './replacements-state.js';

export function setReplacementsStatus(text) {
  const el = byId('replacementsStatusText');
  if (el) el.textContent = text;
}

export const getReplacementsStatus = () => byId('replacementsStatusText')?.textContent ?? '';

function rowMarkup(rule, index) {
  const caseOn = rule.caseSensitive === true;
  return `<div class="repl-row" data-index="${index}">`
    + `<input type="checkbox" class="repl-enabled" aria-label="On"${rule.enabled !== false ? ' checked' : ''}>`
    + `<input type="text" class="repl-from" placeholder="Replace…" aria-label="Replace" spellcheck="false" value="${escapeHtml(rule.from)}">`
    + `<input type="text" class="repl-to" placeholder="With…" aria-label="With" spellcheck="false" value="${escapeHtml(rule.to)}">`
    + '<div class="repl-actions">'
    + '<span class="chip">Phrase</span>'
    + `<button type="button" class="chip chip-toggle repl-case${caseOn ? ' active' : ''}" title="Toggle case-sensitive matching" aria-pressed="${caseOn}">Case</button>`
    + '<span class="chip repl-issue hidden"></span>'
    + '<button type="button" class="btn btn-secondary btn-small repl-delete">Delete</button>'
    + '</div></div>';
}

/** Marks every shown row by the whole list's issues and brings "Save changes" in line. */
export function refreshReplacementMarks() {
  const rules = getReplacements();
  const issues = computeReplacementIssues(rules);
  const list = byId('replacementsList');
  if (list) {
    for (const row of list.children) {
      const issue = replacementRowIssue(rules[Number(row.dataset.index)], issues);
      const kind = issue ? issue.kind : '';
      if (row.dataset.issue === kind) continue; // untouched rows stay as drawn
      row.dataset.issue = kind;
      row.classList.toggle('repl-row--missing', kind === 'missing');
      row.classList.toggle('repl-row--duplicate', kind === 'duplicate');
      if (issue) row.title = issue.tooltip; else row.removeAttribute('title');
      const chip = row.querySelector('.repl-issue');
      chip.textContent = issue ? issue.chip : '';
      chip.classList.toggle('hidden', !issue);
    }
  }
  const save = byId('replacementsSaveBtn');
  if (save) save.disabled = !canSaveReplacements(isReplacementsDirty(), issues);
}

/** Draws the rows that match the search, or the empty text when none does. */
export function renderReplacementRows() {
  const list = byId('replacementsList');
  const search = getReplacementsSearch();
  const parts = [];
  getReplacements().forEach((rule, index) => {
    if (replacementMatchesSearch(rule, search)) parts.push(rowMarkup(rule, index));
  });
  if (list) list.innerHTML = parts.join('');
  byId('replacementsEmptyText')?.classList.toggle('hidden', parts.length > 0);
  const field = byId('replacementsSearchInput');
  if (field && field.value !== search) field.value = search;
  refreshReplacementMarks();
}

/** The preview's output: the current (also unsaved) rules over its input. */
export function refreshReplacementsPreview() {
  const input = byId('replacementsPreviewInput');
  const output = byId('replacementsPreviewOutput');
  if (output) output.value = applyReplacementsToText(getReplacements(), input ? input.value : '');
}

export function focusFirstReplaceField() {
  byId('replacementsList')?.querySelector('.repl-from')?.focus();
}

/** The row's rule index for an element inside it, or -1. */
export function rowIndexOf(el) {
  const row = el && el.closest ? el.closest('.repl-row') : null;
  return row ? Number(row.dataset.index) : -1;
}

/** Logout: no rows, an empty preview, the status before any load. */
export function resetReplacementsView() {
  for (const id of ['replacementsPreviewInput', 'replacementsPreviewOutput', 'replacementsSearchInput']) {
    const el = byId(id);
    if (el) el.value = '';
  }
  setReplacementsStatus('Not loaded');
  renderReplacementRows();
}
