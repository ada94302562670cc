// How recordings and reports are shown in the patient's lists and where a recording's audio is
// fetched from. Pure: stored documents may hold anything, so every field is read defensively.

const asText = (v) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

/** A time in ms as the local date and time; '' when not a valid time, 1970 when absent. */
export function formatRecordTime(ms, locale = undefined) {
  const n = ms === null || ms === undefined ? 0 : typeof ms === 'number' || typeof ms === 'string' ? Number(ms) : NaN;
  if (typeof ms === 'string' && ms.trim() === '') return '';
  const d = new Date(n);
  if (!Number.isFinite(n) || Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(locale);
}

/** Seconds as mm:ss from whole seconds; minutes are not capped, negatives and junk give 00:00. */
export function formatDuration(seconds) {
  const n = typeof seconds === 'number' || typeof seconds === 'string' ? Number(seconds) : NaN;
  const whole = Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  const mm = String(Math.floor(whole / 60)).padStart(2, '0');
  const ss = String(whole % 60).padStart(2, '0');
  return `${mm}:${ss}`;
}

// The fields every patient record is listed by; the rest is kept as stored.
function patientRecordBase(id, data) {
  const d = data && typeof data === 'object' ? data : {};
  return { ...d, id: String(id), clinicId: asText(d.clinicId).trim(), patientId: asText(d.patientId).trim() };
}

/** A stored recording as the list keeps it; wrong-typed fields become empty ones. */
export function toRecordingRecord(id, data) {
  const r = patientRecordBase(id, data);
  return { ...r, mixedPath: typeof r.mixedPath === 'string' ? r.mixedPath : '', mixedFileName: asText(r.mixedFileName) };
}

/** A stored report as the list keeps it. */
export function toReportRecord(id, data) {
  const r = patientRecordBase(id, data);
  return { ...r, generatedText: typeof r.generatedText === 'string' ? r.generatedText : '' };
}

/** Keeps the records of this clinic and patient (a query answer is checked, not trusted). */
export function recordsOf(list, clinicId, patientId) {
  return (Array.isArray(list) ? list : []).filter((r) => r && r.clinicId === clinicId && r.patientId === patientId);
}

/** The recording row's two lines. */
export function recordingRowText(r) {
  const name = asText(r && r.mixedFileName).trim() || 'mixed.wav';
  return { name, meta: `${formatRecordTime(r ? r.createdAtMs : undefined)} · ${formatDuration(r ? r.durationSeconds : 0)}` };
}

/** A report's title: the format's label, else its key, else "Report". */
export function reportTitle(r) {
  return asText(r && r.reportFormatLabel).trim() || asText(r && r.reportFormatKey).trim() || 'Report';
}

/** The report row's second line: creation time and, when known, " · " and the provider. */
export function reportRowMeta(r) {
  const provider = asText(r && r.providerName).trim();
  const when = formatRecordTime(r ? r.createdAtMs : undefined);
  return provider ? `${when} · ${provider}` : when;
}

/** Whether the report was saved again after it was created. */
export function isReportEdited(r) {
  const created = Number(r && r.createdAtMs);
  const updated = Number(r && r.updatedAtMs);
  return Number.isFinite(updated) && updated > (Number.isFinite(created) ? created : 0);
}

/** The viewer's meta line: created, "by" the provider, "edited" and when. */
export function reportViewerMeta(r) {
  const parts = [formatRecordTime(r ? r.createdAtMs : undefined)];
  const provider = asText(r && r.providerName).trim();
  if (provider) parts.push(`by ${provider}`);
  if (isReportEdited(r)) parts.push(`edited ${formatRecordTime(r.updatedAtMs)}`);
  return parts.join(' · ');
}

// The shell streams a recording's file from disk under the page's own origin.
export const LOCAL_AUDIO_PATH = '/local-audio';

/** The address the player fetches a local recording from. */
export function localAudioAddress(path) {
  return `${LOCAL_AUDIO_PATH}?path=${encodeURIComponent(String(path))}`;
}

/**
 * The audio bytes a WAV file announces, from its first bytes: → { ok: true, dataBytes } or
 * { ok: false, error }; dataBytes is -1 when the data chunk lies beyond the bytes given.
 * `more`: the file goes on beyond the bytes given, so a data chunk whose header ends right at
 * their end still holds what it announces.
 */
export function wavDataBytes(bytes, { more = false } = {}) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(0);
  const tag = (at) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
  const u32 = (at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
  if (b.length === 0) return { ok: false, error: 'Empty audio data' };
  if (b.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return { ok: false, error: 'Not a WAV audio file' };
  let at = 12;
  while (at + 8 <= b.length) {
    const size = u32(at + 4);
    // A file that ends with the data chunk's header holds no audio, whatever the header says.
    if (tag(at) === 'data') return { ok: true, dataBytes: more || b.length > at + 8 ? size : 0 };
    at += 8 + size + (size % 2);
  }
  return { ok: true, dataBytes: -1 };
}
