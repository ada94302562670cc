// The local writer keeps a copy of its prompt out of the answer, and sends the note's own words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEchoGuard } from '../../services/local-writer/echo-guard.mjs';

const template = ['SUBJECTIVE', 'Medications:', '', 'PLAN'].join('\n');
const transcript = [
  'Clinician: Are you still taking the metformin, 500 milligrams twice a day?',
  'Patient: Yes, with breakfast and with dinner. And the lisinopril in the morning.',
  'Clinician: I would like to increase the metformin to 1000 milligrams twice a day.',
].join('\n');
const prompt = `REPORT FORMAT TEMPLATE (fill every section from the transcript below):\n${template}\n\n---\nPatient: Test\n\nTRANSCRIPT OF THE VISIT (primary source):\n${transcript}\n\nReturn the completed report as plain text, preserving the headings.`;
const note = 'SUBJECTIVE\nMedications: metformin 500 mg twice daily, to be increased to 1000 mg twice daily.\n\nPLAN\nReview in three months.\n';

// Feeds the answer in chunks of `size` characters → what the client receives.
function run(answer, size) {
  const guard = createEchoGuard(['You are a clinical documentation assistant.', prompt]);
  let sent = '';
  for (let i = 0; i < answer.length; i += size) sent += guard.push(answer.slice(i, i + size));
  return sent + guard.end();
}

test('what reaches the client, chunk by chunk and all at once', () => {
  const quoted = transcript.split('\n')[2];
  const cases = [
    ['a note of its own', note, note],
    ['a note, then the prompt copied back', `${note}\n---\nPatient: Test\n\nTRANSCRIPT OF THE VISIT (primary source):\n${transcript}\n`, note],
    ['a note, then a copy that ends on a short line', `${note}\nTRANSCRIPT OF THE VISIT (primary source):\n${transcript}\nPatient: Test`, note],
    ['the prompt copied first, then the note', `${prompt}:\n\n${note}`, note],
    ['empty headings, then the transcript, then the note', `${template}\n${transcript}\n\n${note}`, note],
    ['empty headings, the context rewritten, the transcript, then the note', `${template}\n\n---\nPatient: Mr. Patel\n\n${transcript.replace('metformin,', 'Metformin')}\n\n${note}`, note],
    ['one line of the prompt quoted in a note', `${note}${quoted}\nDone.\n`, `${note}${quoted}\nDone.\n`],
    ['a quoted prompt line at the very end', `${note}${quoted}`, `${note}${quoted}`],
    ['an answer that is only empty headings', template, template],
    ['an answer that is only the copy', `${transcript}\n`, ''],
    ['empty headings, then only the copy', `${template}\n\n---\nPatient: Mr. Patel\n${transcript}\n`, `${template}\n`],
  ];
  for (const [name, answer, want] of cases) {
    for (const size of [1, 7, answer.length]) assert.equal(run(answer, size), want, `${name} (chunks of ${size})`);
  }
});

test('a long line of the note\'s own is sent before it ends; short lines wait for one', () => {
  const guard = createEchoGuard([prompt]);
  const start = 'Assessment: poorly controlled type 2 diabetes';
  assert.equal(guard.push(start), start);
  assert.equal(guard.push(' with peripheral'), ' with peripheral');
  assert.equal(guard.push('\nPLAN\n'), '\n');
  assert.equal(guard.push('Review in three months, with an HbA1c before then.'), 'PLAN\nReview in three months, with an HbA1c before then.');
});
