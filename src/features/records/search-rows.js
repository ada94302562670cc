// Search by hiding: the rows stay drawn and a change of the search text only hides the ones that
// do not match, so a keystroke costs a class toggle per row, not a rebuilt list.
import { patientMatches } from './patient-rules.js';

/**
 * Hides each of the first `records.length` children of `list` whose record does not match the
 * (normalised) needle; resolves to how many still show.
 */
export function showMatchingRows(list, records, needle) {
  let shown = 0;
  const rows = list ? list.children : [];
  for (let i = 0; i < records.length && i < rows.length; i++) {
    const match = patientMatches(records[i], needle);
    rows[i].classList.toggle('hidden', !match);
    if (match) shown += 1;
  }
  return shown;
}
