// The recording outbox on this computer: a finished recording's document waits in local storage
// for its clinic and user until the cloud store has it, and is stored at the next chance (login,
// the platform's "online" notice, the connectivity probe finding the internet again, the next
// confirmed write, or the client delivering its own queued write). The user is told when it is
// kept and when it is stored; a kept entry the store refuses is set aside once, not sent again.
// A recording's transcript parts wait the same way, behind their recording, without a word of
// their own.
import { createDoc, onWriteConfirmed } from '../../core/store/cloud.js';
import { isConnectionFailure, isRefusal } from '../../core/store/store-rules.js';
import { localGetJson, localSetJson, localRemove, recordingOutboxKey, recordingSetAsideKey } from '../../core/store/local.js';
// Deliveries and flushes of an earlier session (see the session generation) no longer speak to the user.
import { getCurrentClinicId, getCurrentUid, getSessionGeneration } from '../../core/session/state.js';
import { showInfo, showWarning } from '../../core/frame/dialogs.js';
import { onInternetRestored } from '../../core/frame/connectivity.js';
import { errorMessage } from '../../core/frame/text.js';
import {
  makeOutboxEntry, readOutboxEntries, addOutboxEntry, removeOutboxEntries, storedLaterText, keptForLaterText, notSavedText,
  addSetAsideEntries, setAsideText, isRecordingEntry, waitsForRecording, RECORDINGS_COLLECTION,
} from './recording-outbox-rules.js';

// Entries ("<collection>/<id>") whose earlier write the cloud client still holds; it reports on them itself.
const awaiting = new Set();
const keyOf = (e) => `${e.collection}/${e.id}`;
let flushing = null;

const load = (cid, uid) => readOutboxEntries(localGetJson(recordingOutboxKey(cid, uid)), cid);
const save = (cid, uid, entries) =>
  (entries.length ? localSetJson(recordingOutboxKey(cid, uid), entries) : localRemove(recordingOutboxKey(cid, uid)));
const sameSession = (cid, uid) => getCurrentClinicId() === cid && getCurrentUid() === uid;

// Only recordings are told about: their transcripts follow them silently.
function markStored(entries, cid, uid, gen) {
  save(cid, uid, removeOutboxEntries(load(cid, uid), entries));
  const told = entries.filter(isRecordingEntry).length;
  if (told && gen === getSessionGeneration() && sameSession(cid, uid)) showInfo('Recording stored', storedLaterText(told));
}

// Entries the store refused are moved out of the outbox into a list of their own on this
// computer, so no later flush sends them again, and the user is told this once.
function setAside(refused, cid, uid) {
  const key = recordingSetAsideKey(cid, uid);
  localSetJson(key, addSetAsideEntries(localGetJson(key), refused, Date.now()));
  save(cid, uid, removeOutboxEntries(load(cid, uid), refused.map((r) => r.entry)));
  const told = refused.filter((r) => isRecordingEntry(r.entry));
  if (told.length) showWarning('Recording set aside', setAsideText(told));
  if (told.length < refused.length) console.warn('Kept transcript parts were refused by the store and set aside:', refused.length - told.length);
}

function watchDelivery(entry, delivery, cid, uid) {
  const gen = getSessionGeneration();
  awaiting.add(keyOf(entry));
  delivery.then((stored) => {
    if (gen !== getSessionGeneration()) return; // logged out meanwhile: the next login stores it again
    awaiting.delete(keyOf(entry));
    if (stored) markStored([entry], cid, uid, gen);
  });
}

/**
 * Stores a document of the collection under the signed-in clinic and user. The document is put
 * in the outbox before the write and taken out once the store confirms it, so neither a dropped
 * connection nor closing the app loses it. Resolves when stored; otherwise fails with an error
 * whose `reason` is the store's, `unreached` tells that it did not reach the store (rather than
 * being refused) and `kept` whether it waits for later.
 */
export async function storeKeptDocument(collection, id, fields) {
  const cid = getCurrentClinicId();
  const uid = getCurrentUid();
  const gen = getSessionGeneration();
  const entry = makeOutboxEntry(id, fields, Date.now(), collection);
  const held = !!(cid && uid && entry && entry.data.clinicId === cid) && save(cid, uid, addOutboxEntry(load(cid, uid), entry));
  if (held) awaiting.add(keyOf(entry)); // a flush meanwhile leaves it to this write
  const drop = () => save(cid, uid, removeOutboxEntries(load(cid, uid), [entry]));
  const failure = (err, kept, unreached) => Object.assign(new Error(errorMessage(err)), { reason: errorMessage(err), kept, unreached });
  try {
    await createDoc(collection, id, fields);
  } catch (err) {
    if (held && gen === getSessionGeneration()) awaiting.delete(keyOf(entry));
    // No connection, or the session ended under the write: the entry waits for the next chance.
    if (isConnectionFailure(err) || (held && gen !== getSessionGeneration())) {
      if (held && err && err.delivery && gen === getSessionGeneration()) watchDelivery(entry, err.delivery, cid, uid);
      throw failure(err, held, true);
    }
    // The store refused it; trying again would not help.
    if (held) drop();
    throw failure(err, false, false);
  }
  if (held && gen === getSessionGeneration()) awaiting.delete(keyOf(entry));
  if (held) drop();
}

/**
 * Stores a recording's document (see storeKeptDocument); fails with what the user is told,
 * saying whether the document is kept for later (and `kept` on the error).
 */
export async function storeRecordingDocument(id, fields) {
  try {
    await storeKeptDocument(RECORDINGS_COLLECTION, id, fields);
  } catch (err) {
    const told = new Error(err.unreached ? keptForLaterText(err.reason, err.kept) : notSavedText(err.reason));
    told.kept = err.kept === true;
    throw told;
  }
}

/**
 * Puts a recording's document in the outbox of its own clinic and user without writing it: a
 * recording whose session ended before its files came is stored at that user's next login (or
 * at once, when that user is the one signed in now). → whether it was kept.
 */
export function keepRecordingForLater(clinicId, userId, id, fields) {
  return keepDocumentsForLater(clinicId, userId, RECORDINGS_COLLECTION, [{ id, data: fields }]);
}

/** Puts documents ({ id, data }) of the collection in that user's outbox, all or none. → whether kept. */
export function keepDocumentsForLater(clinicId, userId, collection, docs) {
  const cid = String(clinicId ?? '').trim();
  const uid = String(userId ?? '').trim();
  const entries = docs.map((d) => makeOutboxEntry(d.id, d.data, Date.now(), collection));
  if (!cid || !uid || !entries.length || entries.some((e) => !e || e.data.clinicId !== cid)) return false;
  if (!save(cid, uid, addOutboxEntry(load(cid, uid), ...entries))) return false;
  if (sameSession(cid, uid)) {
    flushRecordingOutbox().catch((err) => console.error('Kept recordings not stored:', errorMessage(err)));
  }
  return true;
}

async function storeKept() {
  const cid = getCurrentClinicId();
  const uid = getCurrentUid();
  if (!cid || !uid) return 0;
  const gen = getSessionGeneration();
  const stored = [];
  const refused = [];
  // Recordings not stored in this pass: their transcripts wait with them.
  const waiting = new Set();
  for (const e of load(cid, uid)) {
    if (awaiting.has(keyOf(e)) || waitsForRecording(e, waiting)) {
      if (isRecordingEntry(e)) waiting.add(e.id);
      continue;
    }
    try {
      // The id was fixed when the entry was made, so a repeat replaces rather than duplicates.
      await createDoc(e.collection, e.id, e.data);
      stored.push(e);
    } catch (err) {
      if (isRecordingEntry(e)) waiting.add(e.id);
      if (err && err.delivery) watchDelivery(e, err.delivery, cid, uid);
      if (isConnectionFailure(err)) break; // still no connection: the rest waits as well
      // Sending it again would get the same answer.
      if (isRefusal(err)) refused.push({ entry: e, reason: errorMessage(err) });
      else console.warn('A kept recording could not be stored:', errorMessage(err));
    }
    if (gen !== getSessionGeneration()) break;
  }
  if (stored.length) markStored(stored, cid, uid, gen);
  // After a logout they stay in the outbox, to be told about at the user's next login.
  if (refused.length && gen === getSessionGeneration() && sameSession(cid, uid)) setAside(refused, cid, uid);
  return stored.length;
}

/** Stores what is kept for the signed-in user; resolves with how many were stored. */
export function flushRecordingOutbox() {
  if (!flushing) flushing = storeKept().finally(() => { flushing = null; });
  return flushing;
}

/** Logout: what the previous session waited for is no longer watched (the entries stay). */
export function resetRecordingOutboxSession() {
  awaiting.clear();
  flushing = null;
}

let started = false;
export function startRecordingOutbox() {
  if (started) return;
  started = true;
  const retry = () => {
    flushRecordingOutbox().catch((err) => console.error('Kept recordings not stored:', errorMessage(err)));
  };
  if (typeof window !== 'undefined') window.addEventListener('online', retry);
  onInternetRestored(retry);
  onWriteConfirmed(retry);
}
