// A recording's transcript as the store keeps it: the turns (start, end, speaker, original text)
// of the backend's transcription_done, checked and capped, split into `recording_transcripts`
// documents that each stay well under the store's 1 MiB document limit. Pure.
import { formatDuration } from './record-display.js';
import { bothRoomSpeakers, chosenSpeaker, readClinicianChoice, roomSpeakerOf, speakerName } from './speaker-rules.js';

export const TRANSCRIPTS_COLLECTION = 'recording_transcripts';

// A 3-hour consultation is about 2,000 turns and 200 KB of text; these bounds leave room for far
// more while keeping hostile input from growing without end.
export const MAX_SEGMENTS = 20000;
export const MAX_SEGMENTS_PER_PART = 5000;
export const MAX_TEXT_CHARS = 4000;
export const MAX_SPEAKER_CHARS = 40;
export const MAX_PARTS = 20;
const MAX_SECONDS = 24 * 3600;
// Estimated bytes per document, below the store's 1,048,576 (its field names, its other fields).
export const PART_BYTE_BUDGET = 900000;

const encoder = new TextEncoder();
const utf8Bytes = (s) => encoder.encode(s).length;

// The store counts a string as its UTF-8 bytes plus one, a number as 8, a map field as its name
// plus one and its value: start, end, speaker and original with their names.
export const segmentBytes = (s) => 45 + utf8Bytes(s.speaker) + utf8Bytes(s.original);

const seconds = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(Math.max(v, 0), MAX_SECONDS) : null);
const text = (v, max) => (typeof v === 'string' ? v.slice(0, max) : '');

/** One turn in stored form, or null when it has no usable start. */
export function toSegment(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const start = seconds(raw.start_seconds ?? raw.start);
  if (start === null) return null;
  const end = Math.max(start, seconds(raw.end_seconds ?? raw.end) ?? start);
  return { start, end, speaker: text(raw.speaker, MAX_SPEAKER_CHARS).trim(), original: text(raw.original, MAX_TEXT_CHARS) };
}

/** The backend's (or a stored part's) segments in stored form; unusable ones are left out. */
export function transcriptSegments(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const raw of list.slice(0, MAX_SEGMENTS)) {
    const s = toSegment(raw);
    if (s) out.push(s);
  }
  return out;
}

/** The segments cut into runs that each fit one document; beyond MAX_PARTS the rest is dropped. */
export function splitSegments(segments) {
  const parts = [];
  let run = [];
  let bytes = 0;
  for (const s of segments) {
    const b = segmentBytes(s);
    if (run.length && (bytes + b > PART_BYTE_BUDGET || run.length >= MAX_SEGMENTS_PER_PART)) {
      parts.push(run);
      if (parts.length === MAX_PARTS) return parts;
      run = [];
      bytes = 0;
    }
    run.push(s);
    bytes += b;
  }
  if (run.length) parts.push(run);
  return parts;
}

/** The id of a transcript's part: the recording's id, then "_<n>" for parts after the first. */
export const transcriptPartId = (recordingId, part) => (part === 0 ? recordingId : `${recordingId}_${part}`);

/**
 * A stored part with its room speakers named after a choice of the clinician ('' for none:
 * "speaker_1"/"speaker_2" again); the part's turns and their split stay as they are.
 */
export function relabelTranscriptPart(fields, choice) {
  const before = readClinicianChoice(fields.clinicianSpeaker);
  const after = readClinicianChoice(choice);
  const { clinicianSpeaker, ...rest } = fields;
  const segments = fields.segments.map((s) => ({ ...s, speaker: chosenSpeaker(roomSpeakerOf(s.speaker, before), after) }));
  return after ? { ...rest, segments, clinicianSpeaker: after } : { ...rest, segments };
}

/**
 * The `recording_transcripts` documents ({ id, data }) for a recording's segments (raw, from the
 * backend) with the clinician chosen in the room, if any; none when there are no segments or no
 * recording to keep them with.
 */
export function transcriptDocuments({ clinicId, patientId, recordingId, segments, nowMs, clinicianSpeaker = '' }) {
  const cid = typeof clinicId === 'string' ? clinicId.trim() : '';
  const pid = typeof patientId === 'string' ? patientId.trim() : '';
  const rid = typeof recordingId === 'string' ? recordingId.trim() : '';
  if (!cid || !pid || !rid) return [];
  const parts = splitSegments(transcriptSegments(segments));
  return parts.map((run, part) => ({
    id: transcriptPartId(rid, part),
    data: relabelTranscriptPart({
      clinicId: cid, patientId: pid, recordingId: rid, part, partCount: parts.length, createdAtMs: nowMs, segments: run,
    }, clinicianSpeaker),
  }));
}

/** A stored part's fields, checked (outbox entries and read-back documents), or null. */
export function transcriptPartFields(data) {
  if (!data || typeof data !== 'object' || Array.isArray(data)) return null;
  for (const f of ['clinicId', 'patientId', 'recordingId']) if (typeof data[f] !== 'string' || !data[f].trim()) return null;
  for (const f of ['part', 'partCount']) if (!Number.isInteger(data[f]) || data[f] < 0 || data[f] > MAX_PARTS) return null;
  if (!Array.isArray(data.segments) || data.segments.length > MAX_SEGMENTS_PER_PART) return null;
  const fields = {
    clinicId: data.clinicId, patientId: data.patientId, recordingId: data.recordingId, part: data.part, partCount: data.partCount,
    createdAtMs: typeof data.createdAtMs === 'number' && Number.isFinite(data.createdAtMs) ? data.createdAtMs : 0,
    segments: transcriptSegments(data.segments),
  };
  const choice = readClinicianChoice(data.clinicianSpeaker);
  return choice ? { ...fields, clinicianSpeaker: choice } : fields;
}

/**
 * The stored parts of one recording's transcript, joined in order → { segments, complete,
 * clinicianSpeaker }, or null when none is usable. Parts of another recording or clinic are left out.
 */
export function joinTranscriptParts(docs, { clinicId, recordingId }) {
  const byPart = new Map();
  for (const d of Array.isArray(docs) ? docs : []) {
    const p = transcriptPartFields(d && d.data);
    if (p && p.clinicId === clinicId && p.recordingId === recordingId && !byPart.has(p.part)) byPart.set(p.part, p);
  }
  if (!byPart.size) return null;
  const parts = [...byPart.values()].sort((a, b) => a.part - b.part);
  const count = parts[0].partCount;
  const complete = parts.length === count && parts.every((p, i) => p.part === i && p.partCount === count);
  return { segments: parts.flatMap((p) => p.segments), complete, clinicianSpeaker: parts[0].clinicianSpeaker || '' };
}

/** Whether a joined transcript's turns were told apart in the room (both voices spoke), so who
 *  the clinician is can be chosen: still as "speaker_1"/"speaker_2", or with a choice stored. */
export const roomTranscript = (found) => !!found && (found.clinicianSpeaker !== '' || bothRoomSpeakers(found.segments));

/** A turn as its line shows it: { at, time ("mm:ss"), speaker ('' for none), text }. */
export function transcriptLine(s) {
  const speaker = speakerName(s.speaker) || s.speaker;
  return { at: s.start, time: formatDuration(s.start), speaker, text: s.original };
}

/** Whether the line holds the searched words (case-insensitive; an empty search holds all). */
export function lineMatches(line, query) {
  const q = String(query ?? '').trim().toLowerCase();
  return !q || `${line.speaker} ${line.text}`.toLowerCase().includes(q);
}
