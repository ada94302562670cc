// The `recordings` document a finished recording becomes. Pure.
import { asNumber, asText } from '../../core/frame/text.js';

// Every recording captures the call's both sides.
export const FIXED_AUDIO_SOURCE = 'system+mic';

/** The last component of a path, split at "/" and "\" ('' for none). */
export function fileNameOfPath(path) {
  const parts = asText(path).split(/[/\\]/);
  return parts[parts.length - 1];
}

const pathField = (v) => (typeof v === 'string' ? v : '');

/**
 * The `recordings` document for a recording_files message, or null when there is nothing to
 * store (no clinic, no patient, no mixed file). The audio stays on this computer; only its
 * paths and names are stored.
 */
export function recordingDocumentFields(msg, { clinicId, patientId, nowMs }) {
  const m = msg && typeof msg === 'object' ? msg : {};
  const clinic = asText(clinicId).trim();
  const patient = asText(patientId).trim();
  const mixedPath = pathField(m.mixed_path);
  if (!clinic || !patient || mixedPath.trim() === '') return null;
  const systemPath = pathField(m.system_path);
  const micPath = pathField(m.mic_path);
  return {
    clinicId: clinic,
    patientId: patient,
    createdAtMs: nowMs,
    durationSeconds: asNumber(m.duration_seconds) ?? 0,
    mixedPath,
    systemPath,
    micPath,
    mixedFileName: fileNameOfPath(mixedPath) || 'mixed.wav',
    systemFileName: systemPath ? fileNameOfPath(systemPath) : '',
    micFileName: micPath ? fileNameOfPath(micPath) : '',
    source: FIXED_AUDIO_SOURCE,
  };
}
