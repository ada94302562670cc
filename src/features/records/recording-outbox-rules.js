// The recording outbox: documents of finished recordings that could not be stored for want of a
// connection, kept on this computer per clinic and user until the store takes them. Pure rules;
// the stored value is outside input and is checked field by field before anything is written.
// An entry is a `recordings` document or a part of a recording's transcript (`collection`;
// entries without one, kept before transcripts were, are recordings).
import { TRANSCRIPTS_COLLECTION, transcriptPartFields } from './transcript-rules.js';

export const RECORDINGS_COLLECTION = 'recordings';

// Document ids as generateTimeId makes them ("<ms>_<n>"); nothing that could name another path.
const ID_PATTERN = /^[0-9]{1,16}_[0-9]{1,7}$/;
// A transcript's parts after the first add "_<part>".
const PART_ID_PATTERN = /^[0-9]{1,16}_[0-9]{1,7}(_[0-9]{1,2})?$/;

const TEXT_FIELDS = ['clinicId', 'patientId', 'mixedPath', 'systemPath', 'micPath', 'mixedFileName', 'systemFileName', 'micFileName', 'source'];
const NUMBER_FIELDS = ['createdAtMs', 'durationSeconds'];

// The recording document's fields, or null when the value is not one.
function recordingFields(data) {
  if (!data || typeof data !== 'object' || Array.isArray(data)) return null;
  const out = {};
  for (const f of TEXT_FIELDS) {
    if (typeof data[f] !== 'string') return null;
    out[f] = data[f];
  }
  for (const f of NUMBER_FIELDS) {
    if (typeof data[f] !== 'number' || !Number.isFinite(data[f])) return null;
    out[f] = data[f];
  }
  if (!out.clinicId.trim() || !out.patientId.trim() || !out.mixedPath.trim()) return null;
  return out;
}

const KINDS = {
  [RECORDINGS_COLLECTION]: { ids: ID_PATTERN, fields: recordingFields },
  [TRANSCRIPTS_COLLECTION]: { ids: PART_ID_PATTERN, fields: transcriptPartFields },
};

/**
 * An outbox entry for a document of the collection (a recording's by default), or null when
 * collection, id or fields are unusable.
 */
export function makeOutboxEntry(id, fields, queuedAtMs, collection = RECORDINGS_COLLECTION) {
  const kind = Object.hasOwn(KINDS, collection) ? KINDS[collection] : null;
  const data = kind && kind.fields(fields);
  if (!data || !kind.ids.test(String(id ?? ''))) return null;
  return { id: String(id), collection, data, queuedAtMs: Number.isFinite(queuedAtMs) ? queuedAtMs : 0 };
}

const entryOf = (raw) => (raw && typeof raw === 'object'
  ? makeOutboxEntry(raw.id, raw.data, raw.queuedAtMs, raw.collection ?? RECORDINGS_COLLECTION) : null);

/** Whether the entry is a recording's own document (those are what the user is told about). */
export const isRecordingEntry = (e) => e.collection === RECORDINGS_COLLECTION;

// Entries are told apart by collection and id: a transcript's first part shares its recording's id.
const entryKey = (e) => `${e.collection}/${e.id}`;

/**
 * The usable entries of a stored outbox value (parsed JSON) for this clinic: anything malformed,
 * repeated or of another clinic is left out.
 */
export function readOutboxEntries(value, clinicId) {
  if (!Array.isArray(value)) return [];
  const seen = new Set();
  const out = [];
  for (const raw of value) {
    const e = entryOf(raw);
    if (!e || seen.has(entryKey(e)) || e.data.clinicId !== clinicId) continue;
    seen.add(entryKey(e));
    out.push(e);
  }
  return out;
}

/** The list with the entries added, replacing those with the same key (a retry stores one document). */
export function addOutboxEntry(entries, ...added) {
  const keys = new Set(added.map(entryKey));
  return [...entries.filter((e) => !keys.has(entryKey(e))), ...added];
}

/** The list without the given entries (matched by collection and id). */
export function removeOutboxEntries(entries, gone) {
  const keys = new Set(gone.map(entryKey));
  return entries.filter((e) => !keys.has(entryKey(e)));
}

/**
 * Whether a kept entry must wait: a transcript part whose recording is itself still waiting
 * (`waitingRecordingIds`) would be refused by the store, which checks that the recording exists.
 */
export const waitsForRecording = (e, waitingRecordingIds) =>
  e.collection === TRANSCRIPTS_COLLECTION && waitingRecordingIds.has(e.data.recordingId);

const SAVE_FAILED = 'Failed to save recording metadata to Firestore: ';

/** What the user is told when the store refused a recording's document. */
export const notSavedText = (storeMessage) => SAVE_FAILED + storeMessage;

/**
 * What the user is told when a recording's document could not reach the store: the store's
 * first sentence (its advice to try again does not apply here), then whether it is kept.
 */
export function keptForLaterText(storeMessage, kept) {
  const m = String(storeMessage ?? '');
  const first = (/^.*?[.!?](?=\s|$)/s.exec(m) || [m])[0];
  return kept
    ? `${SAVE_FAILED}${first}\n\nThe recording's details are kept on this computer and will be stored when the connection to the cloud store returns.`
    : `${SAVE_FAILED}${first}\n\nThe recording's details could not be kept on this computer either; the audio files are still on disk.`;
}

/** What the user is told when kept recordings have been stored. */
export function storedLaterText(count) {
  return count === 1
    ? 'A recording kept on this computer while the cloud store could not be reached has now been stored.'
    : `${count} recordings kept on this computer while the cloud store could not be reached have now been stored.`;
}

/**
 * The set-aside list (parsed JSON) with refused entries added, each with the store's reason and
 * when it was refused; an entry already there under the same id is replaced.
 */
export function addSetAsideEntries(value, refused, nowMs) {
  const prior = Array.isArray(value) ? value.filter((e) => entryOf(e)) : [];
  const keys = new Set(refused.map((r) => entryKey(r.entry)));
  return [
    ...prior.filter((e) => !keys.has(entryKey(entryOf(e)))),
    ...refused.map(({ entry, reason }) => ({ ...entry, refusedAtMs: nowMs, reason: String(reason ?? '') })),
  ];
}

/** What the user is told, once, when the store refused kept recordings and they were set aside. */
export function setAsideText(refused) {
  const n = refused.length;
  const paths = refused.map((r) => r.entry.data.mixedPath);
  const head = n === 1
    ? `The cloud store refused the details of a recording kept on this computer: ${refused[0].reason}`
    : `The cloud store refused the details of ${n} recordings kept on this computer: ${refused[0].reason}`;
  const files = n === 1 ? `The audio file is still on disk: ${paths[0]}` : `The audio files are still on disk:\n${paths.join('\n')}`;
  return `${head}\n\n${n === 1 ? 'They are' : 'Their details are'} set aside on this computer and will not be sent again. ${files}`;
}
