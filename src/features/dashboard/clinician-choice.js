// "Who is the clinician?" above the transcript panes, for the latest recording whose turns the
// backend could only tell apart as two voices in the room. The choice relabels that recording's
// lines in both panes (only their "Speaker 1: "/"Speaker 2: " prefixes, so edits stay) and its
// stored transcript. This module owns which recording the choice is for and what is chosen.
import { setText } from '../../core/frame/dom.js';
import { asText } from '../../core/frame/text.js';
import { bothRoomSpeakers } from '../records/speaker-rules.js';
import { showSpeakerChoice, wireSpeakerChoice } from '../records/speaker-choice.js';
import { entryHeader } from './message-rules.js';
import { relabelEntryLines } from './pane-relabel-rules.js';
import { changePaneTexts } from './transcripts.js';
import { relabelTranscription } from './recording.js';

const GROUP = 'clinicianChoice';
const NOTE = 'clinicianChoiceNote';
export const LINES_GONE_TEXT = "This recording's lines are no longer in the panes; its stored transcript follows the choice.";

// { header, tag, choice } of the recording the choice is for, or null.
let room = null;

const spoken = (s) => s && typeof s === 'object' && (asText(s.original).trim() !== '' || asText(s.medical).trim() !== '');

/**
 * A transcription_done of this session, appended under `stamp`: its turns told apart in the room
 * (both voices spoke) are offered the choice; any other recording takes the choice away.
 */
export function offerClinicianChoice(msg, tag, stamp) {
  const turns = Array.isArray(msg.segments) ? msg.segments.filter(spoken) : [];
  room = bothRoomSpeakers(turns) ? { header: entryHeader(stamp), tag, choice: '' } : null;
  setText(NOTE, '');
  showSpeakerChoice(GROUP, room ? '' : null);
}

/** Clear, a logout, or the panes replaced: nothing left to relabel. */
export function withdrawClinicianChoice() {
  room = null;
  setText(NOTE, '');
  showSpeakerChoice(GROUP, null);
}

function choose(choice) {
  if (!room || choice === room.choice) return;
  const { header, choice: from } = room;
  const found = changePaneTexts((text) => relabelEntryLines(text, header, from, choice));
  room.choice = choice;
  setText(NOTE, found ? '' : LINES_GONE_TEXT);
  relabelTranscription(room.tag, choice);
}

export function wireClinicianChoice() {
  wireSpeakerChoice(GROUP, choose);
}
