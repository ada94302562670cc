// The store's security rules against the real Firestore emulator: for every collection, every
// action the page performs (and the ones it never may), and every kind of caller, whether the
// store lets it through. Callers sign in the way the clinic access service signs them in: uid =
// their users document id, claims clinicId, role, admin and userId.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  initializeTestEnvironment, assertSucceeds, assertFails,
} from '@firebase/rules-unit-testing';
import {
  doc, collection, getDoc, getDocs, setDoc, addDoc, updateDoc, deleteDoc,
  query, where, orderBy, limit, serverTimestamp, increment, deleteField, setLogLevel,
  getAggregateFromServer, count, sum,
} from 'firebase/firestore';
import { startFirestoreEmulator } from '../support/firestore-emulator.mjs';

const RULES = readFileSync(fileURLToPath(new URL('../../firestore.rules', import.meta.url)), 'utf8');
const A = 'clinic-a';
const B = 'clinic-b';

// ---------------------------------------------------------------- the callers

const CALLERS = {
  unauthenticated: null,
  doctor: { uid: 'u-doctor-a', claims: { clinicId: A, role: 'Doctor', admin: false, userId: '1001' } },
  admin: { uid: 'u-admin-a', claims: { clinicId: A, role: 'Clinic Admin', admin: true, userId: '1002' } },
  otherClinicAdmin: { uid: 'u-admin-b', claims: { clinicId: B, role: 'Clinic Administrator', admin: true, userId: '2001' } },
  // The token still names the clinic (and admin), but the current users document says inactive.
  deactivated: { uid: 'u-inactive-a', claims: { clinicId: A, role: 'Clinic Admin', admin: true, userId: '1003' } },
  // The token was minted while an admin; the current users document says Doctor.
  demotedAdmin: { uid: 'u-demoted-a', claims: { clinicId: A, role: 'Clinic Admin', admin: true, userId: '1004' } },
};
const WHO = Object.keys(CALLERS);
const NOBODY = [];
const ADMIN = ['admin'];
const MEMBERS = ['doctor', 'admin', 'demotedAdmin'];
// Active members of any clinic.
const ANY_MEMBER = ['doctor', 'admin', 'otherClinicAdmin', 'demotedAdmin'];

// ---------------------------------------------------------------- the stored documents

const USERS = {
  'u-doctor-a': { id: '1001', clinicId: A, name: 'Dana Doctor', email: 'dana@a.example', role: 'Doctor', status: 'active' },
  // Status as older tools wrote it: case and spaces do not matter.
  'u-admin-a': { id: '1002', clinicId: A, name: 'Ann Admin', email: 'ann@a.example', role: 'Clinic Admin', status: ' Active ' },
  'u-admin-b': { id: '2001', clinicId: B, name: 'Ben Admin', email: 'ben@b.example', role: 'Clinic Administrator' },
  'u-inactive-a': { id: '1003', clinicId: A, name: 'Ivy Inactive', email: 'ivy@a.example', role: 'Clinic Admin', status: 'inactive' },
  'u-demoted-a': { id: '1004', clinicId: A, name: 'Dom Demoted', email: 'dom@a.example', role: 'Doctor', status: 'active' },
  'u-nurse-a': { id: '1005', clinicId: A, name: 'Nina Nurse', email: 'nina@a.example', role: 'Nurse', status: 'active' },
  // Callers whose token says clinic A although their document does not make them a member of it.
  'u-moved-to-b': { id: '1006', clinicId: B, name: 'Mo Moved', email: 'mo@a.example', role: 'Clinic Admin', status: 'active' },
  'u-default': { id: '1007', clinicId: '_default', name: 'Dee Default', email: 'dee@a.example', role: 'Clinic Admin' },
};
const PATIENT = { clinicId: A, name: 'Pat Patient', notes: 'MRN 12', enabled: true, createdAtMs: 1700000000000, updatedAtMs: 1700000000000 };
const RECORDING = {
  clinicId: A, patientId: 'p-a', createdAtMs: 1700000001000, durationSeconds: 12.5,
  mixedPath: '/rec/1/mixed.wav', systemPath: '/rec/1/system.wav', micPath: '/rec/1/mic.wav',
  mixedFileName: 'mixed.wav', systemFileName: 'system.wav', micFileName: 'mic.wav', source: 'system+mic',
};
const REPORT = {
  clinicId: A, patientId: 'p-a', patientName: 'Pat Patient', createdAtMs: 1700000002000, createdByUserId: '1001',
  providerName: 'Dana Doctor', reportFormatKey: 'soap', reportFormatLabel: 'SOAP', model: 'gpt-test',
  generatedText: 'S: well', promptTokens: 10, completionTokens: 5, totalTokens: 15, status: 'success',
};
const REVISION = {
  reportId: '1700000002000_1', clinicId: A, patientId: 'p-a', replacedText: 'S: well', aiOriginal: true,
  textWrittenAtMs: 1700000002000, textWrittenByName: 'Dana Doctor', replacedAtMs: 1700000003000,
  replacedByUserId: '1001', replacedByName: 'Dana Doctor',
};
const TURNS = [
  { start: 0, end: 4.2, speaker: 'clinician', original: 'How are you today?' },
  { start: 4.2, end: 9, speaker: 'patient', original: 'A dry cough for three days.' },
];
// Two voices one microphone told apart in a room, and the same turns once the user said which is the clinician.
const ROOM_TURNS = [
  { start: 0, end: 3, speaker: 'speaker_1', original: 'What brings you in?' },
  { start: 3, end: 7, speaker: 'speaker_2', original: 'My knee.' },
];
const CHOSEN_TURNS = ROOM_TURNS.map((t) => ({ ...t, speaker: t.speaker === 'speaker_2' ? 'clinician' : 'patient' }));
const TRANSCRIPT = { clinicId: A, patientId: 'p-a', recordingId: '1700000001000_1', part: 0, partCount: 1, createdAtMs: 1700000001500, segments: TURNS };
const FORMAT = { clinicId: A, key: 'soap', label: 'SOAP note', formatTemplateText: 'S:\nO:\nA:\nP:', enabled: true, version: 1 };
const PERMISSIONS = { clinicId: A, roles: ['Doctor', 'Nurse'], permissions: [{ key: 'canExport', label: 'Export' }], matrix: { Doctor: { canExport: true }, Nurse: { canExport: false } } };
const REPLACEMENTS = { clinicId: A, userId: '1001', items: [{ id: '1', from: 'bp', to: 'blood pressure', enabled: true, caseSensitive: false }] };
const USAGE = { clinicId: A, totalPromptTokens: 10, totalCompletionTokens: 5, totalTokens: 15, reportCount: 1, lastReportAtMs: 1700000002000 };

const SEED = {
  ...Object.fromEntries(Object.entries(USERS).map(([id, data]) => [`users/${id}`, data])),
  [`clinics/${A}`]: { displayName: 'Clinic A' },
  [`clinics/${B}`]: { displayName: 'Clinic B' },
  [`clinic_permissions/${A}`]: PERMISSIONS,
  'patients/p-a': PATIENT,
  'recordings/1700000001000_1': RECORDING,
  'recordings/1700000001000_2': { ...RECORDING, clinicId: B, patientId: 'p-b' },
  'recording_transcripts/1700000001000_1': TRANSCRIPT,
  'recording_transcripts/1700000001000_2': { ...TRANSCRIPT, clinicId: B, patientId: 'p-b', recordingId: '1700000001000_2' },
  'reports/1700000002000_1': REPORT,
  'reports/1700000002000_2': { ...REPORT, clinicId: B, patientId: 'p-b' },
  'report_revisions/1700000003000_1': REVISION,
  [`report_prompts/${A}_soap`]: FORMAT,
  'report_prompts/_default_soap': { ...FORMAT, clinicId: '_default' },
  [`word_replacements/${A}_1001`]: REPLACEMENTS,
  'user_credentials/u-doctor-a': { passwordHash: '$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA', updatedAtMs: 1 },
  [`clinic_secrets/${A}`]: { openaiApiKey: 'sk-clinic-a' },
  'clinic_secrets/_default': { openaiApiKey: 'sk-default' },
  'password_resets/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08': { email: 'dana@a.example', expiresAtMs: 1, usedAtMs: null, createdAtMs: 0 },
  'api_key/openai': { apiKey: 'sk-old' },
  'api_usage_records/r-1': { clinicId: A, userId: '1001', createdAtMs: 1700000002000, promptTokens: 10, completionTokens: 5, totalTokens: 15 },
  'reset_mail_pacing/d1': { lastAtMs: 1 },
  'login_throttle/d1': { failures: 9, lastAtMs: 1, inFlight: [] },
  'login_devices/d1': { addressKey: 'a1', uid: 'u-doctor-a', createdAtMs: 1, lastUsedAtMs: 1, failures: 0, lastAtMs: 0, inFlight: [] },
  'source_limits/d1_29000000': { count: 3, s0: 3 },
  'account_emails/dana@a.example': { userDocId: 'u-doctor-a', clinicId: A, email: 'dana@a.example' },
  [`clinic_api_usage/${A}`]: USAGE,
  [`user_api_usage/${A}_1001`]: { ...USAGE, userId: '1001', userName: 'Dana Doctor' },
};

// ---------------------------------------------------------------- the emulator

// Every denial would otherwise be logged by the client as well.
setLogLevel('silent');
const emulator = await startFirestoreEmulator();
const [host, port] = emulator.host.split(':');
const env = await initializeTestEnvironment({
  projectId: 'demo-rules-store',
  firestore: { host, port: Number(port), rules: RULES },
});
after(async () => {
  await env.cleanup();
  await emulator.stop();
});

const contexts = new Map();
function dbOf(who) {
  if (!contexts.has(who)) {
    const caller = CALLERS[who] ?? EXTRA_CALLERS[who];
    const ctx = caller ? env.authenticatedContext(caller.uid, caller.claims) : env.unauthenticatedContext();
    contexts.set(who, ctx.firestore());
  }
  return contexts.get(who);
}

await env.clearFirestore();
await env.withSecurityRulesDisabled(async (ctx) => {
  const db = ctx.firestore();
  await Promise.all(Object.entries(SEED).map(([path, data]) => setDoc(doc(db, path), data)));
});

// Puts the given documents back as seeded (or removes those not seeded; a path given as
// { absent: path } is removed either way), so each write starts from the same store whatever
// the previous one did.
function restore(...paths) {
  return env.withSecurityRulesDisabled(async (ctx) => {
    const db = ctx.firestore();
    await Promise.all(paths.map((p) => {
      const data = typeof p === 'string' ? SEED[p] : null;
      const ref = doc(db, typeof p === 'string' ? p : p.absent);
      return data ? setDoc(ref, data) : deleteDoc(ref);
    }));
  });
}

// A caller's own user id and name, as their users document gives them (others: a made-up one).
const me = (who) => {
  const u = USERS[CALLERS[who]?.uid] || {};
  return { id: u.id || 'nobody', name: u.name || 'Nobody' };
};

// ---------------------------------------------------------------- the table

// One entry per collection: the clinic-A document the single-document actions use, how a new
// document looks, the page's list query (and the same query without the clinic filter), the
// fields an update and a merge write, and who may do each action.
const COLLECTIONS = [
  {
    name: 'users',
    path: 'users/u-nurse-a',
    create: (db) => addDoc(collection(db, 'users'), {
      id: '1700000009000', clinicId: A, name: 'New Member', email: 'new@a.example', role: 'Nurse', status: 'active',
      addedAt: '1/1/2024, 09:00', createdAt: '1/1/2024, 09:00', createdAtMs: 1700000009000, addedByUserId: '1002',
    }),
    list: (c) => query(c, where('clinicId', '==', A), limit(200)),
    // The old login query: by e-mail alone.
    unfiltered: (c) => query(c, where('email', '==', 'nina@a.example')),
    update: { name: 'Nina N. Nurse', updatedAtMs: 1700000010000 },
    merge: { role: 'Doctor', updatedAtMs: 1700000010000 },
    // Members are created by the clinic access service only (one account per e-mail address).
    allow: { get: MEMBERS, list: MEMBERS, create: NOBODY, update: ADMIN, merge: ADMIN },
  },
  {
    name: 'clinics', fixedId: true,
    path: `clinics/${A}`,
    create: (db) => setDoc(doc(db, 'clinics', A), { displayName: 'Clinic A', image: 'data:image/png;base64,AA' }),
    list: (c) => query(c, where('clinicId', '==', A)),
    unfiltered: (c) => query(c, limit(10)),
    update: { displayName: 'Clinic A (north)' },
    merge: { image: 'https://a.example/logo.png' },
    allow: { get: MEMBERS, list: NOBODY, create: ADMIN, update: ADMIN, merge: ADMIN },
  },
  {
    name: 'clinic_permissions', fixedId: true,
    path: `clinic_permissions/${A}`,
    create: (db) => setDoc(doc(db, 'clinic_permissions', A), { ...PERMISSIONS, updatedAtMs: 1, updatedAt: serverTimestamp() }),
    list: (c) => query(c, where('clinicId', '==', A)),
    unfiltered: (c) => query(c, limit(10)),
    update: { roles: ['Doctor'], updatedAtMs: 2 },
    // The role editor's save.
    merge: { clinicId: A, roles: ['Doctor', 'Nurse', 'Scribe'], matrix: { Scribe: { canExport: false } }, updatedAtMs: 3, updatedAt: serverTimestamp() },
    allow: { get: MEMBERS, list: NOBODY, create: ADMIN, update: ADMIN, merge: ADMIN },
  },
  {
    name: 'patients',
    path: 'patients/p-a',
    create: (db, who) => setDoc(doc(db, 'patients', `p-new-${who}`), { ...PATIENT, name: 'New Patient', createdAt: serverTimestamp(), updatedAt: serverTimestamp() }),
    list: (c) => query(c, where('clinicId', '==', A), orderBy('updatedAtMs', 'desc'), limit(500)),
    unfiltered: (c) => query(c, orderBy('updatedAtMs', 'desc'), limit(500)),
    update: { name: 'Pat P. Patient', notes: 'MRN 12, seen', clinicId: A, updatedAtMs: 1700000010000, updatedAt: serverTimestamp() },
    merge: { enabled: false, clinicId: A, updatedAtMs: 1700000010000 },
    allow: { get: MEMBERS, list: MEMBERS, create: MEMBERS, update: MEMBERS, merge: MEMBERS },
  },
  {
    name: 'recordings',
    path: 'recordings/1700000001000_1',
    create: (db, who) => setDoc(doc(db, 'recordings', `1700000009000_${who}`), { ...RECORDING, createdAtMs: 1700000009000 }),
    list: (c) => query(c, where('clinicId', '==', A), where('patientId', '==', 'p-a'), orderBy('createdAtMs', 'desc'), limit(50)),
    unfiltered: (c) => query(c, where('patientId', '==', 'p-a'), orderBy('createdAtMs', 'desc'), limit(50)),
    update: { durationSeconds: 99 },
    merge: { mixedPath: '/elsewhere/mixed.wav' },
    allow: { get: MEMBERS, list: MEMBERS, create: MEMBERS, update: NOBODY, merge: NOBODY },
  },
  {
    name: 'recording_transcripts',
    path: 'recording_transcripts/1700000001000_1',
    // A further part of the seeded recording's transcript.
    create: (db, who) => setDoc(doc(db, 'recording_transcripts', `1700000001000_1_${who}`), { ...TRANSCRIPT, part: 1, partCount: 2 }),
    list: (c) => query(c, where('clinicId', '==', A), where('recordingId', '==', '1700000001000_1')),
    unfiltered: (c) => query(c, where('recordingId', '==', '1700000001000_1')),
    update: { segments: TURNS.slice(0, 1) },
    merge: { segments: [], partCount: 1 },
    allow: { get: MEMBERS, list: MEMBERS, create: MEMBERS, update: MEMBERS, merge: MEMBERS },
  },
  {
    name: 'reports',
    path: 'reports/1700000002000_1',
    create: (db, who) => setDoc(doc(db, 'reports', `1700000009000_${who}`), { ...REPORT, createdByUserId: me(who).id, createdAtMs: 1700000009000, createdAt: serverTimestamp() }),
    list: (c) => query(c, where('clinicId', '==', A), where('patientId', '==', 'p-a'), orderBy('createdAtMs', 'desc'), limit(50)),
    unfiltered: (c) => query(c, where('patientId', '==', 'p-a'), orderBy('createdAtMs', 'desc'), limit(50)),
    // A report edit.
    update: (who) => ({ generatedText: 'S: better', updatedAtMs: 1700000010000, updatedByUserId: me(who).id, updatedByName: me(who).name, updatedAt: serverTimestamp() }),
    merge: { generatedText: 'S: merged', updatedAtMs: 1700000010000 },
    allow: { get: MEMBERS, list: MEMBERS, create: MEMBERS, update: MEMBERS, merge: MEMBERS },
  },
  {
    name: 'report_revisions',
    path: 'report_revisions/1700000003000_1',
    create: (db, who) => setDoc(doc(db, 'report_revisions', `1700000009000_${who}`), {
      ...REVISION, replacedByUserId: me(who).id, replacedByName: me(who).name, replacedAtMs: 1700000009000, createdAt: serverTimestamp(),
    }),
    list: (c) => query(c, where('clinicId', '==', A), where('reportId', '==', '1700000002000_1'), orderBy('replacedAtMs', 'desc'), limit(50)),
    unfiltered: (c) => query(c, where('reportId', '==', '1700000002000_1'), orderBy('replacedAtMs', 'desc'), limit(50)),
    update: { replacedText: 'rewritten history' },
    merge: { replacedByName: 'Someone Else' },
    allow: { get: MEMBERS, list: MEMBERS, create: MEMBERS, update: NOBODY, merge: NOBODY },
  },
  {
    name: 'report_prompts',
    path: `report_prompts/${A}_soap`,
    create: (db, who) => setDoc(doc(db, 'report_prompts', `${A}_new_${who}`), { ...FORMAT, key: `new_${who}`, label: 'New format' }),
    list: (c) => query(c, where('clinicId', '==', A)),
    unfiltered: (c) => query(c, where('enabled', '==', true)),
    // The enable switch.
    update: { enabled: false, updatedAtMs: 1700000010000, updatedByUserId: '1002' },
    // The editor's save.
    merge: { ...FORMAT, label: 'SOAP note v2', version: 2, updatedAtMs: 1700000010000, updatedByUserId: '1002' },
    allow: { get: MEMBERS, list: MEMBERS, create: ADMIN, update: ADMIN, merge: ADMIN },
  },
  {
    name: 'report_prompts (_default)',
    path: 'report_prompts/_default_soap',
    create: (db, who) => setDoc(doc(db, 'report_prompts', `_default_new_${who}`), { ...FORMAT, clinicId: '_default', key: `new_${who}` }),
    list: (c) => query(c, where('clinicId', '==', '_default')),
    unfiltered: (c) => query(c, where('key', '==', 'soap')),
    update: { enabled: false },
    merge: { label: 'Changed default' },
    allow: { get: ANY_MEMBER, list: ANY_MEMBER, create: NOBODY, update: NOBODY, merge: NOBODY },
  },
  {
    // Dana the doctor's own list: nobody else's business, not even an admin's.
    name: 'word_replacements', fixedId: true,
    path: `word_replacements/${A}_1001`,
    create: (db) => setDoc(doc(db, 'word_replacements', `${A}_1001`), { ...REPLACEMENTS, updatedAtMs: 1, updatedAt: serverTimestamp() }),
    list: (c) => query(c, where('clinicId', '==', A), where('userId', '==', '1001')),
    unfiltered: (c) => query(c, where('userId', '==', '1001')),
    update: { items: [], updatedAtMs: 2 },
    merge: { ...REPLACEMENTS, items: [], updatedAtMs: 3, updatedAt: serverTimestamp() },
    allow: { get: ['doctor'], list: NOBODY, create: ['doctor'], update: ['doctor'], merge: ['doctor'] },
  },
  // Collections only the clinic access service writes: the credentials and secrets nobody else
  // reads, and the usage totals, which the clinic's admins read.
  ...[
    ['user_credentials', 'u-doctor-a', { passwordHash: '$argon2id$forged', updatedAtMs: 2 }],
    ['clinic_secrets', A, { openaiApiKey: 'sk-forged' }],
    ['clinic_secrets', '_default', { openaiApiKey: 'sk-forged' }],
    ['password_resets', '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08', { usedAtMs: null, expiresAtMs: 9e12 }],
    ['api_key', 'openai', { apiKey: 'sk-forged' }],
    ['account_emails', 'dana@a.example', { userDocId: 'u-admin-a', clinicId: A, email: 'dana@a.example' }],
    ['reset_mail_pacing', 'd1', { lastAtMs: 0 }],
    ['login_throttle', 'd1', { failures: 0, lastAtMs: 0, inFlight: [] }],
    // A device token's lane: a client that could write one could put any address's attempts in it.
    ['login_devices', 'd1', { addressKey: 'a1', uid: 'u-doctor-a', createdAtMs: 2, lastUsedAtMs: 9e12, failures: 0 }],
    ['source_limits', 'd1_29000000', { count: 0, s0: 0 }],
    ['api_usage_records', 'r-1', { clinicId: A, userId: '1001', createdAtMs: 1700000002000, totalTokens: 15 }, { get: MEMBERS, list: MEMBERS }],
    ['clinic_api_usage', A, { clinicId: A, reportCount: increment(-1), totalTokens: 0 }, { get: ADMIN }],
    ['user_api_usage', `${A}_1001`, { clinicId: A, userId: '1001', reportCount: increment(1000) }, { get: ADMIN, list: ADMIN }],
  ].map(([name, id, fields, reads = {}]) => ({
    name: id === '_default' ? `${name} (_default)` : name,
    path: `${name}/${id}`,
    create: (db, who) => setDoc(doc(db, name, `${id}-new-${who}`), { ...fields, clinicId: A }),
    list: (c) => query(c, where('clinicId', '==', A)),
    unfiltered: (c) => query(c, limit(5)),
    update: fields,
    merge: fields,
    allow: { get: reads.get ?? NOBODY, list: reads.list ?? NOBODY, create: NOBODY, update: NOBODY, merge: NOBODY },
  })),
];

// Rows: [what, who may, (db, who) => the request, documents to put back before each caller].
const ROWS = COLLECTIONS.flatMap((c) => {
  const [col, id] = [c.path.slice(0, c.path.indexOf('/')), c.path.slice(c.path.indexOf('/') + 1)];
  const ref = (db) => doc(db, col, id);
  return [
    [`${c.name}: get`, c.allow.get, (db) => getDoc(ref(db))],
    [`${c.name}: list query with the clinic filter`, c.allow.list, (db) => getDocs(c.list(collection(db, col)))],
    [`${c.name}: list query without the clinic filter`, NOBODY, (db) => getDocs(c.unfiltered(collection(db, col)))],
    // Collections whose id is fixed by the clinic or user are created where nothing is yet.
    [`${c.name}: create`, c.allow.create, c.create, c.fixedId ? [{ absent: c.path }] : []],
    [`${c.name}: update`, c.allow.update, (db, who) => updateDoc(ref(db), typeof c.update === 'function' ? c.update(who) : c.update), [c.path]],
    [`${c.name}: merge`, c.allow.merge, (db) => setDoc(ref(db), c.merge, { merge: true }), [c.path]],
    [`${c.name}: delete`, NOBODY, (db) => deleteDoc(ref(db)), [c.path]],
  ];
});

const own = (who) => CALLERS[who]?.claims ?? { clinicId: A, userId: 'nobody' };
const ownReplacementsPaths = WHO.map((w) => `word_replacements/${own(w).clinicId}_${own(w).userId}`);
const callerUserPaths = Object.values(CALLERS).filter(Boolean).map((c) => `users/${c.uid}`);
const nurse = 'users/u-nurse-a';

ROWS.push(
  // Credentials never go into users documents, not even from an admin.
  ['users: create with a passwordHash', NOBODY,
    (db) => addDoc(collection(db, 'users'), { id: '1', clinicId: A, name: 'X', email: 'x@a.example', role: 'Nurse', passwordHash: '$argon2id$x' })],
  ['users: create with a plain password', NOBODY,
    (db) => addDoc(collection(db, 'users'), { id: '1', clinicId: A, name: 'X', email: 'x@a.example', role: 'Nurse', password: 'secret' })],
  ['users: update setting a passwordHash', NOBODY, (db) => updateDoc(doc(db, nurse), { passwordHash: '$argon2id$x', password: deleteField() }), [nurse]],
  ['users: merge setting a plain password', NOBODY, (db) => setDoc(doc(db, nurse), { password: 'secret' }, { merge: true }), [nurse]],
  // Accounts only appear in the admin's own clinic.
  ['users: create a member of clinic B', NOBODY,
    (db) => addDoc(collection(db, 'users'), { id: '2', clinicId: B, name: 'Y', email: 'y@b.example', role: 'Doctor', status: 'active' })],
  // Cross-clinic capture: clinic A's admin plants a document with the address of B's admin.
  ['users: create a document of clinic A with the e-mail of a member of clinic B', NOBODY,
    (db, who) => setDoc(doc(db, 'users', `0000-trap-${who}`), { id: '0000', clinicId: A, email: 'ben@b.example', name: 'Trap', role: 'Doctor', status: 'active' })],
  ['users: change a member\'s e-mail', NOBODY, (db) => updateDoc(doc(db, nurse), { email: 'ben@b.example' }), [nurse]],
  ['users: merge a member\'s e-mail', NOBODY, (db) => setDoc(doc(db, nurse), { email: 'ben@b.example', status: 'active' }, { merge: true }), [nurse]],
  ['users: remove a member\'s e-mail', NOBODY, (db) => updateDoc(doc(db, nurse), { email: deleteField() }), [nurse]],
  // Deactivation goes through the service, which ends the member's sessions with it.
  ['users: deactivate a member', NOBODY, (db) => updateDoc(doc(db, nurse), { status: 'inactive' }), [nurse]],
  ['users: clear a member\'s session cut', NOBODY, (db) => updateDoc(doc(db, nurse), { sessionsValidAfterMs: 0 }), [nurse]],
  ['users: an edit that writes the status unchanged', ADMIN, (db) => updateDoc(doc(db, nurse), { status: 'active', name: 'Nina' }), [nurse]],
  ['users: an edit that writes the e-mail unchanged', ADMIN, (db) => updateDoc(doc(db, nurse), { email: 'nina@a.example', name: 'Nina' }), [nurse]],
  ['users: move a member of clinic A to clinic B', NOBODY, (db) => updateDoc(doc(db, nurse), { clinicId: B }), [nurse]],
  // Only an admin changes roles, including their own: a doctor cannot promote themselves.
  ['users: make oneself Clinic Admin', ['admin', 'otherClinicAdmin'],
    (db, who) => updateDoc(doc(db, 'users', CALLERS[who]?.uid ?? 'u-doctor-a'), { role: 'Clinic Admin' }), callerUserPaths],
  ['users: reactivate oneself', NOBODY,
    (db, who) => setDoc(doc(db, 'users', CALLERS[who]?.uid ?? 'u-inactive-a'), { status: 'active' }, { merge: true }), callerUserPaths],
  ['users: list query of clinic A and an e-mail (the duplicate check)', MEMBERS,
    (db) => getDocs(query(collection(db, 'users'), where('clinicId', '==', A), where('email', '==', 'nina@a.example'), limit(1)))],
  // A clinic without a stored set reads as missing (the page then uses the defaults).
  ['clinic_permissions: get where none is stored yet', ['otherClinicAdmin'], (db) => getDoc(doc(db, 'clinic_permissions', B))],
  // Patients stay in their clinic.
  ['patients: update moving the patient to clinic B', NOBODY, (db) => updateDoc(doc(db, 'patients/p-a'), { clinicId: B }), ['patients/p-a']],
  ['patients: create for clinic B', ['otherClinicAdmin'], (db, who) => setDoc(doc(db, 'patients', `p-b-${who}`), { ...PATIENT, clinicId: B })],
  ['patients: list query of clinic B by the members of clinic A', ['otherClinicAdmin'],
    (db) => getDocs(query(collection(db, 'patients'), where('clinicId', '==', B), orderBy('updatedAtMs', 'desc'), limit(500)))],
  // The recording outbox sending an already stored recording again changes nothing.
  ['recordings: the same recording stored again', MEMBERS,
    (db) => setDoc(doc(db, 'recordings/1700000001000_1'), RECORDING), ['recordings/1700000001000_1']],
  // A transcript goes only with a recording of the writer's clinic and of the same patient, and stays with it.
  ['recording_transcripts: the same part stored again', MEMBERS,
    (db) => setDoc(doc(db, 'recording_transcripts/1700000001000_1'), TRANSCRIPT), ['recording_transcripts/1700000001000_1']],
  ['recording_transcripts: create for a recording of clinic B', NOBODY,
    (db, who) => setDoc(doc(db, 'recording_transcripts', `b-${who}`), { ...TRANSCRIPT, recordingId: '1700000001000_2' })],
  ['recording_transcripts: create in clinic B for its own recording', ['otherClinicAdmin'],
    (db, who) => setDoc(doc(db, 'recording_transcripts', `b2-${who}`), { ...TRANSCRIPT, clinicId: B, patientId: 'p-b', recordingId: '1700000001000_2' })],
  ['recording_transcripts: create for a recording that does not exist', NOBODY,
    (db, who) => setDoc(doc(db, 'recording_transcripts', `n-${who}`), { ...TRANSCRIPT, recordingId: 'no-such-recording' })],
  ['recording_transcripts: create under another patient than the recording\'s', NOBODY,
    (db, who) => setDoc(doc(db, 'recording_transcripts', `p-${who}`), { ...TRANSCRIPT, patientId: 'p-other' })],
  ['recording_transcripts: create with more than 5,000 turns in a part', NOBODY,
    (db, who) => setDoc(doc(db, 'recording_transcripts', `big-${who}`), { ...TRANSCRIPT, segments: Array(5001).fill(0) })],
  ['recording_transcripts: create without segments', NOBODY,
    (db, who) => setDoc(doc(db, 'recording_transcripts', `none-${who}`), { ...TRANSCRIPT, segments: 'all of it' })],
  ['recording_transcripts: update moving it to clinic B', NOBODY,
    (db) => updateDoc(doc(db, 'recording_transcripts/1700000001000_1'), { clinicId: B }), ['recording_transcripts/1700000001000_1']],
  ['recording_transcripts: update moving it to another recording', NOBODY,
    (db) => updateDoc(doc(db, 'recording_transcripts/1700000001000_1'), { recordingId: '1700000001000_2' }), ['recording_transcripts/1700000001000_1']],
  // Who is the clinician in the room: the turns relabelled in place, by members of the clinic only.
  ['recording_transcripts: create a part with the two voices of a room', MEMBERS,
    (db, who) => setDoc(doc(db, 'recording_transcripts', `1700000001000_1_r${who}`), { ...TRANSCRIPT, part: 1, partCount: 2, segments: ROOM_TURNS })],
  ['recording_transcripts: store again with who is the clinician', MEMBERS,
    (db) => setDoc(doc(db, 'recording_transcripts/1700000001000_1'), { ...TRANSCRIPT, segments: CHOSEN_TURNS, clinicianSpeaker: 'speaker_2' }),
    ['recording_transcripts/1700000001000_1']],
  ['recording_transcripts: update the turns\' speakers back to the voices', MEMBERS,
    (db) => updateDoc(doc(db, 'recording_transcripts/1700000001000_1'), { segments: ROOM_TURNS, clinicianSpeaker: deleteField() }),
    ['recording_transcripts/1700000001000_1']],
  ['recording_transcripts: store again with who is the clinician, under another patient', NOBODY,
    (db) => setDoc(doc(db, 'recording_transcripts/1700000001000_1'), { ...TRANSCRIPT, patientId: 'p-other', segments: CHOSEN_TURNS }),
    ['recording_transcripts/1700000001000_1']],
  ['recording_transcripts: store again naming someone else as the clinician\'s voice', NOBODY,
    (db) => setDoc(doc(db, 'recording_transcripts/1700000001000_1'), { ...TRANSCRIPT, segments: CHOSEN_TURNS, clinicianSpeaker: 'patient' }),
    ['recording_transcripts/1700000001000_1']],
  ['recording_transcripts: relabel clinic B\'s transcript', ['otherClinicAdmin'],
    (db) => setDoc(doc(db, 'recording_transcripts/1700000001000_2'),
      { ...TRANSCRIPT, clinicId: B, patientId: 'p-b', recordingId: '1700000001000_2', segments: CHOSEN_TURNS, clinicianSpeaker: 'speaker_2' }),
    ['recording_transcripts/1700000001000_2']],
  ['recording_transcripts: get a transcript of clinic B', ['otherClinicAdmin'], (db) => getDoc(doc(db, 'recording_transcripts/1700000001000_2'))],
  // A report edit touches only the text and who edited it.
  ['reports: update touching the model', NOBODY,
    (db) => updateDoc(doc(db, 'reports/1700000002000_1'), { generatedText: 'S: x', model: 'forged' }), ['reports/1700000002000_1']],
  ['reports: update moving the report to clinic B', NOBODY,
    (db) => updateDoc(doc(db, 'reports/1700000002000_1'), { clinicId: B }), ['reports/1700000002000_1']],
  ['reports: update changing the token counts', NOBODY,
    (db) => updateDoc(doc(db, 'reports/1700000002000_1'), { totalTokens: 0, updatedAtMs: 1 }), ['reports/1700000002000_1']],
  // Attribution names the caller, never a colleague.
  ['reports: create naming a colleague as author', NOBODY,
    (db, who) => setDoc(doc(db, 'reports', `forged-1-${who}`), { ...REPORT, createdByUserId: '1005', totalTokens: 1e12 })],
  ['reports: edit naming another user as editor', NOBODY,
    (db) => updateDoc(doc(db, 'reports/1700000002000_1'), { generatedText: 'S: x', updatedAtMs: 2, updatedByUserId: '1005', updatedByName: 'Nina Nurse' }),
    ['reports/1700000002000_1']],
  ['reports: edit under one\'s own id but another name', NOBODY,
    (db, who) => updateDoc(doc(db, 'reports/1700000002000_1'), { generatedText: 'S: x', updatedAtMs: 2, updatedByUserId: me(who).id, updatedByName: 'Nina Nurse' }),
    ['reports/1700000002000_1']],
  ['report_revisions: create with made-up replaced text', NOBODY,
    (db, who) => setDoc(doc(db, 'report_revisions', `forged-t-${who}`), { ...REVISION, replacedText: 'S: never written', replacedByUserId: me(who).id, replacedByName: me(who).name })],
  ['report_revisions: create with a made-up author of the text', NOBODY,
    (db, who) => setDoc(doc(db, 'report_revisions', `forged-a-${who}`), { ...REVISION, textWrittenByName: 'Dr Nobody', replacedByUserId: me(who).id, replacedByName: me(who).name })],
  ['report_revisions: create naming another user as editor', NOBODY,
    (db, who) => setDoc(doc(db, 'report_revisions', `forged-e-${who}`), { ...REVISION, replacedByUserId: '1005', replacedByName: 'Nina Nurse' })],
  ['reports: get a report of clinic B', ['otherClinicAdmin'], (db) => getDoc(doc(db, 'reports/1700000002000_2'))],
  // Revisions only of a report of the writer's clinic.
  ['report_revisions: create for a report of clinic B', NOBODY,
    (db, who) => setDoc(doc(db, 'report_revisions', `x-${who}`), { ...REVISION, reportId: '1700000002000_2' })],
  ['report_revisions: create for a report that does not exist', NOBODY,
    (db, who) => setDoc(doc(db, 'report_revisions', `y-${who}`), { ...REVISION, reportId: 'no-such-report' })],
  // A clinic's format ids begin with its own id: nobody takes another clinic's.
  ['report_prompts: create under clinic B\'s id', NOBODY,
    (db, who) => setDoc(doc(db, 'report_prompts', `${B}_soap_${who}`), { ...FORMAT, key: `soap_${who}` })],
  // A missing format id of the caller's own clinic reads as missing: adding a format checks its key.
  ['report_prompts: get a missing id of one\'s own clinic', ANY_MEMBER,
    (db, who) => getDoc(doc(db, 'report_prompts', `${own(who).clinicId}_no_such_key`))],
  ['report_prompts: get a missing id of clinic B', ['otherClinicAdmin'], (db) => getDoc(doc(db, 'report_prompts', `${B}_no_such_key`))],
  ['report_prompts: list query of one\'s own clinic', ANY_MEMBER,
    (db, who) => getDocs(query(collection(db, 'report_prompts'), where('clinicId', '==', own(who).clinicId)))],
  // Everyone's own word replacements, under the id and fields the token names.
  ['word_replacements: get one\'s own list', ANY_MEMBER,
    (db, who) => getDoc(doc(db, ownReplacementsPaths[WHO.indexOf(who)]))],
  ['word_replacements: save one\'s own list', ANY_MEMBER,
    (db, who) => setDoc(doc(db, ownReplacementsPaths[WHO.indexOf(who)]), {
      clinicId: own(who).clinicId, userId: own(who).userId, items: [], updatedAtMs: 1, updatedAt: serverTimestamp(),
    }, { merge: true }), ownReplacementsPaths],
  ['word_replacements: save one\'s own list naming another user', NOBODY,
    (db, who) => setDoc(doc(db, ownReplacementsPaths[WHO.indexOf(who)]), {
      clinicId: own(who).clinicId, userId: '9999', items: [], updatedAtMs: 1,
    }, { merge: true }), ownReplacementsPaths],
  // The Usage tab: a month's reports counted and their tokens summed by the store, for the clinic
  // and for one member; the totals of clinic B are its own admin's only.
  ['reports: count and sum over a month of clinic A', MEMBERS,
    (db) => getAggregateFromServer(query(collection(db, 'reports'), where('clinicId', '==', A),
      where('createdAtMs', '>=', 1700000000000), where('createdAtMs', '<', 1702000000000)), { n: count(), tokens: sum('totalTokens') })],
  ['reports: count and sum over a month of one member of clinic A', MEMBERS,
    (db) => getAggregateFromServer(query(collection(db, 'reports'), where('clinicId', '==', A), where('createdByUserId', '==', '1001'),
      where('createdAtMs', '>=', 1700000000000), where('createdAtMs', '<', 1702000000000)), { n: count(), tokens: sum('totalTokens') })],
  ['reports: count and sum over a month without the clinic filter', NOBODY,
    (db) => getAggregateFromServer(query(collection(db, 'reports'),
      where('createdAtMs', '>=', 1700000000000), where('createdAtMs', '<', 1702000000000)), { n: count(), tokens: sum('totalTokens') })],
  ['clinic_api_usage: get where none is stored yet', ['otherClinicAdmin'], (db) => getDoc(doc(db, 'clinic_api_usage', B))],
  ['user_api_usage: list query of clinic B', ['otherClinicAdmin'],
    (db) => getDocs(query(collection(db, 'user_api_usage'), where('clinicId', '==', B), limit(200)))],
  ['word_replacements: save another user\'s list under its own fields', NOBODY,
    (db) => setDoc(doc(db, `word_replacements/${A}_1005`), { clinicId: A, userId: '1005', items: [] }, { merge: true }),
    [`word_replacements/${A}_1005`]],
);

// Tokens that do not make their holder a member of the clinic they name.
const EXTRA_CALLERS = {
  'user moved to clinic B': { uid: 'u-moved-to-b', claims: { clinicId: A, role: 'Clinic Admin', admin: true, userId: '1006' } },
  'token without a users document': { uid: 'u-missing', claims: { clinicId: A, role: 'Clinic Admin', admin: true, userId: '1' } },
  'token without a clinic': { uid: 'u-admin-a', claims: { role: 'Clinic Admin', admin: true, userId: '1002' } },
  'token of clinic "_default"': { uid: 'u-default', claims: { clinicId: '_default', role: 'Clinic Admin', admin: true, userId: '1007' } },
};
const NON_MEMBER_ACTIONS = [
  ['get a patient', (db) => getDoc(doc(db, 'patients/p-a'))],
  ['get a transcript', (db) => getDoc(doc(db, 'recording_transcripts/1700000001000_1'))],
  ['create a transcript part', (db) => setDoc(doc(db, 'recording_transcripts/1700000001000_1_9'), { ...TRANSCRIPT, part: 9 })],
  ['list the patients', (db) => getDocs(query(collection(db, 'patients'), where('clinicId', '==', A), orderBy('updatedAtMs', 'desc'), limit(500)))],
  ['list the "_default" formats', (db) => getDocs(query(collection(db, 'report_prompts'), where('clinicId', '==', '_default')))],
  ['create a "_default" format', (db) => setDoc(doc(db, 'report_prompts/_default_new'), { ...FORMAT, clinicId: '_default', key: 'new' })],
  ['create a member', (db) => addDoc(collection(db, 'users'), { id: '3', clinicId: A, name: 'Z', email: 'z@a.example', role: 'Doctor' })],
];

// ---------------------------------------------------------------- running the table

for (const [what, allowed, run, resetPaths = []] of ROWS) {
  test(what, async (t) => {
    for (const who of WHO) {
      const may = allowed.includes(who);
      await t.test(`${who}: ${may ? 'allowed' : 'denied'}`, async () => {
        if (resetPaths.length) await restore(...resetPaths);
        const request = run(dbOf(who), who);
        await (may ? assertSucceeds(request) : assertFails(request));
      });
    }
    if (resetPaths.length) await restore(...resetPaths);
  });
}

test('a token alone does not make its holder a member', async (t) => {
  for (const who of Object.keys(EXTRA_CALLERS)) {
    for (const [what, run] of NON_MEMBER_ACTIONS) {
      await t.test(`${who}: ${what} denied`, () => assertFails(run(dbOf(who))));
    }
  }
});

test('a user deactivated or demoted after sign-in loses access at the next request', async () => {
  await restore('users/u-nurse-a', 'users/u-admin-a');
  const nurse = env.authenticatedContext('u-nurse-a', { clinicId: A, role: 'Nurse', admin: false, userId: '1005' }).firestore();
  const patient = () => getDoc(doc(nurse, 'patients/p-a'));
  await assertSucceeds(patient());
  await env.withSecurityRulesDisabled((ctx) => updateDoc(doc(ctx.firestore(), 'users/u-nurse-a'), { status: 'inactive' }));
  await assertFails(patient());

  const adminSets = () => updateDoc(doc(dbOf('admin'), 'clinic_permissions', A), { updatedAtMs: 9 });
  await restore(`clinic_permissions/${A}`);
  await assertSucceeds(adminSets());
  await env.withSecurityRulesDisabled((ctx) => updateDoc(doc(ctx.firestore(), 'users/u-admin-a'), { role: 'Doctor' }));
  await assertFails(adminSets());
  await restore('users/u-nurse-a', 'users/u-admin-a', `clinic_permissions/${A}`);
});

test('a session signed in before the users document\'s cut (a reset, a new password, a deactivation) is refused', async () => {
  await restore('users/u-nurse-a');
  const cut = 1_800_000_000_000;
  await env.withSecurityRulesDisabled((ctx) => updateDoc(doc(ctx.firestore(), 'users/u-nurse-a'), { sessionsValidAfterMs: cut }));
  const claims = { clinicId: A, role: 'Nurse', admin: false, userId: '1005' };
  const cases = [
    ['signed in a second before the cut', cut / 1000 - 1, false],
    ['signed in the second of the cut', cut / 1000, true],
    ['signed in after the cut', cut / 1000 + 60, true],
  ];
  for (const [name, authTime, allowed] of cases) {
    const db = env.authenticatedContext(`u-nurse-a`, { ...claims, auth_time: authTime }).firestore();
    const read = getDoc(doc(db, 'patients/p-a'));
    await (allowed ? assertSucceeds(read) : assertFails(read));
    assert.ok(true, name);
  }
  await restore('users/u-nurse-a');
});

test('clinics "pre" and "pre_fix": user ids come from the users document, which keeps its id, and "_" makes no clinic', async (t) => {
  const seed = {
    'users/u-pre-admin': { id: '1', clinicId: 'pre', name: 'Pre Admin', email: 'admin@pre.example', role: 'Clinic Admin', status: 'active' },
    // Written before ids were fixed: an admin of "pre" whose id reads as "fix_1001".
    'users/u-pre-planted': { id: 'fix_1001', clinicId: 'pre', name: 'Planted', email: 'planted@pre.example', role: 'Clinic Admin', status: 'active' },
    'users/u-prefix-doc': { id: '1001', clinicId: 'pre_fix', name: 'Fix Doctor', email: 'doc@prefix.example', role: 'Doctor', status: 'active' },
    'word_replacements/pre_fix_1001': { clinicId: 'pre_fix', userId: '1001', items: [{ id: '1', from: 'a', to: 'b' }] },
    'word_replacements/pre_1': { clinicId: 'pre', userId: '1', items: [] },
  };
  await env.withSecurityRulesDisabled(async (ctx) => {
    for (const [path, data] of Object.entries(seed)) await setDoc(doc(ctx.firestore(), path), data);
  });
  const as = (uid, claims) => env.authenticatedContext(uid, { role: 'Clinic Admin', admin: true, ...claims }).firestore();
  const preAdmin = as('u-pre-admin', { clinicId: 'pre', userId: '1' });
  // A token whose userId claim says what the document does not.
  const preAdminClaimingFix = as('u-pre-admin', { clinicId: 'pre', userId: 'fix_1001' });
  const planted = as('u-pre-planted', { clinicId: 'pre', userId: 'fix_1001' });
  const prefixDoctor = as('u-prefix-doc', { clinicId: 'pre_fix', role: 'Doctor', admin: false, userId: '1001' });
  const cases = [
    ['"pre" admin reads their own list', true, () => getDoc(doc(preAdmin, 'word_replacements/pre_1'))],
    ['"pre" admin changes their own id', false, () => updateDoc(doc(preAdmin, 'users/u-pre-admin'), { id: 'fix_1001' })],
    ['"pre" admin changes a member\'s id', false, () => updateDoc(doc(preAdmin, 'users/u-pre-planted'), { id: '7' })],
    ['"pre" admin keeps their id in an edit', true, () => updateDoc(doc(preAdmin, 'users/u-pre-admin'), { id: '1', name: 'Pre A.' })],
    ['a userId claim of "fix_1001": read "pre_fix_1001"', false, () => getDoc(doc(preAdminClaimingFix, 'word_replacements/pre_fix_1001'))],
    ['a userId claim of "fix_1001": write "pre_fix_1001"', false,
      () => setDoc(doc(preAdminClaimingFix, 'word_replacements/pre_fix_1001'), { clinicId: 'pre', userId: 'fix_1001', items: [] })],
    ['an id of "fix_1001" from before: read "pre_fix_1001"', false, () => getDoc(doc(planted, 'word_replacements/pre_fix_1001'))],
    ['an id of "fix_1001" from before: write "pre_fix_1001"', false,
      () => setDoc(doc(planted, 'word_replacements/pre_fix_1001'), { clinicId: 'pre', userId: 'fix_1001', items: [] }, { merge: true })],
    ['the "pre_fix" doctor (a clinic id with "_") reads anything', false, () => getDoc(doc(prefixDoctor, 'word_replacements/pre_fix_1001'))],
  ];
  for (const [name, allowed, run] of cases) {
    await t.test(name, () => (allowed ? assertSucceeds(run()) : assertFails(run())));
  }
  await env.withSecurityRulesDisabled(async (ctx) => {
    const kept = (await getDoc(doc(ctx.firestore(), 'word_replacements/pre_fix_1001'))).data();
    assert.deepEqual(kept, seed['word_replacements/pre_fix_1001']);
    for (const path of Object.keys(seed)) await deleteDoc(doc(ctx.firestore(), path));
  });
});

test('an edit of a document that no longer exists fails as "not found" and writes nothing', async (t) => {
  const edits = [
    ['users', { name: 'Gone' }],
    ['patients', { name: 'Gone', clinicId: A, updatedAtMs: 2 }],
    ['reports', { generatedText: 'Gone', updatedAtMs: 2 }],
    ['report_prompts', { enabled: false, updatedAtMs: 2, updatedByUserId: '1002' }],
  ];
  for (const [collectionName, fields] of edits) {
    for (const who of ['admin', 'otherClinicAdmin', 'unauthenticated']) {
      await t.test(`${collectionName}, ${who}`, async () => {
        await assert.rejects(updateDoc(doc(dbOf(who), collectionName, 'missing-doc'), fields), (err) => {
          assert.equal(err.code, 'not-found', err.message);
          return true;
        });
      });
    }
    // A write that may create the document is judged as a create, so this is no way around them.
    await t.test(`${collectionName}: a merge into the missing document from another clinic is refused`, async () => {
      await assertFails(setDoc(doc(dbOf('otherClinicAdmin'), collectionName, 'missing-doc'), { ...fields, clinicId: A }, { merge: true }));
    });
  }
  await env.withSecurityRulesDisabled(async (ctx) => {
    for (const [collectionName] of edits) {
      assert.equal((await getDoc(doc(ctx.firestore(), collectionName, 'missing-doc'))).exists(), false, collectionName);
    }
  });
});
