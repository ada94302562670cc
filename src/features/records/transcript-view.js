// The Recordings tab's Transcript panel: one recording's turns as "mm:ss Speaker: text" lines, a
// search that keeps the lines holding a word (marked), a click on a line that plays the
// recording from that moment, and for turns told apart in the room, who the clinician is. This
// module owns which transcript is shown.
import { byId, setShown, setText } from '../../core/frame/dom.js';
import { escapeHtml, errorMessage } from '../../core/frame/text.js';
import { lineMatches, roomTranscript, transcriptLine } from './transcript-rules.js';
import { lockSpeakerChoice, showSpeakerChoice, wireSpeakerChoice } from './speaker-choice.js';

export const NO_TRANSCRIPT_TEXT = 'No transcript was kept for this recording.';
const LOADING_TEXT = 'Loading transcript…';
const INCOMPLETE_TEXT = 'Part of this transcript could not be read.';
const RELABELLING_TEXT = 'Saving who is the clinician…';
const GROUP = 'transcriptClinicianChoice';
const NOTE = 'transcriptClinicianChoiceNote';

// { recordingId, lines, incomplete, choice, relabel } of the transcript shown, or null.
let shown = null;
// Each opening supersedes the one before; a late answer for an earlier one is dropped.
let serial = 0;

// The text with each occurrence of the query marked; all of it escaped.
function markedHtml(text, query) {
  const q = query.trim().toLowerCase();
  if (!q) return escapeHtml(text);
  const lower = text.toLowerCase();
  // Where lower case changes a text's length its places no longer line up: it is shown unmarked.
  if (lower.length !== text.length) return escapeHtml(text);
  let out = '';
  let from = 0;
  for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, from)) {
    out += `${escapeHtml(text.slice(from, at))}<mark>${escapeHtml(text.slice(at, at + q.length))}</mark>`;
    from = at + q.length;
  }
  return out + escapeHtml(text.slice(from));
}

function lineHtml(line, index, query) {
  const speaker = line.speaker ? `<span class="transcript-speaker">${markedHtml(line.speaker, query)}:</span>` : '';
  return `<button type="button" class="transcript-line" data-index="${index}">`
    + `<span class="transcript-time">${escapeHtml(line.time)}</span>${speaker}`
    + `<span class="transcript-text">${markedHtml(line.text, query)}</span></button>`;
}

function drawLines() {
  const box = byId('transcriptLines');
  if (!box) return;
  if (!shown || !shown.lines.length) {
    box.innerHTML = '';
    return;
  }
  const query = byId('transcriptSearch')?.value || '';
  const html = [];
  let found = 0;
  shown.lines.forEach((line, i) => {
    if (!lineMatches(line, query)) return;
    found += 1;
    html.push(lineHtml(line, i, query));
  });
  box.innerHTML = html.join('');
  const total = shown.lines.length;
  const summary = query.trim()
    ? (found ? `${found} of ${total} lines hold “${query.trim()}”.` : `No line holds “${query.trim()}”.`)
    : `${total} ${total === 1 ? 'line' : 'lines'}.`;
  setText('transcriptSummary', shown.incomplete ? `${summary} ${INCOMPLETE_TEXT}` : summary);
}

/** Closes the panel (patient and tab changes, logout). */
export function closeTranscript() {
  serial += 1;
  shown = null;
  setShown('transcriptPanel', false);
  showSpeakerChoice(GROUP, null);
  setText(NOTE, '');
  const search = byId('transcriptSearch');
  if (search) search.value = '';
  drawLines();
}

function showFound(recordingId, found, relabel) {
  const room = roomTranscript(found);
  shown = {
    recordingId, lines: found.segments.map(transcriptLine), incomplete: !found.complete, choice: found.clinicianSpeaker, relabel,
  };
  showSpeakerChoice(GROUP, room ? found.clinicianSpeaker : null);
  drawLines();
}

/**
 * Opens the panel for a recording (`title`: its file name) and shows what `load()` gives:
 * { segments, complete, clinicianSpeaker }, or null when none was kept. `relabel(choice)` stores
 * who the clinician is and gives the transcript as then stored (null: it was not stored).
 */
export async function openTranscript(recordingId, title, load, relabel) {
  closeTranscript();
  const mine = serial;
  shown = { recordingId, lines: [], incomplete: false, choice: '', relabel };
  setText('transcriptTitle', `Transcript — ${title}`);
  setText('transcriptSummary', LOADING_TEXT);
  setShown('transcriptPanel', true);
  let found;
  try {
    found = await load();
  } catch (err) {
    if (mine !== serial) return;
    setText('transcriptSummary', `The transcript could not be read: ${errorMessage(err)}`);
    return;
  }
  if (mine !== serial) return;
  if (!found || !found.segments.length) {
    setText('transcriptSummary', NO_TRANSCRIPT_TEXT);
    return;
  }
  showFound(recordingId, found, relabel);
}

async function choose(choice) {
  if (!shown || !shown.relabel || choice === shown.choice) return;
  const mine = serial;
  const { recordingId, relabel } = shown;
  lockSpeakerChoice(GROUP, true);
  setText(NOTE, RELABELLING_TEXT);
  let found = null;
  let failure = '';
  try {
    found = await relabel(choice);
  } catch (err) {
    failure = errorMessage(err);
  }
  if (mine !== serial) return;
  lockSpeakerChoice(GROUP, false);
  if (found) {
    setText(NOTE, '');
    showFound(recordingId, found, relabel);
    return;
  }
  // Not stored: the panel goes on showing what is stored.
  setText(NOTE, failure ? `Who is the clinician could not be saved: ${failure}` : '');
  showSpeakerChoice(GROUP, shown.choice);
}

/** Wires the search, Close and the lines; `playAt(recordingId, seconds)` plays from a line. */
export function wireTranscriptView(playAt) {
  wireSpeakerChoice(GROUP, (choice) => { choose(choice); });
  byId('transcriptSearch')?.addEventListener('input', drawLines);
  byId('transcriptCloseBtn')?.addEventListener('click', closeTranscript);
  byId('transcriptLines')?.addEventListener('click', (ev) => {
    const btn = ev.target instanceof Element ? ev.target.closest('button.transcript-line') : null;
    const line = btn && shown ? shown.lines[Number(btn.dataset.index)] : null;
    if (line) playAt(shown.recordingId, line.at);
  });
}
