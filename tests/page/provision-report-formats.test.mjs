// Provisioning the demo's report formats and OpenAI key, and the admin seeing the formats on Save.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { launchPage, emulatorFirebaseConfig, pressModalButton } from './support/harness.mjs';
import { startFirestoreEmulator, clearProject, getDoc, listDocs, putDoc } from '../support/firestore-emulator.mjs';
import { submitLogin } from '../support/session-page.mjs';
import { fillPanes, pressSave } from './support/save-flow-page.mjs';
import { enabledReportPromptRows } from '../../src/core/store/report-prompts.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const PROJECT = 'demo-provision-formats';
const KEY = 'sk-demo-0123456789abcdefghij';
let emu;

before(async () => {
  emu = await startFirestoreEmulator();
  await clearProject(emu.host, PROJECT);
});
after(async () => { await emu?.stop(); });

const provision = (args, env = {}) => promisify(execFile)(process.execPath, [join(root, 'scripts', 'provision-clinic.mjs'), ...args], {
  cwd: root, env: { ...process.env, FIRESTORE_EMULATOR_HOST: emu.host, OPENAI_API_KEY: '', ...env },
});

test('three default formats and the key from the environment, never printed', async () => {
  const { stdout, stderr } = await provision(['--project', PROJECT, '--clinic-name', 'Demo', '--clinic-id', 'demo', '--admin-email', 'a@demo.example',
    '--admin-name', 'A', '--password-from-env', '--default-report-formats', '--openai-key-from-env'],
  { OPENAI_API_KEY: ` ${KEY}\n`, ORVANE_ADMIN_PASSWORD: 'pw-demo' });
  assert.ok(!stdout.includes(KEY) && !stderr.includes(KEY));
  assert.deepEqual(await getDoc(emu.host, PROJECT, 'api_key/openai'), { cnfj_xxd: KEY });
  const rows = enabledReportPromptRows(await listDocs(emu.host, PROJECT, 'report_prompts'));
  assert.deepEqual(rows.map((r) => [r.firestoreDocId, r.clinicId, r.label, r.hasFormatTemplate]), [
    ['_default_progress_note', '_default', 'Progress note', true],
    ['_default_referral_letter', '_default', 'Referral letter', true],
    ['_default_soap_note', '_default', 'SOAP note', true],
  ]);

  // The provisioned admin, with a patient, is offered the three on Save.
  await putDoc(emu.host, PROJECT, 'patients/p1', { clinicId: 'demo', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  const ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) }, storage: { tarn_active_patient_clinic_v1_demo: 'p1' } });
  try {
    assert.equal((await submitLogin(ui.page, 'a@demo.example', 'pw-demo')).signedIn, true);
    await fillPanes(ui.page, { medical: 'Cephalgia.' });
    const m = await pressSave(ui.page);
    assert.deepEqual(m.buttons.map((b) => b.label), ['Progress note', 'Referral letter', 'SOAP note', 'Cancel']);
    await pressModalButton(ui.page, 'Cancel');
  } finally {
    await ui.close();
  }
});

test('asking for the key without one in the environment is refused', async () => {
  await assert.rejects(provision(['--project', PROJECT, '--clinic-name', 'X', '--admin-email', 'x@x.example', '--admin-name', 'X', '--openai-key-from-env']),
    (err) => err.code === 2 && /OPENAI_API_KEY/.test(err.stderr));
});
