// Relabelling one recording's lines in a transcript pane the user may have edited.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { relabelEntryLines } from '../../src/features/dashboard/pane-relabel-rules.js';
import { transcriptEntry } from '../../src/features/dashboard/message-rules.js';

const ROOM = 'Speaker 1: How are you?\nSpeaker 2: A cough.\nSpeaker 1: Since when?';
const earlier = transcriptEntry('1/2/2026, 09:00:00', 'Speaker 1: Another visit.\nSpeaker 2: Yes.');
const ours = transcriptEntry('1/2/2026, 10:00:00', ROOM);
const later = transcriptEntry('1/2/2026, 11:00:00', 'Clinician: A call.\nPatient: Hello.');
const HEADER = '[1/2/2026, 10:00:00]';

test('only the prefixes of the entry\'s own lines change; other entries and typed text stay', () => {
  const pane = earlier + ours + later;
  const cases = [
    ['', 'speaker_1', 'Clinician: How are you?\nPatient: A cough.\nClinician: Since when?'],
    ['', 'speaker_2', 'Patient: How are you?\nClinician: A cough.\nPatient: Since when?'],
    ['', '', ROOM],
  ];
  for (const [from, to, want] of cases) {
    const r = relabelEntryLines(pane, HEADER, from, to);
    assert.deepEqual(r, { text: earlier + transcriptEntry('1/2/2026, 10:00:00', want) + later, found: true }, `${from} → ${to}`);
  }
  // There and back again, and from one choice straight to the other.
  const one = relabelEntryLines(pane, HEADER, '', 'speaker_1').text;
  const two = relabelEntryLines(one, HEADER, 'speaker_1', 'speaker_2').text;
  assert.equal(two, relabelEntryLines(pane, HEADER, '', 'speaker_2').text);
  assert.equal(relabelEntryLines(two, HEADER, 'speaker_2', '').text, pane);
});

test('edits survive: changed words, added lines, a prefix the user rewrote; a missing header changes nothing', () => {
  const edited = transcriptEntry('1/2/2026, 10:00:00',
    'Speaker 1: How are you feeling?\nMy own note: Speaker 2: is hoarse.\nSpeaker 2 (wife): A cough.\nSpeaker 1: Since when?\n  Speaker 2: indented');
  const r = relabelEntryLines(earlier + edited, HEADER, '', 'speaker_1');
  assert.equal(r.found, true);
  assert.equal(r.text, earlier + transcriptEntry('1/2/2026, 10:00:00',
    'Clinician: How are you feeling?\nMy own note: Speaker 2: is hoarse.\nSpeaker 2 (wife): A cough.\nClinician: Since when?\n  Speaker 2: indented'));
  // The user deleted the stamp line: nothing is relabelled, not even the earlier entry.
  const noHeader = earlier + ROOM;
  assert.deepEqual(relabelEntryLines(noHeader, HEADER, '', 'speaker_1'), { text: noHeader, found: false });
  assert.deepEqual(relabelEntryLines('', HEADER, '', 'speaker_2'), { text: '', found: false });
});
