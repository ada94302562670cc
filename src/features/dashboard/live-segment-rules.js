// The live segments of a recording under way: what a `transcription_segment` message says, and the
// list the panes show until the recording's final texts replace it. Pure: no DOM.
import { asNumber, asText } from '../../core/frame/text.js';
import { formatElapsed } from './message-rules.js';

/** A `transcription_segment` message → { start, end, original, medical }, or null when its
 *  times are not a span from zero on or it has no text at all. */
export function readSegment(msg) {
  const start = asNumber(msg && msg.start_seconds);
  const end = asNumber(msg && msg.end_seconds);
  if (start === null || end === null || start < 0 || end < start) return null;
  const original = asText(msg.original).trim();
  const medical = asText(msg.medical).trim();
  if (original === '' && medical === '') return null;
  return { start, end, original, medical };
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
