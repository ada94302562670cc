// Word-replacement rules: the rule model, reading and cleaning stored lists, matching, and the
// checks that block a save. Pure: no DOM, no store.

// "_", letters and decimal digits of any script: what a whole-word rule may hold, and what may
// not stand right before or after one of its matches.
const WORD_ONLY = /^[\p{L}\p{Nd}_]+$/u;
const WORD_CHAR = /^[\p{L}\p{Nd}_]$/u;
// Characters with a meaning in a pattern; only these may be escaped in a Unicode pattern.
const PATTERN_SYNTAX = /[\\^$.*+?()[\]{}|/]/g;

const asStoredText = (v) => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '');
const trimmed = (v) => asStoredText(v).trim();

/** A new rule id: the epoch milliseconds, "_", and a random whole number from 0 to 999,999. */
export function newReplacementId(now = Date.now(), random = Math.random) {
  return `${now}_${Math.floor(random() * 1_000_000)}`;
}

/** The rule "+ Add" puts at the front of the list. */
export function newReplacementRule(now = Date.now(), random = Math.random) {
  return { id: newReplacementId(now, random), from: '', to: '', enabled: true, caseSensitive: false };
}

/** One stored item as a rule, texts as stored; null for a rule whose texts are both empty. */
function readRule(item, texts) {
  const src = item && typeof item === 'object' && !Array.isArray(item) ? item : {};
  const from = texts(src.from);
  const to = texts(src.to);
  if (from.trim() === '' && to.trim() === '') return null;
  const id = typeof src.id === 'string' || typeof src.id === 'number' ? String(src.id) : '';
  return { id: id || newReplacementId(), from, to, enabled: src.enabled !== false, caseSensitive: src.caseSensitive === true };
}

function rulesOf(list, texts) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const item of list) {
    const rule = readRule(item, texts);
    if (rule) out.push(rule);
  }
  return out;
}

/** A stored list (cloud `items` or the parsed local cache) as rules; anything else is empty. */
export const readReplacements = (list) => rulesOf(list, asStoredText);

/** The form every stored list takes: texts trimmed, flags settled, empty rules dropped. */
export const cleanReplacements = (list) => rulesOf(list, trimmed);

/** The local cache's text as rules; unreadable text reads as an empty list. */
export function parseCachedReplacements(raw) {
  if (typeof raw !== 'string') return [];
  try {
    return readReplacements(JSON.parse(raw));
  } catch {
    return [];
  }
}

const isActive = (rule) => !!rule && rule.enabled !== false && trimmed(rule.from) !== '';

/** Some rule is enabled and has a non-blank "Replace" value. */
export function hasAnyEnabledReplacement(rules) {
  return Array.isArray(rules) && rules.some(isActive);
}

/** The pattern of one rule, or null when it cannot be built. */
function rulePattern(rule) {
  const literal = trimmed(rule.from).replace(PATTERN_SYNTAX, '\\$&');
  try {
    return new RegExp(literal, rule.caseSensitive === true ? 'gu' : 'giu');
  } catch {
    return null;
  }
}

function codePointBefore(text, at) {
  if (at <= 0) return '';
  const low = text.charCodeAt(at - 1);
  if (at >= 2 && low >= 0xdc00 && low <= 0xdfff) {
    const high = text.charCodeAt(at - 2);
    if (high >= 0xd800 && high <= 0xdbff) return text.slice(at - 2, at);
  }
  return text[at - 1];
}

function codePointAt(text, at) {
  const cp = text.codePointAt(at);
  return cp === undefined ? '' : String.fromCodePoint(cp);
}

// A whole-word match has no letter, digit or "_" right before or after it. Checked here rather
// than by lookaround in the pattern: a Unicode-class lookaround makes every pattern slow to build.
// A rejected match hides no valid one, since a match made of word characters cannot end right
// before another match's start.
function isWholeWordAt(text, at, length) {
  return !WORD_CHAR.test(codePointBefore(text, at)) && !WORD_CHAR.test(codePointAt(text, at + length));
}

/**
 * The active rules in the order they run (longest "Replace" first, list order among equals),
 * each with its pattern built once.
 */
export function compileReplacements(rules) {
  if (!Array.isArray(rules)) return [];
  return rules
    .filter(isActive)
    .map((rule, index) => ({ rule, index, length: trimmed(rule.from).length }))
    .sort((a, b) => b.length - a.length || a.index - b.index)
    .map(({ rule }) => ({
      pattern: rulePattern(rule), to: asStoredText(rule.to), wholeWord: WORD_ONLY.test(trimmed(rule.from)),
    }))
    .filter((c) => c.pattern !== null);
}

/** Runs compiled rules over one text; the "With" text goes in literally. */
export function runReplacements(compiled, text) {
  let out = typeof text === 'string' ? text : asStoredText(text);
  for (const { pattern, to, wholeWord } of compiled) {
    pattern.lastIndex = 0;
    out = wholeWord
      ? out.replace(pattern, (match, at, whole) => (isWholeWordAt(whole, at, match.length) ? to : match))
      : out.replace(pattern, () => to);
  }
  return out;
}

/** The whole rule list applied to one text. */
export function applyReplacementsToText(rules, text) {
  return runReplacements(compileReplacements(rules), text);
}

/** The key two enabled rules must not share: the trimmed "Replace" text in lower case. */
export const replacementKey = (rule) => trimmed(rule && rule.from).toLowerCase();

/**
 * Over the whole list: { missing: enabled rules without a "Replace" value, duplicates: the set
 * of keys that two or more enabled rules hold }.
 */
export function computeReplacementIssues(rules) {
  const seen = new Set();
  const duplicates = new Set();
  let missing = 0;
  for (const rule of Array.isArray(rules) ? rules : []) {
    if (!rule || rule.enabled === false) continue;
    const key = replacementKey(rule);
    if (key === '') {
      missing += 1;
      continue;
    }
    if (seen.has(key)) duplicates.add(key);
    seen.add(key);
  }
  return { missing, duplicates };
}

export const MISSING_TOOLTIP = 'Enabled rules must have a "Replace" value.';
export const DUPLICATE_TOOLTIP = 'Duplicate "Replace" value. Remove or disable one of these rules.';

/** What one row shows for the list's issues: null, or { kind, chip, tooltip }. */
export function replacementRowIssue(rule, issues) {
  if (!rule || rule.enabled === false) return null;
  const key = replacementKey(rule);
  if (key === '') return { kind: 'missing', chip: 'Missing “Replace”', tooltip: MISSING_TOOLTIP };
  if (issues && issues.duplicates && issues.duplicates.has(key)) {
    return { kind: 'duplicate', chip: 'Duplicate', tooltip: DUPLICATE_TOOLTIP };
  }
  return null;
}

/** "Save changes" is offered only for unsaved edits free of issues. */
export function canSaveReplacements(dirty, issues) {
  return !!dirty && issues.missing === 0 && issues.duplicates.size === 0;
}

/** The search matches a rule when its trimmed, lower-cased text occurs in "Replace" or "With". */
export function replacementMatchesSearch(rule, search) {
  const q = trimmed(search).toLowerCase();
  if (q === '') return true;
  return asStoredText(rule.from).toLowerCase().includes(q) || asStoredText(rule.to).toLowerCase().includes(q);
}

/** Where "Undo" after a delete puts a rule back: its old position, or the end of a shorter list. */
export function restoreReplacementAt(list, rule, position) {
  const out = list.slice();
  const at = Number.isInteger(position) && position >= 0 && position <= out.length ? position : out.length;
  out.splice(at, 0, rule);
  return out;
}

/**
 * The medical pane as it would read without replacements, for Undo. `snapshot` is null or
 * { before, applied, appended }: the text before the first Apply, the text the last Apply left,
 * and the transcripts appended to the pane since. While the pane is exactly that, Undo keeps the
 * transcripts as they arrived; after any other change (typing, even into a pane the Apply left
 * empty) the text before the first Apply is all there is to go back to.
 */
export function textWithoutReplacements(snapshot, pane) {
  if (!snapshot) return pane;
  const appended = snapshot.appended || '';
  return pane === snapshot.applied + appended ? snapshot.before + appended : snapshot.before;
}
