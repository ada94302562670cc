import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyReplacementsToText, cleanReplacements, readReplacements, parseCachedReplacements,
  computeReplacementIssues, hasAnyEnabledReplacement, replacementRowIssue, canSaveReplacements,
  replacementMatchesSearch, restoreReplacementAt, newReplacementId, newReplacementRule,
  textWithoutReplacements, MISSING_TOOLTIP, DUPLICATE_TOOLTIP,
} from '../../src/features/admin/replacement-rules.js';

let n = 0;
const R = (from, to, extra = {}) => ({ id: `r${n++}`, from, to, enabled: true, caseSensitive: false, ...extra });

test('applyReplacementsToText: every matching rule, by case', () => {
  const cases = [
    // [what, rules, input, expected]
    ['whole word, any case', [R('bp', 'blood pressure')], 'BP was high', 'blood pressure was high'],
    ['not inside a longer word', [R('bp', 'blood pressure')], 'bpm and xbp and bp_1', 'bpm and xbp and bp_1'],
    ['punctuation is a boundary', [R('bp', 'blood pressure')], 'bp, then (bp). bp\nbp', 'blood pressure, then (blood pressure). blood pressure\nblood pressure'],
    ['single letter only standalone', [R('I', '1')], 'I think significantly. I', '1 think significantly. 1'],
    ['phrases with punctuation match anywhere', [R('b.p.', 'blood pressure')], 'xb.p.y and bXpX', 'xblood pressurey and bXpX'],
    ['longest rule first', [R('bp', 'blood pressure'), R('high bp', 'hypertension')], 'high bp, low bp', 'hypertension, low blood pressure'],
    ['equal lengths keep list order', [R('ab', 'X'), R('cd', 'ab'), R('X', 'Y')], 'ab cd', 'Y ab'],
    ['case-sensitive rule', [R('diabtes', 'diabetes', { caseSensitive: true })], 'Diabtes and diabtes', 'Diabtes and diabetes'],
    ['"$&" inserted literally', [R('bp', '$&')], 'bp!', '$&!'],
    ['"US$$" inserted literally', [R('usd', 'US$$'), R('x', "$1$`$'")], 'usd x', "US$$ $1$`$'"],
    ['empty "With" keeps the spaces', [R('um', '')], 'so um I think', 'so  I think'],
    ['letters beyond ASCII are word characters', [R('café', 'coffee')], 'café, cafés, CAFÉ', 'coffee, cafés, coffee'],
    ['later shorter rule sees earlier output', [R('hbp', 'high bp'), R('bp', 'blood pressure')], 'hbp', 'high blood pressure'],
    ['a longer rule never sees later output', [R('bp', 'hbp'), R('hbp', 'X')], 'bp', 'hbp'],
    ['"With" is not trimmed', [R('bp', '  BP  ')], '[bp]', '[  BP  ]'],
    ['"Replace" is matched trimmed', [R('  bp  ', 'B')], 'a bp b', 'a B b'],
    ['disabled and blank rules do nothing', [R('bp', 'X', { enabled: false }), R('   ', 'Y')], 'bp   ', 'bp   '],
    ['missing enabled means enabled', [{ id: 'a', from: 'bp', to: 'X' }], 'bp', 'X'],
    ['non-overlapping, left to right', [R('aa', 'b')], 'aaa aa', 'aaa b'],
    ['phrase non-overlapping', [R('a-a', 'b')], 'a-a-a', 'b-a'],
    ['Greek, any case', [R('πίεση', 'pressure')], 'Η ΠΊΕΣΗ, πιέσεις, πίεση.', 'Η pressure, πιέσεις, pressure.'],
    ['Cyrillic, any case', [R('давление', 'pressure')], 'Давление и давлением', 'pressure и давлением'],
    ['Chinese: a standalone key', [R('血压', 'blood pressure')], '血压，高血压', 'blood pressure，高血压'],
    ['Chinese phrase with punctuation matches inside', [R('血压。', 'BP.')], '高血压。', '高BP.'],
    ['digits of other scripts are word characters', [R('bp', 'X')], 'bp٣ bp', 'bp٣ X'],
    ['astral letters are word characters', [R('bp', 'X')], '𝐀bp bp𝐀 bp', '𝐀bp bp𝐀 X'],
  ];
  for (const [what, rules, input, want] of cases) assert.equal(applyReplacementsToText(rules, input), want, what);
});

test('applyReplacementsToText: hostile rule texts are data', () => {
  const cases = [
    ['pattern syntax', [R('.*', 'X'), R('(a|b)', 'Y'), R('[x]', 'Z'), R('\\d+', 'D'), R('a{2}', 'W'), R('^$', 'E'), R('-/', 'M')],
      'ab .* (a|b) [x] \\d+ a{2} ^$ -/', 'ab X Y Z D W E M'],
    ['markup', [R('<b>bp</b>', '<i>&amp;</i>')], 'x<b>bp</b>', 'x<i>&amp;</i>'],
    ['lone surrogates', [R('\ud800', 'S'), R('\udfff', 'T')], 'a\ud800b\udfffc', 'aSbTc'],
    ['line breaks inside', [R('blood\npressure', 'BP')], 'blood\npressure blood pressure', 'BP blood pressure'],
    ['10,000 characters', [R('ab '.repeat(3334), 'long'), R('x'.repeat(10000), 'word')], `a${'ab '.repeat(3334)}b ${'x'.repeat(10000)}`, 'along b word'],
  ];
  for (const [what, rules, input, want] of cases) assert.ok(applyReplacementsToText(rules, input) === want, what);
  assert.equal(applyReplacementsToText(null, 'bp'), 'bp');
  assert.equal(applyReplacementsToText([null, 5, 'x', R('bp', 'X')], 'bp'), 'X');
  assert.equal(applyReplacementsToText([R('bp', 'X')], ''), '');
});

test('reading keeps texts as stored; cleaning trims; both drop empty rules and settle flags', () => {
  const stored = [
    { id: 1, from: ' bp ', to: ' blood pressure ', enabled: 'no', caseSensitive: 'yes' },
    { id: 'b', from: 'x', to: '', enabled: false, caseSensitive: true },
    { id: 'c', from: '  ', to: '' },
    { id: 'd', from: '', to: 'filled' },
    { from: 5, to: true },
    { id: 'f', from: { a: 1 }, to: ['y'] },
    null, 7, 'text', ['bp'],
  ];
  const read = readReplacements(stored);
  assert.deepEqual(read.map(({ id, ...r }) => r), [
    { from: ' bp ', to: ' blood pressure ', enabled: true, caseSensitive: false },
    { from: 'x', to: '', enabled: false, caseSensitive: true },
    { from: '', to: 'filled', enabled: true, caseSensitive: false },
    { from: '5', to: 'true', enabled: true, caseSensitive: false },
  ]);
  assert.deepEqual(read.slice(0, 3).map((r) => r.id), ['1', 'b', 'd']);
  assert.match(read[3].id, /^\d+_\d{1,6}$/, 'a rule without id gets one');
  assert.deepEqual(cleanReplacements(stored).slice(0, 3).map(({ id, ...r }) => r), [
    { from: 'bp', to: 'blood pressure', enabled: true, caseSensitive: false },
    { from: 'x', to: '', enabled: false, caseSensitive: true },
    { from: '', to: 'filled', enabled: true, caseSensitive: false },
  ]);
  assert.deepEqual(cleanReplacements([R('  ', ' ', { enabled: false })]), [], 'a blank switched-off rule is not stored');
  for (const notList of [undefined, null, 'items', 42, { 0: R('a', 'b') }]) {
    assert.deepEqual(readReplacements(notList), [], JSON.stringify(notList));
  }
});

test('the local cache: unreadable text reads as an empty list', () => {
  const cases = [
    [null, 0], ['', 0], ['not json', 0], ['{"from":"a"}', 0], ['[1,2,3]', 0], ['"[]"', 0], ['null', 0],
    [JSON.stringify([R('bp', 'BP'), R('x', 'y')]), 2],
  ];
  for (const [raw, count] of cases) assert.equal(parseCachedReplacements(raw).length, count, String(raw));
});

test('issues: missing values and duplicate keys of enabled rules only', () => {
  const rules = [
    R('BP', 'a', { caseSensitive: true }), R(' bp ', 'b'), R('bp', 'c', { enabled: false }),
    R('', 'filled'), R('  ', 'x', { enabled: false }), R('HR', 'heart rate'), R('', ''),
  ];
  const issues = computeReplacementIssues(rules);
  assert.equal(issues.missing, 2);
  assert.deepEqual([...issues.duplicates], ['bp']);
  const marks = rules.map((r) => replacementRowIssue(r, issues));
  assert.deepEqual(marks.map((m) => m && m.kind), ['duplicate', 'duplicate', null, 'missing', null, null, 'missing']);
  assert.deepEqual(marks[0], { kind: 'duplicate', chip: 'Duplicate', tooltip: DUPLICATE_TOOLTIP });
  assert.deepEqual(marks[3], { kind: 'missing', chip: 'Missing “Replace”', tooltip: MISSING_TOOLTIP });
  assert.equal(MISSING_TOOLTIP, 'Enabled rules must have a "Replace" value.');
  assert.equal(DUPLICATE_TOOLTIP, 'Duplicate "Replace" value. Remove or disable one of these rules.');

  // disabling one of a pair clears both marks
  rules[1].enabled = false;
  const after = computeReplacementIssues(rules);
  assert.equal(after.duplicates.size, 0);
  assert.equal(replacementRowIssue(rules[0], after), null);

  const cases = [
    [false, { missing: 0, duplicates: new Set() }, false],
    [true, { missing: 0, duplicates: new Set() }, true],
    [true, { missing: 1, duplicates: new Set() }, false],
    [true, { missing: 0, duplicates: new Set(['bp']) }, false],
  ];
  for (const [dirty, iss, want] of cases) assert.equal(canSaveReplacements(dirty, iss), want);
});

test('hasAnyEnabledReplacement, search, ids and the undo position', () => {
  const cases = [
    [[], false], [null, false], [[R('', 'x')], false], [[R('bp', 'x', { enabled: false })], false],
    [[R('  ', '')], false], [[R('', ''), R('bp', '')], true],
  ];
  for (const [rules, want] of cases) assert.equal(hasAnyEnabledReplacement(rules), want, JSON.stringify(rules));

  const rule = R('Diabtes', 'Diabetes');
  for (const [q, want] of [['', true], ['  ', true], [' DIAB ', true], ['betes', true], ['xyz', false]]) {
    assert.equal(replacementMatchesSearch(rule, q), want, q);
  }
  assert.equal(replacementMatchesSearch(R('', ''), 'a'), false, 'a new blank rule is hidden by a search');

  assert.equal(newReplacementId(1700000000000, () => 0.999999), '1700000000000_999999');
  assert.equal(newReplacementId(5, () => 0), '5_0');
  assert.deepEqual({ ...newReplacementRule(5, () => 0.5) }, { id: '5_500000', from: '', to: '', enabled: true, caseSensitive: false });

  const [a, b, c] = [R('a', ''), R('b', ''), R('c', '')];
  assert.deepEqual(restoreReplacementAt([a, c], b, 1), [a, b, c]);
  assert.deepEqual(restoreReplacementAt([a], b, 5), [a, b], 'a shorter list takes it at the end');
  assert.deepEqual(restoreReplacementAt([], b, 0), [b]);
});

test('Undo: the pane without replacements, keeping transcripts appended after an Apply', () => {
  const snap = { before: 'Pt has diabtes\n', applied: 'Pt has diabetes\n' };
  const cases = [
    ['no snapshot: the pane as it is', null, 'text', 'text'],
    ['right after Apply', snap, 'Pt has diabetes\n', 'Pt has diabtes\n'],
    ['a transcript appended since', { ...snap, appended: '[t2]\nbp\n' }, 'Pt has diabetes\n[t2]\nbp\n', 'Pt has diabtes\n[t2]\nbp\n'],
    ['text typed after the Apply is not taken for an appended transcript', snap, 'Pt has diabetes\n[t2]\nbp\n', 'Pt has diabtes\n'],
    ['typed into a pane the Apply left empty: never glued on', { before: 'foo', applied: '' }, 'typed later', 'foo'],
    ['a transcript appended to a pane the Apply left empty', { before: 'foo', applied: '', appended: '[t]\nx\n\n' }, '[t]\nx\n\n', 'foo[t]\nx\n\n'],
    ['the applied text edited: back to before the first Apply', snap, 'Pt has sugar\n[t2]\nbp\n', 'Pt has diabtes\n'],
    ['the pane cleared by hand', snap, '', 'Pt has diabtes\n'],
  ];
  for (const [what, s, pane, want] of cases) assert.equal(textWithoutReplacements(s, pane), want, what);
});
