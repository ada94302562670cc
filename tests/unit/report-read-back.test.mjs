// The viewer's text is read back from the document's blocks: unchanged blocks give their stored
// line, edited ones what was typed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reportDocumentBlocks, reportTextFromBlocks } from '../../src/features/reports/report-document.js';
import { reportTextUnchanged } from '../../src/features/reports/report-revision-rules.js';

const STORED = [
  'Chief Complaint', 'Headache  for three days.', 'BP:  120/80', 'Blood pressure:   120/80',
  '', '* first  item', '•  second', '- third', '', 'Plan of care', '  indented line',
].join('\r\n');

// The blocks as an untouched document holds them.
const asBuilt = (text) => {
  let list = -1;
  let prevItem = false;
  return reportDocumentBlocks(text).map((b, from) => {
    if (b.kind === 'item' && !prevItem) list += 1;
    prevItem = b.kind === 'item';
    return { text: b.shown, item: b.kind === 'item', list: b.kind === 'item' ? list : -1, from };
  });
};

test('an untouched document gives back the stored text exactly', () => {
  for (const text of [STORED, 'SUBJECTIVE\n\nPLAN\n- Rest\n', '', '   ', 'one line']) {
    assert.equal(reportTextFromBlocks(text, asBuilt(text)), text, JSON.stringify(text));
  }
});

test('edited blocks are stored as typed; the others as they were', () => {
  const edit = (i, text) => asBuilt(STORED).map((b) => (b.from === i ? { ...b, text } : b));
  const lines = STORED.split('\r\n');
  const withLine = (i, ...l) => [...lines.slice(0, i), ...l, ...lines.slice(i + 1)].join('\n').trim();
  const cases = [
    ['heading typed in its own case', edit(0, 'Chief Complaints'), withLine(0, 'Chief Complaints')],
    ['double spaces typed stay', edit(1, 'Headache  for four  days.'), withLine(1, 'Headache  for four  days.')],
    ['a non-breaking space is a space', edit(1, 'Headache\u00a0 today.'), withLine(1, 'Headache  today.')],
    ['an item keeps its own marker', edit(5, 'first  item, edited'), withLine(5, '* first  item, edited')],
    ['a • item keeps its marker', edit(6, 'second!'), withLine(6, '•  second!')],
    ['a line break typed in a block', edit(1, 'Headache.\nSince Monday.'), withLine(1, 'Headache.', 'Since Monday.')],
    ['a placeholder break at the end is no line', edit(1, 'Headache.\n'), withLine(1, 'Headache.')],
    ['an emptied block is an empty line', edit(9, ''), withLine(9, '')],
    ['an emptied item is left out', edit(7, ''), withLine(7)],
  ];
  for (const [name, blocks, want] of cases) assert.equal(reportTextFromBlocks(STORED, blocks), want, name);
});

test('blocks the editor made: new items take their list\'s marker, typed blocks are as typed', () => {
  const built = asBuilt(STORED);
  const added = [
    ...built.slice(0, 6),
    { text: 'new item', item: true, list: 0, from: -1 },
    ...built.slice(6, 10),
    { text: 'A new  paragraph', item: false, list: -1, from: -1 },
    ...built.slice(10),
  ];
  const lines = STORED.split('\r\n');
  assert.equal(reportTextFromBlocks(STORED, added),
    [...lines.slice(0, 6), '* new item', ...lines.slice(6, 10), 'A new  paragraph', ...lines.slice(10)].join('\n'));
  // A block split in two: both halves differ from the line, so both are typed.
  const split = [...built.slice(0, 1), { ...built[1], text: 'Headache' }, { ...built[1], text: 'for three days.' }, ...built.slice(2)];
  assert.equal(reportTextFromBlocks(STORED, split), [lines[0], 'Headache', 'for three days.', ...lines.slice(2)].join('\n'));
  // One line's block found twice unchanged gives the line once, then as typed.
  assert.equal(reportTextFromBlocks('A.\n* B.', [...asBuilt('A.\n* B.'), asBuilt('A.\n* B.')[1]]), 'A.\n* B.\n* B.');
});

test('a save compares texts as a user edits them', () => {
  const cases = [
    ['A\r\nB', 'A\nB', true], ['A\n', 'A', true], ['A', 'a', false], ['A  B', 'A B', false], ['', '  ', true],
  ];
  for (const [stored, typed, want] of cases) assert.equal(reportTextUnchanged(stored, typed), want, JSON.stringify([stored, typed]));
});
