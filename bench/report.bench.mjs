// Report flow figures:
//   1. Save-flow overhead without the service's own time, against the Firestore emulator and a
//      loopback OpenAI double: the format click → the request at the double, and the answer
//      leaving the double → the report and both usage totals stored (the export dialog shows).
//   2. PDF writing of a 200-line and a 5,000-line report (jsPDF, Helvetica), and of a 200-line
//      Cyrillic/Chinese report (embedded Unicode fonts).
//   3. The document preview of a 5,000-line report: building its markup, and drawing it in Chromium
//      against a reference drawn in turns in the same page: the same lines as plain paragraphs.
//      Their ratio is the figure that holds on a busy machine; the milliseconds are shown beside it.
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
  const build = timeIt(() => plainTextToReportDocumentHtml(text), RUNS);
  const count = LONG.toLocaleString('en');
  console.log(`${label(`preview markup, ${count} lines`)} ${fmt(build)}`);
  const html = plainTextToReportDocumentHtml(text);
  // The reference: the same lines as plain paragraphs in a plain box of the sheet's width.
  const plain = lines.map((l) => `<p>${escapeText(l) || '&nbsp;'}</p>`).join('');
  const { draws, plains } = await page.evaluate(async ([markup, reference, pairs]) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const drawIn = (wrapClass, sheetClass, content) => {
      const wrap = document.createElement('div');
      wrap.className = wrapClass;
      const sheet = document.createElement('div');
      sheet.className = sheetClass;
      wrap.appendChild(sheet);
      document.body.appendChild(wrap);
      const t = performance.now();
      sheet.innerHTML = content;
      void sheet.offsetHeight; // style and layout
      const ms = performance.now() - t;
      const width = sheet.getBoundingClientRect().width;
      wrap.remove();
      return { ms, width };
    };
    const width = drawIn('report-doc-surround', 'report-doc-sheet', '').width;
    const drawPreview = () => drawIn('report-doc-surround', 'report-doc-sheet', markup).ms;
    const drawPlain = () => drawIn('', '', `<div style="width:${width}px">${reference}</div>`).ms;
    const out = { draws: [], plains: [] };
    // Two warm-up rounds, then pairs of rounds: each draw after a frame, and a pair's two rounds
    // in opposite orders, since the second draw of a round pays for some of the first's garbage.
    for (let i = -2; i < 2 * pairs; i++) {
      for (const draw of i % 2 ? [drawPlain, drawPreview] : [drawPreview, drawPlain]) {
        await frame();
        const ms = draw();
        if (i >= 0) (draw === drawPreview ? out.draws : out.plains).push(ms);
      }
    }
    return out;
  }, [html, plain, DRAW_PAIRS]);
  // Per pair of rounds, close together in time, so a load that comes and goes cancels out.
  const ratios = [];
  for (let i = 0; i + 1 < draws.length; i += 2) ratios.push((draws[i] + draws[i + 1]) / (plains[i] + plains[i + 1]));
  const ratio = median(ratios);
  console.log(`${label(`preview drawn in Chromium, ${count} lines`)} ${fmt(draws)}   (goal < 50 ms on a quiet machine)`);
  console.log(`${label('the same lines as plain paragraphs')} ${fmt(plains)}`);
  console.log(`${label('preview / plain paragraphs, in turns')} ratio ${ratio.toFixed(2)} (median of ${ratios.length} pairs of rounds)`);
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
