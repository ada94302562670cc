// The one module over the Firestore SDK. Every failure comes back as an Error whose message is
// the store's own message, or "Unknown error" when it has none.
//
// Without a connection the SDK would answer reads from its cache and let writes wait for ever.
// Here every read asks the server, and every read and write settles within the store time limit
// (page setting STORE_WRITE_TIMEOUT_MS). A write that ran out of time stays queued in the SDK and
// may still be stored later: its error carries `delivery`, a promise of true once the store has
// it (false when it never gets there in this session).
import { getClient, resetClient } from './cloud-client.js';
import { getStoreTimeoutMs } from '../settings.js';
import { errorMessage } from '../frame/text.js';
import { cleanStoreMessage, timeoutMessage, withTimeout } from './store-rules.js';


function storeError(err) {
  const e = new Error(cleanStoreMessage(errorMessage(err)));
  if (err && typeof err === 'object' && err.code) e.code = err.code;
  return e;
}

// Our own time-outs pass through unchanged; everything else becomes a store error.
const timeouts = new WeakSet();
const passOn = (err) => (err && typeof err === 'object' && timeouts.has(err) ? err : storeError(err));

function timedOut(ms, write, delivery) {
  const e = new Error(timeoutMessage(ms, { write }));
  timeouts.add(e);
  e.code = 'deadline-exceeded';
  if (delivery) e.delivery = delivery;
  return e;
}

// Called after every write the store confirmed (e.g. to store what waited for a connection).
const writeListeners = new Set();
export function onWriteConfirmed(listener) {
  writeListeners.add(listener);
  return () => writeListeners.delete(listener);
}
function announceWrite() {
  for (const fn of [...writeListeners]) {
    try { fn(); } catch (err) { console.error('Write listener failed:', errorMessage(err)); }
  }
}

async function read(fn) {
  const ms = getStoreTimeoutMs();
  try {
    return await withTimeout(Promise.resolve().then(fn), ms, () => timedOut(ms, false));
  } catch (err) {
    throw passOn(err);
  }
}

// Deliveries of this client's writes that have not settled yet (in flight, or queued after a
// time-out). Logout waits for them before the client ends and drops what is left.
let pendingWrites = new Set();

async function write(fn) {
  const ms = getStoreTimeoutMs();
  const sdk = getClient().then(fn);
  const delivery = sdk.then(() => true, () => false);
  const pending = pendingWrites;
  pending.add(delivery);
  delivery.then(() => pending.delete(delivery));
  let result;
  try {
    result = await withTimeout(sdk, ms, () => timedOut(ms, true, delivery));
  } catch (err) {
    throw passOn(err);
  }
  announceWrite();
  return result;
}

// Signs the store client in with a custom token from the clinic access service; from then on every
// request carries the user's identity, which the store's rules check.
export function signInWithToken(customToken) {
  return read(async () => {
    const { sdk, auth } = await getClient();
    await sdk.signInWithCustomToken(auth, customToken);
    return true;
  });
}

// The signed-in user's current ID token (renewed by the SDK when near expiry), for the clinic
// access service; fails when nobody is signed in.
export function currentIdToken() {
  return read(async () => {
    const { auth } = await getClient();
    if (!auth.currentUser) throw new Error('Not signed in to the cloud store. Log out and log in again.');
    return auth.currentUser.getIdToken();
  });
}

// Logout: the next user starts on a fresh client, with no cached documents and no queued
// writes of the previous user.
export function closeStoreSession() {
  pendingWrites = new Set();
  return resetClient();
}

/** How many writes of this session the store has not confirmed or refused yet. */
export const pendingWriteCount = () => pendingWrites.size;

/**
 * Waits up to `ms` for the writes not yet settled (those made meanwhile too); resolves with how
 * many are still unsettled then.
 */
export async function waitForPendingWrites(ms) {
  const pending = pendingWrites;
  const deadline = Date.now() + ms;
  while (pending.size && Date.now() < deadline) {
    let timer;
    const late = new Promise((ok) => { timer = setTimeout(ok, deadline - Date.now()); });
    await Promise.race([Promise.all([...pending]), late]);
    clearTimeout(timer);
  }
  return pending.size;
}

// Write markers. They are made before the SDK may have loaded, so they are our own values, turned
// into the SDK's as the write is made.
class WriteMarker {
  constructor(kind, value) {
    this.kind = kind;
    this.value = value;
  }
}
export const serverTime = () => new WriteMarker('serverTime');
export const increment = (n) => new WriteMarker('increment', n);
export const removeField = () => new WriteMarker('removeField');

function sdkValue(sdk, value) {
  if (value instanceof WriteMarker) {
    if (value.kind === 'serverTime') return sdk.serverTimestamp();
    if (value.kind === 'increment') return sdk.increment(value.value);
    return sdk.deleteField();
  }
  if (Array.isArray(value)) return value.map((v) => sdkValue(sdk, v));
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, sdkValue(sdk, v)]));
  }
  return value;
}

// One document → { id, data } or null when it does not exist. From the server only: a read
// that cannot reach the store fails rather than answering from the client's cache.
export function readDoc(collectionName, id) {
  return read(async () => {
    const { sdk, firestore } = await getClient();
    const snap = await sdk.getDocFromServer(sdk.doc(firestore, collectionName, String(id)));
    return snap.exists() ? { id: snap.id, data: snap.data() } : null;
  });
}

// Kept for callers that say so explicitly; every read is from the server.
export const readDocFromServer = readDoc;

// Where a query goes on after a page: that page's last document as the store read it.
class PageCursor {
  constructor(snapshot) {
    this.snapshot = snapshot;
  }
}

async function runQuery(collectionName, { where: filters = {}, orderBy: order = null, limit = 0, after = null }) {
  const { sdk, firestore } = await getClient();
  const parts = Object.entries(filters).map(([field, value]) => sdk.where(field, '==', value));
  if (order) parts.push(sdk.orderBy(order[0], order[1] === 'desc' ? 'desc' : 'asc'));
  if (after instanceof PageCursor) parts.push(sdk.startAfter(after.snapshot));
  if (limit > 0) parts.push(sdk.limit(limit));
  return (await sdk.getDocsFromServer(sdk.query(sdk.collection(firestore, collectionName), ...parts))).docs;
}

const docEntry = (d) => ({ id: d.id, data: d.data() });

// Equality filters, at most one ordering and a limit → [{ id, data }] in the store's order.
//   queryDocs('patients', { where: { clinicId }, orderBy: ['updatedAtMs', 'desc'], limit: 500 })
export function queryDocs(collectionName, { where: filters = {}, orderBy: order = null, limit = 0 } = {}) {
  return read(async () => (await runQuery(collectionName, { where: filters, orderBy: order, limit })).map(docEntry));
}

// One page of such a query → { docs: [{ id, data }], next }. `next` (null when the page was not
// full) passed back as `after` continues the same query after this page's last document. The
// store resumes from that document's own values, so the next page holds even when it has been
// deleted meanwhile. A cursor belongs to the client that read it: logout ends its use.
//   queryDocsPage('reports', { where: { clinicId, patientId }, orderBy: ['createdAtMs', 'desc'], limit: 50, after })
export function queryDocsPage(collectionName, { where: filters = {}, orderBy: order = null, limit, after = null }) {
  return read(async () => {
    const docs = await runQuery(collectionName, { where: filters, orderBy: order, limit, after });
    const full = limit > 0 && docs.length === limit;
    return { docs: docs.map(docEntry), next: full ? new PageCursor(docs[docs.length - 1]) : null };
  });
}

// Counts the documents that match (equality filters, and `range`: [field, from, before) when
// given) and sums the named number fields, in the store: nothing but the figures is read.
//   countAndSum('reports', { where: { clinicId }, range: ['createdAtMs', start, end], sum: ['totalTokens'] })
//   → { count: 3, sums: { totalTokens: 1234 } }
export function countAndSum(collectionName, { where: filters = {}, range = null, sum: fields = [] } = {}) {
  return read(async () => {
    const { sdk, firestore } = await getClient();
    const parts = Object.entries(filters).map(([field, value]) => sdk.where(field, '==', value));
    if (range) parts.push(sdk.where(range[0], '>=', range[1]), sdk.where(range[0], '<', range[2]));
    const wanted = { count: sdk.count() };
    fields.forEach((f, i) => { wanted[`sum${i}`] = sdk.sum(f); });
    const snap = await sdk.getAggregateFromServer(sdk.query(sdk.collection(firestore, collectionName), ...parts), wanted);
    const data = snap.data();
    return { count: data.count, sums: Object.fromEntries(fields.map((f, i) => [f, data[`sum${i}`] ?? 0])) };
  });
}

// Create or replace a whole document under the given id.
export function createDoc(collectionName, id, data) {
  return write(({ sdk, firestore }) => sdk.setDoc(sdk.doc(firestore, collectionName, String(id)), sdkValue(sdk, data)));
}

// Create under an id generated by the store; resolves with that id.
export function createDocWithGeneratedId(collectionName, data) {
  return write(async ({ sdk, firestore }) => (await sdk.addDoc(sdk.collection(firestore, collectionName), sdkValue(sdk, data))).id);
}

// Create a document only when none exists under the id, in one transaction the store checks:
// resolves true when created, false when a document was already there (it is left as it was).
export function createDocIfAbsent(collectionName, id, data) {
  return write(({ sdk, firestore }) => sdk.runTransaction(firestore, async (tx) => {
    const ref = sdk.doc(firestore, collectionName, String(id));
    if ((await tx.get(ref)).exists()) return false;
    tx.set(ref, sdkValue(sdk, data));
    return true;
  }));
}

// Write the given fields, keeping the rest; creates the document when missing.
export function mergeDoc(collectionName, id, data) {
  return write(({ sdk, firestore }) => sdk.setDoc(sdk.doc(firestore, collectionName, String(id)), sdkValue(sdk, data), { merge: true }));
}

// Change fields of an existing document; fails when it does not exist. A field set to
// removeField() is removed.
export function updateDoc(collectionName, id, data) {
  return write(({ sdk, firestore }) => sdk.updateDoc(sdk.doc(firestore, collectionName, String(id)), sdkValue(sdk, data)));
}
