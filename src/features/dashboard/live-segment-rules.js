// The live segments of a recording under way: what a `transcription_segment` message says, and the
// list the panes show until the recording's final texts replace it. Pure: no DOM.
import { asNumber, asText } from '../../core/frame/text.js';
import { formatElapsed } from './message-rules.js';
import { speakerName } from '../records/speaker-rules.js';

/** A `transcription_segment` message → { start, end, speaker, original, medical }, or null when
 *  its times are not a span from zero on or it has no text at all. A speaker the page does not
 *  know reads as none (''). */
export function readSegment(msg) {
  const start = asNumber(msg && msg.start_seconds);
  const end = asNumber(msg && msg.end_seconds);
  if (start === null || end === null || start < 0 || end < start) return null;
  const original = asText(msg.original).trim();
  const medical = asText(msg.medical).trim();
  if (original === '' && medical === '') return null;
  const speaker = asText(msg.speaker).trim();
  return { start, end, speaker: speakerName(speaker) ? speaker : '', original, medical };
}

// More than an hour of speech in short segments; a backend sending more cannot grow the page
// without bound. The final text replaces them all anyway.
export const MAX_LIVE_SEGMENTS = 1000;

/** The list with one more segment, in time order; a segment of the same span replaces the one
 *  before it (a revised reading of the same audio). Past the limit the earliest go. */
export function withSegment(segments, segment) {
  const rest = segments.filter((s) => s.start !== segment.start || s.end !== segment.end);
  const at = rest.findIndex((s) => s.start > segment.start || (s.start === segment.start && s.end > segment.end));
  const list = at < 0 ? [...rest, segment] : [...rest.slice(0, at), segment, ...rest.slice(at)];
  return list.length > MAX_LIVE_SEGMENTS ? list.slice(list.length - MAX_LIVE_SEGMENTS) : list;
}

/** A segment's start within its recording, as minutes:seconds. */
export const segmentTime = (segment) => formatElapsed(segment.start * 1000);

/**
 * The label each segment shows, as the final text will prefix its line: its speaker's name once
 * two speakers have spoken in the recording so far, else '' (one voice reads as a dictation, and
 * a turn of nobody known never has a label). → the segments, each with `label`.
 */
export function labelledSegments(segments) {
  const spoke = new Set(segments.map((s) => s.speaker).filter((s) => s !== ''));
  return segments.map((s) => ({ ...s, label: spoke.size >= 2 ? speakerName(s.speaker) : '' }));
}
