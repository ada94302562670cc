// The search over a patient's loaded rows: which rows a typed text keeps, and the line that says
// how many of them match.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rowMatches, rowSearchText, searchSummary, searchWords } from '../../src/features/records/record-list-search.js';

const row = rowSearchText(['SOAP Note', 'soap_note', '3/9/2026, 10:00:00 AM · Dr Zoë Adams']);

test('a row is kept when it holds every typed word, in any case', () => {
  for (const [typed, kept] of [
    ['', true],
    ['   ', true],
    ['soap', true],
    ['SOAP NOTE', true],
    ['note adams', true],
    ['3/9/2026', true],
    ['3/9/2026, 10:00', true],
    ['zoë', true],
    ['ZOË', true],
    ['soap brown', false],
    ['progress', false],
    ['3/19/2026', false],
  ]) assert.equal(rowMatches(row, searchWords(typed)), kept, JSON.stringify(typed));
});

test('the line under the search box', () => {
  const noun = { one: 'report', many: 'reports' };
  const older = ' Older reports are not loaded yet: Load more to search them too.';
  for (const [typed, shown, loaded, more, line] of [
    ['', 50, 50, true, ''],
    ['soap', 16, 50, false, '16 of 50 loaded reports match.'],
    ['soap', 1, 50, false, '1 of 50 loaded reports matches.'],
    ['soap', 1, 1, false, '1 of 1 loaded report matches.'],
    ['soap', 3, 50, true, `3 of 50 loaded reports match.${older}`],
    ['xyz', 0, 120, false, 'No match among 120 loaded reports.'],
    ['xyz', 0, 1, false, 'No match among 1 loaded report.'],
    ['xyz', 0, 50, true, `No match among 50 loaded reports.${older}`],
  ]) assert.equal(searchSummary({ words: searchWords(typed), shown, loaded, more, noun }), line, `${typed} ${shown}/${loaded}`);
});
