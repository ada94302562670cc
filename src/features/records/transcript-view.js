// The Recordings tab's Transcript panel: one recording's turns as "mm:ss Speaker: text" lines, a
// search that keeps the lines holding a word (marked), and a click on a line that plays the
// recording from that moment. This module owns which transcript is shown.
import { byId, setShown, setText } from '../../core/frame/dom.js';
import { escapeHtml, errorMessage } from '../../core/frame/text.js';
import { lineMatches, transcriptLine } from './transcript-rules.js';

export const NO_TRANSCRIPT_TEXT = 'No transcript was kept for this recording.';
const LOADING_TEXT = 'Loading transcript…';
const INCOMPLETE_TEXT = 'Part of this transcript could not be read.';

// { recordingId, lines } of the transcript shown, or null.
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
  const search = byId('transcriptSearch');
  if (search) search.value = '';
  drawLines();
}

/**
 * Opens the panel for a recording (`title`: its file name) and shows what `load()` gives:
 * { segments, complete }, or null when none was kept.
 */
export async function openTranscript(recordingId, title, load) {
  closeTranscript();
  const mine = serial;
  shown = { recordingId, lines: [], incomplete: false };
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
  shown = { recordingId, lines: found.segments.map(transcriptLine), incomplete: !found.complete };
  drawLines();
}

/** Wires the search, Close and the lines; `playAt(recordingId, seconds)` plays from a line. */
export function wireTranscriptView(playAt) {
  byId('transcriptSearch')?.addEventListener('input', drawLines);
  byId('transcriptCloseBtn')?.addEventListener('click', closeTranscript);
  byId('transcriptLines')?.addEventListener('click', (ev) => {
    const btn = ev.target instanceof Element ? ev.target.closest('button.transcript-line') : null;
    const line = btn && shown ? shown.lines[Number(btn.dataset.index)] : null;
    if (line) playAt(shown.recordingId, line.at);
  });
}
