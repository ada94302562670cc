#!/usr/bin/env node
// Moves an existing store to the secured mode, once, before the page is switched to it
// (CLINIC_ACCESS_URL) and the store rules are deployed:
//
//   node scripts/secure-store.mjs --project <projectId> [--dry-run]
//
// - every `users` document with `passwordHash` or `password`: the credential goes to
//   `user_credentials/<document id>` (a plain-text `password` is hashed first, with the page's
//   argon2id module), then both fields are removed from the users document;
// - the OpenAI key of the `api_key` documents (the first non-empty of `cnfj_xxd`, `apiKey`,
//   `openaiApiKey`, in the documents' store order, as the page picked it) goes to
//   `clinic_secrets/_default`, and the `api_key` documents are deleted.
//
// Running it again finds nothing left to move. It prints counts, never a credential or the key.
// --dry-run reads and counts but writes nothing.
// With FIRESTORE_EMULATOR_HOST set it works on that emulator; otherwise on the real project with
// the application default credentials (gcloud auth application-default login).
import { deleteApp, initializeApp } from 'firebase-admin/app';
import { FieldPath, getFirestore } from 'firebase-admin/firestore';
import { hashPassword } from '../src/core/session/password-hash.js';
import { OPENAI_API_KEY_FIELD, OPENAI_KEY_PREFIX, normalizeOpenAiApiKey } from '../src/features/reports/report-payload.js';
import { clearLegacyFields, hasLegacyFields, legacyCredential, putCredential } from '../services/credential-store.mjs';
import { DEFAULT_SECRET, SECRETS } from '../services/chat-pass-through.mjs';
import { readCommandLine, refuse } from './lib/command-line.mjs';

const USAGE = 'usage: secure-store.mjs --project ID [--dry-run]';
const KEY_FIELDS = [OPENAI_API_KEY_FIELD, 'apiKey', 'openaiApiKey'];
// Two writes per users document; a batch takes at most 500.
const PAGE = 200;


// The key the page would have used: per document the first field with text, in store order.
function pickLegacyKey(docs) {
  for (const d of docs) {
    const raw = KEY_FIELDS.map((f) => d.data[f]).find((v) => typeof v === 'string' && v.trim() !== '') || '';
    const key = normalizeOpenAiApiKey(raw);
    if (key) return { key, documentId: d.id };
  }
  return null;
}

async function moveCredentials(db, dryRun) {
  const counts = { moved: 0, hashed: 0, emptied: 0, clean: 0 };
  let last = null;
  for (;;) {
    let q = db.collection('users').orderBy(FieldPath.documentId()).limit(PAGE);
    if (last) q = q.startAfter(last);
    const snap = await q.get();
    if (snap.empty) break;
    const batch = db.batch();
    for (const doc of snap.docs) {
      const data = doc.data();
      if (!hasLegacyFields(data)) {
        counts.clean += 1;
        continue;
      }
      const legacy = legacyCredential(data);
      if (!legacy) {
        counts.emptied += 1;
        clearLegacyFields(batch, db, doc.id, data);
        continue;
      }
      counts.moved += 1;
      if (legacy.password !== undefined) counts.hashed += 1;
      if (dryRun) continue;
      const passwordHash = legacy.passwordHash ?? await hashPassword(legacy.password);
      putCredential(batch, db, doc.id, passwordHash, data);
    }
    if (!dryRun) await batch.commit();
    last = snap.docs[snap.docs.length - 1].id;
  }
  return counts;
}

async function moveKey(db, dryRun) {
  const snap = await db.collection('api_key').get();
  const docs = snap.docs.map((d) => ({ id: d.id, data: d.data() }));
  const picked = pickLegacyKey(docs);
  if (!dryRun) {
    const batch = db.batch();
    if (picked) batch.set(db.collection(SECRETS).doc(DEFAULT_SECRET), { openaiApiKey: picked.key });
    for (const d of snap.docs) batch.delete(d.ref);
    await batch.commit();
  }
  return { documents: docs.length, from: picked ? picked.documentId : '', prefixed: picked ? picked.key.startsWith(OPENAI_KEY_PREFIX) : true };
}

async function main() {
  const args = readCommandLine('secure-store', USAGE, { project: { type: 'string' }, 'dry-run': { type: 'boolean', default: false } });
  const projectId = (args.project || '').trim();
  if (!projectId) refuse('secure-store', USAGE, '--project is required');
  const dryRun = args['dry-run'];
  const emulator = (process.env.FIRESTORE_EMULATOR_HOST || '').trim();

  const app = initializeApp({ projectId }, 'secure-store');
  try {
    const db = getFirestore(app);
    const would = dryRun ? 'would be ' : '';
    console.log(`project: ${projectId}${emulator ? ` (emulator ${emulator})` : ''}${dryRun ? ' — dry run, nothing written' : ''}`);
    const c = await moveCredentials(db, dryRun);
    console.log(`users: ${c.moved} credential(s) ${would}moved to user_credentials (${c.hashed} hashed from plain text), `
      + `${c.emptied} empty credential field set(s) ${would}removed, ${c.clean} document(s) already without credential fields`);
    const k = await moveKey(db, dryRun);
    if (!k.documents) console.log('api_key: no documents, nothing to move');
    else {
      console.log(k.from
        ? `api_key: the key of document "${k.from}" ${would}moved to ${SECRETS}/${DEFAULT_SECRET}; ${k.documents} document(s) ${would}deleted`
        : `api_key: no document holds a key; ${k.documents} document(s) ${would}deleted`);
      if (!k.prefixed) console.log(`api_key: warning: the key does not start with "${OPENAI_KEY_PREFIX}"`);
    }
  } finally {
    await deleteApp(app);
  }
}

main().catch((err) => {
  console.error(`secure-store: ${err && err.message ? err.message : err}`);
  process.exit(1);
});
