#!/usr/bin/env node
// Creates a clinic and its first user, a "Clinic Admin", in the cloud store.
//
//   node scripts/provision-clinic.mjs --project <projectId> --clinic-name "Sunrise Clinic" \
//        --admin-email ann@sunrise.example --admin-name "Dr Ann Lee" [--password-stdin | --password-from-env]
//        [--clinic-id <id>] [--json] [--default-report-formats] [--openai-key-from-env] [--secured]
//
// The admin's password never comes from the command line (it would show in `ps` and the shell's
// history): --password-stdin asks for it without echo on a terminal (twice) or reads the first
// line piped in; --password-from-env takes ORVANE_ADMIN_PASSWORD. With neither, a random one is
// generated and printed once.
//
// --default-report-formats writes three report formats (SOAP note, progress note, referral
// letter) to the shared "_default" set, replacing earlier copies of those three.
// --openai-key-from-env stores the OPENAI_API_KEY environment variable in `api_key`/openai; the
// key is taken from the environment so that it never shows in a command line, and never printed.
//
// --secured provisions for the secured mode (sign-in through the clinic access service): the
// admin's credential goes to `user_credentials/<users document id>`, which no client can read,
// instead of the users document, `account_emails/<e-mail>` names the admin's account (an address
// another account uses is refused), and --openai-key-from-env writes `clinic_secrets/<clinic id>`.
//
// With FIRESTORE_EMULATOR_HOST set it writes to that emulator; otherwise to the real project
// with the application default credentials (gcloud auth application-default login).
// The password is stored only as an argon2id hash made by the same module, with the same
// parameters, as the page uses.
import { randomBytes } from 'node:crypto';
import { applicationDefault } from 'firebase-admin/app';
import { hashPassword } from '../src/core/session/password-hash.js';
import { firestoreRest } from './lib/firestore-rest.mjs';
import { demoReportFormatDocs } from './lib/demo-report-formats.mjs';
import { ADMIN_PASSWORD_ENV, resolveAdminPassword } from './lib/admin-password.mjs';
import { readCommandLine, refuse } from './lib/command-line.mjs';
import { ACCOUNT_EMAILS, EMAIL_IN_USE } from '../services/account-emails.mjs';

const USAGE = `usage: provision-clinic.mjs --project ID --clinic-name NAME --admin-email EMAIL --admin-name NAME
         [--password-stdin | --password-from-env] [--clinic-id ID] [--json] [--default-report-formats] [--openai-key-from-env]
         [--secured]
  --secured            credential in user_credentials, key in clinic_secrets (sign-in through the clinic access service)
  --password-stdin     read the admin password from standard input (asked without echo on a terminal)
  --password-from-env  take the admin password from ${ADMIN_PASSWORD_ENV}
  without either, a random password is generated and printed once`;

const fail = (message) => refuse('provision-clinic', USAGE, message);

export function clinicIdFromName(name, random = randomBytes(3).toString('hex')) {
  const slug = name.toLowerCase().normalize('NFKD').replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40);
  return `${slug || 'clinic'}-${random}`;
}

async function main() {
  const args = readCommandLine('provision-clinic', USAGE, {
    project: { type: 'string' },
    'clinic-name': { type: 'string' },
    'clinic-id': { type: 'string' },
    'admin-email': { type: 'string' },
    'admin-name': { type: 'string' },
    password: { type: 'string' },
    'password-stdin': { type: 'boolean', default: false },
    'password-from-env': { type: 'boolean', default: false },
    json: { type: 'boolean', default: false },
    'default-report-formats': { type: 'boolean', default: false },
    'openai-key-from-env': { type: 'boolean', default: false },
    secured: { type: 'boolean', default: false },
  });
  const projectId = (args.project || '').trim();
  const clinicName = (args['clinic-name'] || '').trim();
  const adminEmail = (args['admin-email'] || '').trim().toLowerCase();
  const adminName = (args['admin-name'] || '').trim();
  if (!projectId) fail('--project is required');
  if (!clinicName) fail('--clinic-name is required');
  if (!adminEmail || !adminEmail.includes('@')) fail('--admin-email must be an e-mail address');
  if (!adminName) fail('--admin-name is required');
  if (args.password !== undefined) {
    fail(`--password is not accepted: on the command line it shows in ps and the shell history; use --password-stdin or --password-from-env (${ADMIN_PASSWORD_ENV})`);
  }

  const openAiKey = (process.env.OPENAI_API_KEY || '').trim();
  if (args['openai-key-from-env'] && !openAiKey) fail('--openai-key-from-env needs OPENAI_API_KEY in the environment');

  let password;
  let generated;
  try {
    ({ password, generated } = await resolveAdminPassword({ fromStdin: args['password-stdin'], fromEnv: args['password-from-env'] }));
  } catch (e) {
    fail(e.message);
  }
  const clinicId = (args['clinic-id'] || '').trim() || clinicIdFromName(clinicName);
  // Ids are built as "<clinicId>_<userId>": a "_" in the clinic id would make them ambiguous.
  if (clinicId.includes('_') || clinicId.includes('/')) fail('--clinic-id must not contain "_" or "/"');

  const emulator = (process.env.FIRESTORE_EMULATOR_HOST || '').trim();
  const store = emulator
    ? firestoreRest(projectId, { emulatorHost: emulator })
    : firestoreRest(projectId, { accessToken: (await applicationDefault().getAccessToken()).access_token });

  const secured = args.secured;
  const now = Date.now();
  const display = new Date(now).toLocaleString();
  const passwordHash = await hashPassword(password);
  // The service keeps one account per address; so does provisioning.
  if (secured && await store.get(ACCOUNT_EMAILS, adminEmail)) throw new Error(EMAIL_IN_USE);
  // create refuses an existing clinic document, so a clinic is never overwritten.
  await store.create('clinics', clinicId, { name: clinicName, createdAtMs: now });
  const userDocId = await store.create('users', '', {
    id: String(now),
    clinicId,
    name: adminName,
    email: adminEmail,
    ...(secured ? {} : { passwordHash }),
    role: 'Clinic Admin',
    status: 'active',
    addedAt: display,
    createdAt: display,
    createdAtMs: now,
  });
  if (secured) {
    await store.set('user_credentials', userDocId, { passwordHash, updatedAtMs: now });
    await store.create(ACCOUNT_EMAILS, adminEmail, { email: adminEmail, userDocId, clinicId });
  }

  if (args['default-report-formats']) {
    for (const [id, fields] of demoReportFormatDocs(now)) await store.set('report_prompts', id, fields);
  }
  const keyPlace = secured ? `clinic_secrets/${clinicId}` : 'api_key/openai';
  if (args['openai-key-from-env']) {
    if (secured) await store.set('clinic_secrets', clinicId, { openaiApiKey: openAiKey });
    else await store.set('api_key', 'openai', { cnfj_xxd: openAiKey });
  }

  const out = { projectId, clinicId, adminUserDocId: userDocId, adminUserId: String(now), adminEmail };
  if (secured) out.secured = true;
  if (generated) out.password = password;
  if (args.json) {
    console.log(JSON.stringify(out));
  } else {
    console.log(`project:              ${projectId}${emulator ? ` (emulator ${emulator})` : ''}`);
    console.log(`clinic id:            ${clinicId}`);
    console.log(`admin user id:        ${out.adminUserId} (document ${out.adminUserDocId})`);
    console.log(`admin e-mail:         ${adminEmail}`);
    if (secured) console.log(`admin credential:     user_credentials/${userDocId} (secured mode)`);
    if (generated) console.log(`admin password:       ${password}   (shown once; it is stored only as a hash)`);
    if (args['default-report-formats']) console.log('report formats:       SOAP note, Progress note, Referral letter (shared "_default" set)');
    if (args['openai-key-from-env']) console.log(`OpenAI key:           stored in ${keyPlace} (from OPENAI_API_KEY)`);
  }
}

main().catch((err) => {
  console.error(`provision-clinic: ${err && err.message ? err.message : err}`);
  process.exit(1);
});
