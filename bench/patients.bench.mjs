// Patients screen speed with 500 patients, in Debian's Chromium against the Firestore emulator:
//  - opening the Patients screen (the hidden list laid out and shown),
//  - drawing the whole list (Select on a row redraws the list and the active-patient drop-down),
//  - a keystroke in the search field to the redrawn list (goal: under 16 ms), and to the next frame;
//    the same for the dashboard picker's search (goal: under 16 ms).
// Times are taken inside the page: from the key event to the end of the input handler with the
// layout forced, and to the start of the following animation frame. Keystrokes that change
// which rows show are counted apart as well.
//   node bench/patients.bench.mjs [--runs N] [--quick]      (quick: the same 500 patients, one round)
import { launchPage, emulatorFirebaseConfig } from '../tests/page/support/harness.mjs';
import { startFirestoreEmulator, putDocs, clearProject } from '../tests/support/firestore-emulator.mjs';
import { fastHash, submitLogin } from '../tests/support/session-page.mjs';
import { instrumentSearch, settle, typeQueries } from './support/page-timing.mjs';
import { flagNumber, stats } from './support/bench-run.mjs';
import { PATIENTS_QUERY_LIMIT } from '../src/features/records/patient-rules.js';

const RUNS = flagNumber('runs', 9, 1);
const PROJECT = 'demo-bench-patients';
const CLINIC = 'bench-clinic';
// As many as the page loads, in quick mode too: a change of that limit shows here at once.
const COUNT = PATIENTS_QUERY_LIMIT;
// Typed one key at a time: the matches narrow from 500 rows to 100 and 10.
const QUERIES = ['patient 04', 'mrn 1004'];

const emu = await startFirestoreEmulator();
let ui = null;
try {
  await clearProject(emu.host, PROJECT);
  const now = Date.now();
  const entries = [
    [`clinics/${CLINIC}`, { name: 'Bench Clinic' }],
    ['users/bench', { email: 'bench@bench.example', passwordHash: await fastHash('pw'), clinicId: CLINIC, role: 'Doctor', name: 'Bench' }],
  ];
  for (let i = 0; i < COUNT; i++) {
    entries.push([`patients/p${i}`, {
      clinicId: CLINIC, name: `Patient ${String(i).padStart(3, '0')} Surname${i % 37}`,
      notes: `MRN ${100000 + i} · visit ${2020 + (i % 5)} · tags: follow-up, bp`, enabled: i % 10 !== 0,
      createdAtMs: now - i * 1000, updatedAtMs: now - i * 1000,
    }]);
  }
  await putDocs(emu.host, PROJECT, entries);
  console.log(`seeded: ${COUNT} patients (every tenth inactive)`);

  ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) } });
  const { page } = ui;
  const r = await submitLogin(page, 'bench@bench.example', 'pw');
  if (!r.signedIn) throw new Error(`login failed: ${JSON.stringify(r.modal)}`);
  await page.evaluate(instrumentSearch, ['patientSearch', 'patientsList', '.patient-row:not(.hidden)', 'screen']);
  await page.evaluate(instrumentSearch, ['patientPickerSearch', 'patientPickerList', '.picker-item:not(.hidden)', 'picker']);

  const openTimes = [];
  const fullTimes = [];
  for (let run = 0; run < RUNS; run++) {
    // Opening the screen: the list is drawn already; showing it lays out its 500 rows.
    if (await page.isVisible('#backFromPatientsBtn')) await page.click('#backFromPatientsBtn');
    await settle(page);
    openTimes.push(await page.evaluate(() => {
      const t0 = performance.now();
      document.getElementById('patientsBtn').click();
      void document.getElementById('patientsList').offsetHeight;
      return performance.now() - t0;
    }));
    const shown = await page.evaluate(() => document.querySelectorAll('#patientsList .patient-row').length);
    if (shown !== COUNT) throw new Error(`expected ${COUNT} rows, saw ${shown}`);

    // Drawing the whole list: Select on a row redraws the list and the drop-down.
    await settle(page);
    fullTimes.push(await page.evaluate((i) => {
      const btn = document.querySelectorAll('#patientsList button[data-action="select"]')[i];
      const t0 = performance.now();
      btn.click();
      void document.getElementById('patientsList').offsetHeight;
      return performance.now() - t0;
    }, run + 1));

    // Keystrokes: type each query one key at a time; one Backspace over the selected text
    // then empties the field and every row shows again.
    await page.fill('#patientSearch', '');
    await page.focus('#patientSearch');
    await settle(page);
    await typeQueries(page, QUERIES);
  }
  // The dashboard picker's search: the same keystrokes in its menu.
  await page.click('#backFromPatientsBtn');
  for (let run = 0; run < RUNS; run++) {
    await page.click('#patientPickerBtn');
    await settle(page);
    for (const ch of QUERIES[0]) {
      await page.keyboard.press(ch === ' ' ? 'Space' : ch);
      await settle(page);
    }
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await settle(page);
    await page.click('#patientPickerBtn');
  }

  const { screen: samples, picker } = await page.evaluate(() => window.__bench);
  const changed = samples.filter((s) => s.changed);

  console.log(`open the Patients screen (${COUNT} rows laid out): ${stats(openTimes)}`);
  console.log(`draw the whole list (Select on a row: list and drop-down, ${COUNT} rows): ${stats(fullTimes)}`);
  console.log(`keystroke → redrawn list, all keystrokes (handler + layout): ${stats(samples.map((s) => s.handler))}`);
  console.log(`keystroke → redrawn list, keystrokes that changed the rows:  ${stats(changed.map((s) => s.handler))}`);
  console.log(`keystroke → next frame, all keystrokes:                      ${stats(samples.map((s) => s.frame))}`);
  console.log(`picker keystroke → redrawn menu list (handler + layout): ${stats(picker.map((s) => s.handler))}`);
  const over = samples.filter((s) => s.handler >= 16).length;
  console.log(`keystrokes at or over 16 ms to the redrawn list: ${over} of ${samples.length} (goal: none)`);
  const pickerOver = picker.filter((s) => s.handler >= 16).length;
  console.log(`picker keystrokes at or over 16 ms to the redrawn menu: ${pickerOver} of ${picker.length} (goal: none)`);
} finally {
  await ui?.close();
  await emu.stop();
}
