#!/usr/bin/env node
// Moves an existing store to the secured mode, once, before the page is switched to it
// (CLINIC_ACCESS_URL) and the store rules are deployed:
//
//   node scripts/secure-store.mjs --project <projectId> [--dry-run] [--backfill-usage]
//
// - every `users` document with `passwordHash` or `password`: the credential goes to
//   `user_credentials/<document id>` (a plain-text `password` is hashed first, with the page's
//   argon2id module), then both fields are removed from the users document;
// - the OpenAI key of the `api_key` documents (the first non-empty of `cnfj_xxd`, `apiKey`,
//   `openaiApiKey`, in the documents' store order, as the page picked it) goes to
//   `clinic_secrets/_default`, and the `api_key` documents are deleted.
//
// - every address of the `users` documents (trimmed, lower-cased) gets `account_emails/<address>`
//   naming its account, which the service then keeps unique; an address that several active
//   documents carry gets none and is printed: sign-in and reset refuse it until a clinic admin
//   changes or deactivates all but one of those documents and the script runs again.
//
// - with --backfill-usage, the reports made before the secured mode get usage records, so the
//   Usage tab's earlier months show their tokens (scripts/lib/usage-backfill.mjs): each capped at
//   what one report can cost (CHAT_MAX_TOKENS, and the prompt CHAT_BODY_LIMIT_BYTES holds, as the
//   service has them in this environment), since a client wrote those counts.
//
// Running it again finds nothing left to move. It prints counts, never a credential or the key.
// --dry-run reads and counts but writes nothing.
// With FIRESTORE_EMULATOR_HOST set it works on that emulator; otherwise on the real project with
// the application default credentials (gcloud auth application-default login).
import { deleteApp, initializeApp } from 'firebase-admin/app';
import { getFirestore } from 'firebase-admin/firestore';
import { hashPassword } from '../src/core/session/password-hash.js';
import { OPENAI_API_KEY_FIELD, OPENAI_KEY_PREFIX, normalizeOpenAiApiKey } from '../src/features/reports/report-payload.js';
import { clearLegacyFields, hasLegacyFields, legacyCredential, putCredential } from '../services/credential-store.mjs';
import { DEFAULT_SECRET, SECRETS } from '../services/chat-pass-through.mjs';
import { ACCOUNT_EMAILS, accountOf, isIndexableEmail, normalizeEmail } from '../services/account-emails.mjs';
import { readCommandLine, refuse } from './lib/command-line.mjs';
import { backfillUsage, reportTokenCaps } from './lib/usage-backfill.mjs';
import { pagesOf } from './lib/store-pages.mjs';
import { readSettings } from '../services/settings.mjs';
import { USAGE_RECORDS } from '../services/usage-totals.mjs';

const USAGE = 'usage: secure-store.mjs --project ID [--dry-run] [--backfill-usage]';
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

async function moveCredentials(db, dryRun, byEmail) {
  const counts = { moved: 0, hashed: 0, emptied: 0, clean: 0 };
  for await (const docs of pagesOf(db, 'users', PAGE)) {
    const batch = db.batch();
    for (const doc of docs) {
      const data = doc.data();
      const email = normalizeEmail(data.email);
      if (email) byEmail.set(email, [...(byEmail.get(email) || []), { id: doc.id, data }]);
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
  }
  return counts;
}

// The account of each address, where there is exactly one; entries already there are kept.
async function indexEmails(db, dryRun, byEmail) {
  const counts = { indexed: 0, kept: 0, unusable: 0, ambiguous: [] };
  const owners = [];
  for (const [email, docs] of byEmail) {
    const { doc, ambiguous } = accountOf(docs);
    if (ambiguous) counts.ambiguous.push(`${email} (${docs.map((d) => d.id).join(', ')})`);
    else if (!isIndexableEmail(email)) counts.unusable += 1;
    else owners.push([email, doc]);
  }
  for (let i = 0; i < owners.length; i += PAGE) {
    const page = owners.slice(i, i + PAGE);
    const refs = page.map(([email]) => db.collection(ACCOUNT_EMAILS).doc(email));
    const existing = await db.getAll(...refs);
    const batch = db.batch();
    page.forEach(([email, doc], k) => {
      if (existing[k].exists) { counts.kept += 1; return; }
      counts.indexed += 1;
      batch.set(refs[k], { email, userDocId: doc.id, clinicId: String(doc.data.clinicId ?? '').trim() });
    });
    if (!dryRun) await batch.commit();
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

function printBackfill(b, caps, would) {
  console.log(`${USAGE_RECORDS}: ${b.imported} record(s) ${would}imported from reports made before the secured mode `
    + `(${b.tokens} tokens), ${b.capped.length} of them capped at what one report can cost `
    + `(${caps.prompt} prompt + ${caps.completion} answer tokens); ${b.kept} imported before, `
    + `${b.later} counted by the service, ${b.noTokens} without tokens, ${b.unusable} without clinic or time`);
  for (const c of b.capped) console.log(`  reports/${c.reportId}: ${c.from} tokens ${would}recorded as ${c.to}`);
}

async function main() {
  const args = readCommandLine('secure-store', USAGE, {
    project: { type: 'string' }, 'dry-run': { type: 'boolean', default: false }, 'backfill-usage': { type: 'boolean', default: false },
  });
  const projectId = (args.project || '').trim();
  if (!projectId) refuse('secure-store', USAGE, '--project is required');
  const dryRun = args['dry-run'];
  const { settings, problems } = readSettings(process.env);
  if (args['backfill-usage'] && problems.length) refuse('secure-store', USAGE, problems.join('; '));
  const emulator = (process.env.FIRESTORE_EMULATOR_HOST || '').trim();

  const app = initializeApp({ projectId }, 'secure-store');
  try {
    const db = getFirestore(app);
    const would = dryRun ? 'would be ' : '';
    console.log(`project: ${projectId}${emulator ? ` (emulator ${emulator})` : ''}${dryRun ? ' — dry run, nothing written' : ''}`);
    const byEmail = new Map();
    const c = await moveCredentials(db, dryRun, byEmail);
    console.log(`users: ${c.moved} credential(s) ${would}moved to user_credentials (${c.hashed} hashed from plain text), `
      + `${c.emptied} empty credential field set(s) ${would}removed, ${c.clean} document(s) already without credential fields`);
    const e = await indexEmails(db, dryRun, byEmail);
    console.log(`${ACCOUNT_EMAILS}: ${e.indexed} address(es) ${would}indexed, ${e.kept} already indexed, ${e.unusable} not usable as an address`);
    if (e.ambiguous.length) {
      console.log(`${ACCOUNT_EMAILS}: ${e.ambiguous.length} address(es) used by several active accounts; sign-in and reset refuse them `
        + 'until all but one are changed or deactivated:');
      for (const line of e.ambiguous) console.log(`  ${line}`);
    }
    const k = await moveKey(db, dryRun);
    if (!k.documents) console.log('api_key: no documents, nothing to move');
    else {
      console.log(k.from
        ? `api_key: the key of document "${k.from}" ${would}moved to ${SECRETS}/${DEFAULT_SECRET}; ${k.documents} document(s) ${would}deleted`
        : `api_key: no document holds a key; ${k.documents} document(s) ${would}deleted`);
      if (!k.prefixed) console.log(`api_key: warning: the key does not start with "${OPENAI_KEY_PREFIX}"`);
    }
    if (args['backfill-usage']) printBackfill(await backfillUsage(db, { caps: reportTokenCaps(settings), dryRun }), reportTokenCaps(settings), would);
  } finally {
    await deleteApp(app);
  }
}

main().catch((err) => {
  console.error(`secure-store: ${err && err.message ? err.message : err}`);
  process.exit(1);
});
