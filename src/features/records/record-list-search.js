// Searching a patient's loaded list: each row's text is made once, lower-cased, when the row is
// drawn; a search keeps the rows that hold every word typed. Pure.

/** The words of a search, lower-cased; none for blank text. */
export function searchWords(term) {
  return String(term ?? '').toLowerCase().split(/\s+/).filter(Boolean);
}

/** A row's searchable text, from the texts the row shows. */
export function rowSearchText(parts) {
  return parts.map((p) => String(p ?? '')).join('\n').toLowerCase();
}

/** Whether a row's text holds every word (no words: every row does). */
export function rowMatches(text, words) {
  for (const w of words) if (!text.includes(w)) return false;
  return true;
}

/**
 * The line under the search box: how many of the loaded rows match, and, while older rows can
 * still be loaded, that the search has not seen them. '' without a search.
 *   noun: { one: 'report', many: 'reports' }
 */
export function searchSummary({ words, shown, loaded, more, noun }) {
  if (!words.length) return '';
  const name = (n) => (n === 1 ? noun.one : noun.many);
  const head = shown === 0
    ? `No match among ${loaded} loaded ${name(loaded)}.`
    : `${shown} of ${loaded} loaded ${name(loaded)} ${shown === 1 ? 'matches' : 'match'}.`;
  return more ? `${head} Older ${noun.many} are not loaded yet: Load more to search them too.` : head;
}
