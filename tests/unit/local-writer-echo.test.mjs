// The local writer ends an answer that starts copying its prompt back, and never sends the copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEchoGuard } from '../../services/local-writer/echo-guard.mjs';

const prompt = [
  'REPORT FORMAT TEMPLATE (fill every section from the transcript below):',
  'SUBJECTIVE', 'Plan:', '',
  'Clinician: Are you still taking the metformin, 500 milligrams twice a day?',
  'Patient: Yes, with breakfast and with dinner. And the lisinopril in the morning.',
  'Clinician: I would like to increase the metformin to 1000 milligrams twice a day.',
].join('\n');
const note = 'SUBJECTIVE\nMetformin 500 mg twice daily, to be increased to 1000 mg twice daily.\nPlan: review in three months.\n';

// Feeds the answer in chunks of `size` characters → { sent, stopped }.
function run(answer, size) {
  const guard = createEchoGuard(['You are a clinical documentation assistant.', prompt]);
  let sent = '';
  for (let i = 0; i < answer.length; i += size) {
    const { text, stop } = guard.push(answer.slice(i, i + size));
    sent += text;
    if (stop) return { sent, stopped: true };
  }
  return { sent: sent + guard.end(), stopped: false };
}

test('what reaches the client, chunk by chunk and all at once', () => {
  const echo = prompt.split('\n').slice(4).join('\n');
  const cases = [
    ['a note of its own', note, note, false],
    ['a note, then the transcript copied back', `${note}\n---\n${echo}\n`, `${note}\n---\n`, true],
    ['one line of the prompt quoted in a note', `${note}Clinician: I would like to increase the metformin to 1000 milligrams twice a day.\nDone.\n`,
      `${note}Clinician: I would like to increase the metformin to 1000 milligrams twice a day.\nDone.\n`, false],
    ['a quoted prompt line at the very end', `${note}Patient: Yes, with breakfast and with dinner. And the lisinopril in the morning.`,
      `${note}Patient: Yes, with breakfast and with dinner. And the lisinopril in the morning.`, false],
    ['the template header, then short headings: not an echo yet', `${prompt.split('\n')[0]}\nSUBJECTIVE\nPlan:\n`,
      `${prompt.split('\n')[0]}\nSUBJECTIVE\nPlan:\n`, false],
    ['an answer that is only the copy', `${echo}\n`, '', true],
  ];
  for (const [name, answer, want, stopped] of cases) {
    for (const size of [1, 7, answer.length]) {
      assert.deepEqual(run(answer, size), { sent: want, stopped }, `${name} (chunks of ${size})`);
    }
  }
});

test('a long line of the note\'s own is sent before it ends', () => {
  const guard = createEchoGuard([prompt]);
  const { text } = guard.push('Assessment: poorly controlled type 2 diabetes with probable peripheral');
  assert.equal(text, 'Assessment: poorly controlled type 2 diabetes with probable peripheral');
});
