// Report flow figures:
//   1. Save-flow overhead without the service's own time, against the Firestore emulator and a
//      loopback OpenAI double: the format click → the request at the double, and the answer
//      leaving the double → the report and both usage totals stored (the export dialog shows).
//   2. PDF writing of a 200-line and a 5,000-line report (jsPDF, Helvetica), and of a 200-line
//      Cyrillic/Chinese report (embedded Unicode fonts).
//   3. The document preview of a 5,000-line report: building its markup, and drawing it in Chromium
//      against a reference drawn in turns in the same page: the same lines as plain paragraphs.
//      Each draw is timed twice: on the wall clock to its layout (the 50 ms goal), and as the
//      page's main-thread CPU time to the end of the frame that shows it (the engine does part of
//      the work there). The ratio of the CPU times is the figure that holds on a busy machine.
//   node bench/report.bench.mjs [--runs N] [--quick]    (quick: 60 lines, one round)
import { launchPage, emulatorFirebaseConfig, pressModalButton, readModal } from '../tests/page/support/harness.mjs';
import { startFirestoreEmulator, putDoc, clearProject } from '../tests/support/firestore-emulator.mjs';
import { fastHash, submitLogin } from '../tests/support/session-page.mjs';
import { startOpenAiDouble, success } from '../tests/support/openai-double.mjs';
import { fontFileBase64 } from '../tests/support/pdf-check.mjs';
import { fillPanes } from '../tests/page/support/save-flow-page.mjs';
import { writeReportPdf } from '../src/features/reports/report-pdf.js';
import { plainTextToReportDocumentHtml } from '../src/features/reports/report-document.js';
import { flagNumber, median, quick, sized } from './support/bench-run.mjs';
import { mainThreadClock, settle, untilShown } from './support/page-timing.mjs';

const RUNS = flagNumber('runs', 9, 1);
// Drawing is quick and the machine may be busy: more rounds, in pairs of rounds (see preview()).
const DRAW_PAIRS = quick ? 1 : Math.max(RUNS, 16);
const SHORT = sized(200, 20);
const LONG = sized(5000, 60);
const PROJECT = 'demo-bench-report';
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, n=${xs.length})`;
const timeIt = (fn, n) => Array.from({ length: n }, () => { const t = performance.now(); fn(); return performance.now() - t; });

function reportLines(n, line = (i) => `Line ${i + 1}: the patient reports improvement; blood pressure 128/82, continue the current plan.`) {
  return Array.from({ length: n }, (_, i) => line(i)).join('\n');
}

async function seed(h, ai) {
  await clearProject(h, PROJECT);
  await putDoc(h, PROJECT, 'clinics/c1', { name: 'Bench Clinic' });
  await putDoc(h, PROJECT, 'users/u1', { email: 'doc@bench.test', passwordHash: await fastHash('pw'), clinicId: 'c1', role: 'Doctor', name: 'Dr Bench' });
  await putDoc(h, PROJECT, 'patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  await putDoc(h, PROJECT, 'report_prompts/c1_soap', { clinicId: 'c1', key: 'soap', label: 'SOAP note', formatTemplateText: 'SUBJECTIVE\nOBJECTIVE\nASSESSMENT\nPLAN' });
  await putDoc(h, PROJECT, 'api_key/k', { cnfj_xxd: 'sk-bench-0123456789abcdef' });
  ai.setDefault(success({ content: reportLines(60), usage: { prompt_tokens: 900, completion_tokens: 600, total_tokens: 1500 } }));
}

async function saveFlow(page, ai) {
  const toRequest = [];
  const toStored = [];
  await submitLogin(page, 'doc@bench.test', 'pw');
  await fillPanes(page, { original: 'I have had a headache for three days.', medical: 'Cephalgia for three days, no photophobia.' });
  for (let i = 0; i < RUNS + 1; i++) {
    await page.click('#saveBtn');
    await readModal(page);
    // Page clock and the double's clock are the same machine clock.
    await page.evaluate(() => {
      window.__shownAt = 0;
      const title = document.getElementById('modalTitle');
      const obs = new MutationObserver(() => {
        if (title.textContent === 'Export report' && !window.__shownAt) { window.__shownAt = Date.now(); obs.disconnect(); }
      });
      obs.observe(title, { childList: true, characterData: true, subtree: true });
      document.querySelector('#modalBtns button').addEventListener('click', () => { window.__clickAt = Date.now(); }, { capture: true, once: true });
    });
    const n = ai.requests.length;
    await pressModalButton(page, 'SOAP note');
    await page.waitForFunction(() => window.__shownAt > 0, null, { timeout: 30000 });
    const { clickAt, shownAt } = await page.evaluate(() => ({ clickAt: window.__clickAt, shownAt: window.__shownAt }));
    if (i > 0) { // the first run warms the client up
      toRequest.push(ai.requests[n].atMs - clickAt);
      toStored.push(shownAt - ai.responses[n].atMs);
    }
    await pressModalButton(page, 'Cancel');
    await page.waitForFunction(() => !document.getElementById('saveBtn').disabled);
  }
  console.log(`save flow: format click → request at the service   ${fmt(toRequest)}   (goal < 300 ms)`);
  console.log(`save flow: answer sent → report and totals stored  ${fmt(toStored)}   (goal < 300 ms)`);
}

function pdf() {
  const fonts = () => ({
    regular: fontFileBase64('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'),
    bold: fontFileBase64('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'),
    fallback: fontFileBase64('/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf'),
  });
  const args = (text) => ({ title: 'Progress note', patient: 'Jane Doe', dateTime: new Date().toLocaleString(), text, fonts });
  const short = reportLines(SHORT);
  const long = reportLines(LONG);
  const uni = reportLines(SHORT, (i) => (i % 2 ? `Строка ${i}: давление 128/82, продолжить лечение.` : `第${i}行：血压128/82，继续当前治疗。`));
  writeReportPdf(args(short));
  console.log(`${label(`PDF, ${SHORT} lines (Helvetica)`)} ${fmt(timeIt(() => writeReportPdf(args(short)), RUNS))}   (goal < 150 ms for 200)`);
  console.log(`${label(`PDF, ${LONG.toLocaleString('en')} lines (Helvetica)`)} ${fmt(timeIt(() => writeReportPdf(args(long)), Math.min(RUNS, 5)))}   (goal < 2 s for 5,000)`);
  console.log(`${label(`PDF, ${SHORT} lines Cyrillic/Chinese (Unicode)`)} ${fmt(timeIt(() => writeReportPdf(args(uni)), Math.min(RUNS, 5)))}`);
}

const label = (text) => text.padEnd(42);
const escapeText = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

async function preview(page) {
  const lines = Array.from({ length: LONG }, (_, i) => [`SECTION ${i}`, 'Plan of care', `Blood pressure: 12${i % 10}/80`, `- item ${i}`, 'Patient denies chest pain.', ''][i % 6]);
  const text = lines.join('\n');
  const count = LONG.toLocaleString('en');
  console.log(`${label(`preview markup, ${count} lines`)} ${fmt(timeIt(() => plainTextToReportDocumentHtml(text), RUNS))}`);
  // The reference: the same lines as plain paragraphs in a plain box of the sheet's width.
  const plain = lines.map((l) => `<p>${escapeText(l) || '&nbsp;'}</p>`).join('');
  await page.evaluate(([markup, reference]) => {
    // Draws the content in a new box over the page, as the viewer shows it, and returns the
    // wall-clock milliseconds to its layout; the box stays until __benchClear(), so taking it
    // down is not counted.
    const drawIn = (wrapClass, sheetClass, content) => {
      const wrap = document.createElement('div');
      wrap.className = wrapClass;
      wrap.style.cssText = 'position: fixed; inset: 0; overflow: auto; z-index: 100000; background: #fff';
      const sheet = document.createElement('div');
      sheet.className = sheetClass;
      wrap.appendChild(sheet);
      document.body.appendChild(wrap);
      window.__benchShown = wrap;
      const t = performance.now();
      sheet.innerHTML = content;
      void sheet.offsetHeight; // style and layout
      return { ms: performance.now() - t, width: sheet.getBoundingClientRect().width };
    };
    window.__benchClear = () => window.__benchShown?.remove();
    const { width } = drawIn('report-doc-surround', 'report-doc-sheet', '');
    window.__benchClear();
    window.__benchDraw = (which) => (which === 'preview'
      ? drawIn('report-doc-surround', 'report-doc-sheet', markup)
      : drawIn('', '', `<div style="width:${width}px">${reference}</div>`)).ms;
  }, [plainTextToReportDocumentHtml(text), plain]);
  const onMainThread = await mainThreadClock(page);
  const draws = { preview: { cpu: [], wall: [] }, plain: { cpu: [], wall: [] } };
  // Two warm-up rounds, then pairs of rounds: each draw after a frame, and a pair's two rounds in
  // opposite orders, since the second draw of a round pays for some of the first's garbage.
  for (let i = -2; i < 2 * DRAW_PAIRS; i++) {
    for (const which of i % 2 ? ['plain', 'preview'] : ['preview', 'plain']) {
      await page.evaluate(() => window.__benchClear());
      await settle(page);
      const { cpu, result: wall } = await onMainThread(() => untilShown(page, (w) => window.__benchDraw(w), which));
      if (i < 0) continue;
      draws[which].cpu.push(cpu);
      draws[which].wall.push(wall);
    }
  }
  await page.evaluate(() => window.__benchClear());
  // Per pair of rounds, close together in time, so a load that comes and goes cancels out.
  const ratio = (key) => {
    const [p, q] = [draws.preview[key], draws.plain[key]];
    const out = [];
    for (let i = 0; i + 1 < p.length; i += 2) out.push((p[i] + p[i + 1]) / (q[i] + q[i + 1]));
    return median(out);
  };
  const drawn = ({ wall, cpu }) => `${fmt(wall)}; CPU to its frame median ${median(cpu).toFixed(1)} ms`;
  console.log(`${label(`preview drawn in Chromium, ${count} lines`)} ${drawn(draws.preview)}   (goal < 50 ms)`);
  console.log(`${label('the same lines as plain paragraphs')} ${drawn(draws.plain)}`);
  console.log(`${label('preview / plain paragraphs, in turns')} CPU ratio ${ratio('cpu').toFixed(2)} (wall ${ratio('wall').toFixed(2)}), median of ${DRAW_PAIRS} pairs of rounds`);
}

pdf();
const emu = await startFirestoreEmulator();
const ai = await startOpenAiDouble();
let ui = null;
try {
  await seed(emu.host, ai);
  ui = await launchPage({
    config: { firebase: emulatorFirebaseConfig(emu.host, PROJECT), page: { OPENAI_BASE_URL: ai.url, REPORT_FLOW_DEBUG: 'off' } },
    storage: { tarn_active_patient_clinic_v1_c1: 'p1' },
  });
  await preview(ui.page); // on the login card: drawing only
  await saveFlow(ui.page, ai);
} finally {
  await ui?.close();
  await ai.close();
  await emu.stop();
}
