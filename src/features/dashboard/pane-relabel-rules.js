// Relabelling the turns of one transcript entry in a pane the user may have edited: only the
// speaker prefixes at line starts change, so typed corrections stay. Pure.
import { ROOM_SPEAKERS, roomLabels } from '../records/speaker-rules.js';

// An entry's first line, as transcriptEntry writes it: a stamp in brackets, alone on its line.
const HEADER_LINE = /^\[[^\]\n]+\]$/;

/**
 * The pane's text with the lines of the entry under `header` relabelled from one choice of the
 * clinician to another (`from`, `to`: 'speaker_1', 'speaker_2' or ''). The entry runs from its
 * header (the last one with that text) to the next entry's header or the end. A line keeps its
 * text; only a prefix "<label>: " of the earlier choice is replaced. → { text, found }: found is
 * false when the header is no longer in the text (nothing changes then).
 */
export function relabelEntryLines(text, header, from, to) {
  const lines = String(text).split('\n');
  const at = lines.lastIndexOf(header);
  if (at < 0) return { text: String(text), found: false };
  const before = roomLabels(from);
  const after = roomLabels(to);
  const swaps = ROOM_SPEAKERS.map((s) => [`${before[s]}: `, `${after[s]}: `]);
  for (let i = at + 1; i < lines.length && !HEADER_LINE.test(lines[i]); i += 1) {
    const swap = swaps.find(([prefix]) => lines[i].startsWith(prefix));
    if (swap) lines[i] = swap[1] + lines[i].slice(swap[0].length);
  }
  return { text: lines.join('\n'), found: true };
}
