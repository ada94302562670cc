// Team tab speed with a clinic of 200 members, in Debian's Chromium against the Firestore emulator:
//  - opening the Team tab to the drawn list (the query to the emulator included),
//  - a keystroke in the search field to the redrawn list (goal: under 16 ms, median), and to the
//    next frame.
// Times are taken inside the page; the viewer is a clinic admin, so every card has its buttons.
//   node bench/team.bench.mjs [--runs N] [--quick]      (quick: the same 200 members, one round)
import { launchPage, emulatorFirebaseConfig } from '../tests/page/support/harness.mjs';
import { startFirestoreEmulator, putDocs, clearProject } from '../tests/support/firestore-emulator.mjs';
import { fastHash, submitLogin } from '../tests/support/session-page.mjs';
import { instrumentSearch, settle, typeQueries } from './support/page-timing.mjs';
import { flagNumber, stats } from './support/bench-run.mjs';
import { TEAM_QUERY_LIMIT } from '../src/features/admin/team-rules.js';

const RUNS = flagNumber('runs', 9, 1);
const PROJECT = 'demo-bench-team';
const CLINIC = 'bench-team-clinic';
// As many as the tab loads, in quick mode too: a change of that limit shows here at once.
const COUNT = TEAM_QUERY_LIMIT;
// Typed one key at a time: the matches narrow from 200 cards to a few.
const QUERIES = ['member 01', 'doctor', 'm150@'];

// Presses the Team tab and resolves with the time until the loaded list is drawn and laid out.
function openTeamTab() {
  return new Promise((resolve) => {
    const empty = document.getElementById('teamEmptyText');
    const list = document.getElementById('teamList');
    const t0 = performance.now();
    const obs = new MutationObserver(() => {
      if (empty.textContent === 'Loading users…') return;
      obs.disconnect();
      void list.offsetHeight;
      resolve({ ms: performance.now() - t0, cards: list.children.length });
    });
    obs.observe(empty, { childList: true, characterData: true, subtree: true });
    document.getElementById('settingsTabTeam').click();
  });
}

const emu = await startFirestoreEmulator();
let ui = null;
try {
  await clearProject(emu.host, PROJECT);
  const hash = await fastHash('pw');
  const entries = [
    [`clinics/${CLINIC}`, { name: 'Bench Clinic' }],
    ['users/bench-admin', { email: 'admin@bench.example', passwordHash: hash, clinicId: CLINIC, role: 'Clinic Admin', name: 'Bench Admin' }],
  ];
  for (let i = 0; i < COUNT - 1; i++) {
    entries.push([`users/m${i}`, {
      id: String(1700000000000 + i), clinicId: CLINIC, name: `Member ${String(i).padStart(3, '0')} Surname${i % 23}`,
      email: `m${i}@bench.example`, passwordHash: hash, role: ['Doctor', 'Staff', 'Nurse'][i % 3],
      status: i % 7 ? 'active' : 'inactive', createdAtMs: 1700000000000 + i,
    }]);
  }
  await putDocs(emu.host, PROJECT, entries);
  console.log(`seeded: a clinic of ${COUNT} members (the admin and ${COUNT - 1} others, every seventh inactive)`);

  ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) } });
  const { page } = ui;
  const r = await submitLogin(page, 'admin@bench.example', 'pw');
  if (!r.signedIn) throw new Error(`login failed: ${JSON.stringify(r.modal)}`);
  await page.click('#settingsBtn');
  await page.waitForFunction(() => document.querySelectorAll('#teamList .team-card').length > 0, null, { timeout: 30000 });
  await page.evaluate(instrumentSearch, ['teamSearchInput', 'teamList', '.team-card:not(.hidden)', 'team']);

  const openTimes = [];
  for (let run = 0; run < RUNS; run++) {
    await settle(page);
    const o = await page.evaluate(openTeamTab);
    if (o.cards !== COUNT - 1) throw new Error(`expected ${COUNT - 1} cards, saw ${o.cards}`);
    openTimes.push(o.ms);
  }

  await page.fill('#teamSearchInput', '');
  await page.focus('#teamSearchInput');
  for (let run = 0; run < RUNS; run++) await typeQueries(page, QUERIES);
  const samples = await page.evaluate(() => window.__bench.team);
  const changed = samples.filter((s) => s.changed);
  console.log(`open the Team tab → drawn list (${COUNT - 1} cards, emulator query included): ${stats(openTimes)}`);
  console.log(`keystroke → redrawn list, all keystrokes (handler + layout): ${stats(samples.map((s) => s.handler))}`);
  console.log(`keystroke → redrawn list, keystrokes that changed the cards: ${stats(changed.map((s) => s.handler))}`);
  console.log(`keystroke → next frame, all keystrokes:                     ${stats(samples.map((s) => s.frame))}`);
  console.log(`goal: keystroke → redrawn list under 16 ms, median`);
} finally {
  await ui?.close();
  await emu.stop();
}
