// Word replacements speed, in Debian's Chromium against the Firestore emulator:
//  - "Apply replacements" with 500 enabled rules on a one-hour medical transcript (about 60,000
//    characters), from the click to the pane holding the new text (goal: median under 50 ms);
//    the first Apply of a page (patterns built anew) is shown apart;
//  - a keystroke in the preview's input with 200 rules, to the recomputed output (goal: median
//    under 5 ms); and a keystroke in a rule's "Replace" field (issue marks, Save button and
//    preview recomputed) for comparison.
// Times are taken inside the page with performance.now().
//   node bench/replacements.bench.mjs [--runs N] [--quick]
// Quick mode: 20 and 10 rules, a transcript of about 2,000 characters, one round.
import { launchPage, emulatorFirebaseConfig } from '../tests/page/support/harness.mjs';
import { startFirestoreEmulator, putDocs, clearProject } from '../tests/support/firestore-emulator.mjs';
import { fastHash, reboot, submitLogin } from '../tests/support/session-page.mjs';
import { settle } from './support/page-timing.mjs';
import { flagNumber, sized, stats } from './support/bench-run.mjs';

const RUNS = flagNumber('runs', 20, 1);
const PROJECT = 'demo-bench-replacements';
const CLINIC = 'bench-clinic';
const APPLY_RULES = sized(500, 20);
const PREVIEW_RULES = sized(200, 10);
const TRANSCRIPT_CHARS = sized(60_000, 2_000);

const TERMS = ['bp', 'hr', 'rr', 'sob', 'cp', 'diabtes', 'hypertenshun', 'pt', 'hx', 'dx', 'rx', 'tx', 'afib', 'copd', 'mi'];

// count rules: the common shorthands first, then made-up words, phrases and case-sensitive ones.
function makeRules(count) {
  const rules = [];
  for (let i = 0; i < count; i++) {
    const base = i < TERMS.length ? TERMS[i] : `term${i}`;
    const from = i % 7 === 3 ? `${base} level` : i % 11 === 5 ? `${base}.` : base;
    rules.push({ id: `${1700000000000 + i}_${i}`, from, to: `expansion ${i}`, enabled: true, caseSensitive: i % 9 === 0 });
  }
  return rules;
}

// About 60,000 characters of dictation holding some of the shorthands.
function transcript() {
  const sentences = [
    'Pt is a 64 year old male with a hx of hypertenshun and diabtes presenting with cp and sob since this morning.',
    'BP was 150 over 95, HR 102, RR 20, saturating 94 percent on room air.',
    'He reports the cp is pressure-like, radiating to the left arm, worse on exertion, relieved by rest.',
    'Dx considerations include acute MI, unstable angina and afib with rapid ventricular response.',
    'Plan: ECG, troponin, chest x-ray; start aspirin; continue home rx; tx to be reviewed after results.',
  ];
  const parts = [];
  let length = 0;
  for (let i = 0; length < TRANSCRIPT_CHARS; i++) {
    const stamp = i % 5 === 0 ? `[15/12/2026, 10:${String(i % 60).padStart(2, '0')}:00]\n` : '';
    const s = stamp + sentences[i % sentences.length] + (i % 5 === 4 ? '\n\n' : ' ');
    parts.push(s);
    length += s.length;
  }
  return parts.join('');
}

const emu = await startFirestoreEmulator();
let ui = null;
try {
  await clearProject(emu.host, PROJECT);
  const hash = await fastHash('pw');
  await putDocs(emu.host, PROJECT, [
    [`clinics/${CLINIC}`, { name: 'Bench Clinic' }],
    ['users/apply', { email: 'apply@bench.example', passwordHash: hash, clinicId: CLINIC, role: 'Doctor', name: 'Apply' }],
    ['users/preview', { email: 'preview@bench.example', passwordHash: hash, clinicId: CLINIC, role: 'Doctor', name: 'Preview' }],
    [`word_replacements/${CLINIC}_apply`, { clinicId: CLINIC, userId: 'apply', items: makeRules(APPLY_RULES) }],
    [`word_replacements/${CLINIC}_preview`, { clinicId: CLINIC, userId: 'preview', items: makeRules(PREVIEW_RULES) }],
  ]);
  const text = transcript();

  // ---- Apply: 500 rules, one-hour transcript ---------------------------------------------------
  ui = await launchPage({ config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT) } });
  const { page } = ui;
  let r = await submitLogin(page, 'apply@bench.example', 'pw');
  if (!r.signedIn) throw new Error(`login failed: ${JSON.stringify(r.modal)}`);
  await page.waitForFunction(() => document.getElementById('replacementsStatusText').textContent === 'Synced', null, { timeout: 60000 });
  const applyOnce = () => page.evaluate((t) => {
    const pane = document.getElementById('medicalText');
    pane.value = t;
    // set directly, so the button is shown here as an append would show it
    const btn = document.getElementById('applyReplacementsBtn');
    btn.classList.remove('hidden');
    btn.disabled = false;
    const t0 = performance.now();
    btn.click();
    const ms = performance.now() - t0;
    const changed = pane.value !== t;
    document.getElementById('undoReplacementsBtn').click();
    return { ms, changed, length: t.length };
  }, text);
  const first = await applyOnce();
  if (!first.changed) throw new Error('Apply changed nothing');
  const applyTimes = [];
  for (let i = 0; i < RUNS; i++) {
    await settle(page);
    applyTimes.push((await applyOnce()).ms);
  }
  console.log(`transcript: ${first.length} characters; ${APPLY_RULES} enabled rules`);
  console.log(`Apply, first on the page (patterns built): ${first.ms.toFixed(2)} ms`);
  console.log(`Apply, repeated: ${stats(applyTimes)} (goal: median < 50 ms)`);

  // ---- Preview keystrokes: 200 rules ------------------------------------------------------------
  // The page anew, without the first user's session.
  await page.evaluate(() => localStorage.clear());
  await reboot(page, ui.baseUrl);
  r = await submitLogin(page, 'preview@bench.example', 'pw');
  if (!r.signedIn) throw new Error(`login failed: ${JSON.stringify(r.modal)}`);
  await page.click('#settingsBtn');
  await page.click('#settingsTabReplacements');
  await page.waitForFunction((n) => document.getElementById('replacementsStatusText').textContent === 'Synced'
    && document.querySelectorAll('#replacementsList .repl-row').length === n, PREVIEW_RULES, { timeout: 60000 });
  await page.evaluate(() => {
    window.__bench = { preview: [], rule: [] };
    const watch = (el, key) => {
      let t0 = 0;
      el.addEventListener('keydown', () => { t0 = performance.now(); }, { capture: true });
      // registered after the page's own listener: runs once the output is recomputed
      el.addEventListener('input', () => { window.__bench[key].push(performance.now() - t0); });
    };
    watch(document.getElementById('replacementsPreviewInput'), 'preview');
    watch(document.getElementById('replacementsList'), 'rule');
  });
  const sentence = 'Pt has diabtes and high bp, hr 90, sob on exertion; term150 level noted. ';
  for (let run = 0; run < Math.max(1, Math.round(RUNS / 10)); run++) {
    await page.fill('#replacementsPreviewInput', '');
    await page.focus('#replacementsPreviewInput');
    for (const ch of sentence) {
      await page.keyboard.press(ch === ' ' ? 'Space' : ch);
    }
  }
  await settle(page);
  await page.focus(`#replacementsList .repl-row:nth-child(${Math.min(120, PREVIEW_RULES)}) .repl-from`);
  for (const ch of 'abcdefghij') await page.keyboard.press(ch);
  for (let i = 0; i < 10; i++) await page.keyboard.press('Backspace');
  await settle(page);
  const out = await page.evaluate(() => document.getElementById('replacementsPreviewOutput').value);
  const samples = await page.evaluate(() => window.__bench);
  console.log(`preview output sample: ${JSON.stringify(out.slice(0, 90))}…`);
  console.log(`preview keystroke → recomputed output, ${PREVIEW_RULES} rules: ${stats(samples.preview)} (goal: median < 5 ms)`);
  console.log(`rule "Replace" keystroke → marks, Save button and preview, ${PREVIEW_RULES} rules: ${stats(samples.rule)}`);
} finally {
  await ui?.close();
  await emu.stop();
}
