// The local writer tells a passage the message already holds word for word in one line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { collapseRepeatedRuns, repeatNote } from '../../services/local-writer/repeated-lines.mjs';

const visit = [
  'Clinician: Good morning. How have you been since we last spoke about the blood pressure?',
  'Patient: Not too bad, but I have had headaches at the back of my head for two weeks.',
  'Clinician: Are you still taking the amlodipine, five milligrams every morning?',
].join('\n');
const message = (first, second) => [
  'TEMPLATE:', 'Plan:', '', 'FIRST PANE (primary source):', first, '', 'SECOND PANE (reference only):', second, '', 'Return the report.',
].join('\n');

test('which repeated passages are told in one line', () => {
  const oneLine = visit.replaceAll('\n', ' ');
  const cases = [
    ['the same passage twice', message(visit, visit),
      message(visit, repeatNote('FIRST PANE (primary source):')), 3],
    ['one long line twice', message(oneLine, oneLine), message(oneLine, repeatNote('FIRST PANE (primary source):')), 1],
    ['a passage that differs in one word', message(visit, visit.replace('five', '5')), null, 0],
    ['a repeat that is only part of a passage', message(visit, `${visit}\nPatient: Yes, every morning.`), null, 0],
    ['short repeated lines', message('Patient: Yes.\nClinician: Good.', 'Patient: Yes.\nClinician: Good.'), null, 0],
    ['no repeat', message(visit, 'Something else entirely.'), null, 0],
    ['empty text', '', '', 0],
  ];
  for (const [name, input, want, collapsedLines] of cases) {
    const got = collapseRepeatedRuns(input);
    assert.equal(got.text, want ?? input, name);
    assert.equal(got.collapsedLines, collapsedLines, name);
  }
});

test('a repeat without a heading before its first copy is told without one', () => {
  const got = collapseRepeatedRuns(`${visit}\n\n${visit}`);
  assert.equal(got.text, `${visit}\n\n${repeatNote('')}`);
});
