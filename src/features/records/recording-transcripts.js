// A recording's transcript in the store: written when its transcription ends, beside the
// recording's own document and through the same outbox, and read back for the Transcript view.
import { queryDocs } from '../../core/store/cloud.js';
import { getCurrentUid, getSessionGeneration } from '../../core/session/state.js';
import { showWarning } from '../../core/frame/dialogs.js';
import { errorMessage } from '../../core/frame/text.js';
import { keepDocumentsForLater, storeKeptDocument } from './recording-outbox.js';
import {
  TRANSCRIPTS_COLLECTION, joinTranscriptParts, relabelTranscriptPart, transcriptDocuments, transcriptPartFields,
} from './transcript-rules.js';

/**
 * Stores the segments of a transcription_done message with the recording they transcribe
 * (`recording`: its stored { id, clinicId, patientId }). `owner` is who started the recording
 * ({ session, clinicId, userId }): while that session lasts the parts are written now; after
 * its logout they are kept on this computer for that user, as the recording itself is.
 * A message without segments stores nothing. Stored again (the same `createdAtMs`) with another
 * `clinicianSpeaker`, the parts are replaced by the relabelled ones. → how many parts were written or kept.
 */
export async function saveRecordingTranscript(msg, recording, owner, { clinicianSpeaker = '', createdAtMs = Date.now() } = {}) {
  const docs = transcriptDocuments({
    clinicId: recording.clinicId, patientId: recording.patientId, recordingId: recording.id,
    segments: msg && msg.segments, nowMs: createdAtMs, clinicianSpeaker,
  });
  if (!docs.length || !owner) return 0;
  if (owner.session !== getSessionGeneration() || owner.userId !== getCurrentUid()) {
    return keepDocumentsForLater(owner.clinicId, owner.userId, TRANSCRIPTS_COLLECTION, docs) ? docs.length : 0;
  }
  return storeParts(docs, owner);
}

// In order: the first part names how many there are. Without a connection the rest waits in the
// outbox too, behind the part that failed. → how many were written or kept.
async function storeParts(docs, owner) {
  let done = 0;
  try {
    for (const d of docs) {
      await storeKeptDocument(TRANSCRIPTS_COLLECTION, d.id, d.data);
      done += 1;
    }
  } catch (err) {
    if (err.unreached) {
      return keepDocumentsForLater(owner.clinicId, owner.userId, TRANSCRIPTS_COLLECTION, docs.slice(done)) ? docs.length : done;
    }
    await showWarning('Transcript not saved', `The recording's transcript could not be stored: ${errorMessage(err)}`);
  }
  return done;
}

/**
 * The stored transcript of a recording with the clinician chosen in the room ('' to name the
 * voices "Speaker 1" and "Speaker 2" again): every part read is written back relabelled, by the
 * signed-in user. → the transcript as now stored (see loadRecordingTranscript), or null when none
 * was kept; a failure to read is thrown, a failure to store has shown its warning (→ null).
 */
export async function relabelStoredTranscript(clinicId, recordingId, choice) {
  const found = await queryDocs(TRANSCRIPTS_COLLECTION, { where: { clinicId, recordingId } });
  const docs = found.map((d) => ({ id: d.id, fields: transcriptPartFields(d.data) }))
    .filter((d) => d.fields && d.fields.clinicId === clinicId && d.fields.recordingId === recordingId)
    .map((d) => ({ id: d.id, data: relabelTranscriptPart(d.fields, choice) }));
  if (!docs.length) return null;
  const owner = { clinicId, userId: getCurrentUid() };
  if (await storeParts(docs, owner) < docs.length) return null;
  return joinTranscriptParts(docs, { clinicId, recordingId });
}

/**
 * The stored transcript of a recording → { segments, complete }, or null when none was kept.
 * A failure is thrown with the store's message.
 */
export async function loadRecordingTranscript(clinicId, recordingId) {
  const docs = await queryDocs(TRANSCRIPTS_COLLECTION, { where: { clinicId, recordingId } });
  return joinTranscriptParts(docs, { clinicId, recordingId });
}
