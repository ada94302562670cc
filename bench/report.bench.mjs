// Report flow figures:
//   1. Save-flow overhead without the service's own time, against the Firestore emulator and a
//      loopback OpenAI double: the format click → the request at the double, and the answer
//      leaving the double → the report and both usage totals stored (the export dialog shows).
//   2. PDF writing of a 200-line and a 5,000-line report (jsPDF, Helvetica), and of a 200-line
//      Cyrillic/Chinese report (embedded Unicode fonts).
//   3. The document preview of a 5,000-line report: building its markup, and drawing it in Chromium.
//   node bench/report.bench.mjs [--runs N]
import { launchPage, emulatorFirebaseConfig, pressModalButton, readModal } from '../tests/page/support/harness.mjs';
import { startFirestoreEmulator, putDoc, clearProject } from '../tests/support/firestore-emulator.mjs';
import { fastHash, submitLogin } from '../tests/support/session-page.mjs';
import { startOpenAiDouble, success } from '../tests/support/openai-double.mjs';
import { fontFileBase64 } from '../tests/support/pdf-check.mjs';
import { fillPanes } from '../tests/page/support/save-flow-page.mjs';
import { writeReportPdf } from '../src/features/reports/report-pdf.js';
import { plainTextToReportDocumentHtml } from '../src/features/reports/report-document.js';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) || 9 : 9;
const PROJECT = 'demo-bench-report';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, n=${xs.length})`;
const timeIt = (fn, n) => Array.from({ length: n }, () => { const t = performance.now(); fn(); return performance.now() - t; });

function reportLines(n, line = (i) => `Line ${i + 1}: the patient reports improvement; blood pressure 128/82, continue the current plan.`) {
  return Array.from({ length: n }, (_, i) => line(i)).join('\n');
}

async function saveFlow() {
  const emu = await startFirestoreEmulator();
  const ai = await startOpenAiDouble();
  const h = emu.host;
  await clearProject(h, PROJECT);
  await putDoc(h, PROJECT, 'clinics/c1', { name: 'Bench Clinic' });
  await putDoc(h, PROJECT, 'users/u1', { email: 'doc@bench.test', passwordHash: await fastHash('pw'), clinicId: 'c1', role: 'Doctor', name: 'Dr Bench' });
  await putDoc(h, PROJECT, 'patients/p1', { clinicId: 'c1', name: 'Jane Doe', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  await putDoc(h, PROJECT, 'report_prompts/c1_soap', { clinicId: 'c1', key: 'soap', label: 'SOAP note', formatTemplateText: 'SUBJECTIVE\nOBJECTIVE\nASSESSMENT\nPLAN' });
  await putDoc(h, PROJECT, 'api_key/k', { cnfj_xxd: 'sk-bench-0123456789abcdef' });
  ai.setDefault(success({ content: reportLines(60), usage: { prompt_tokens: 900, completion_tokens: 600, total_tokens: 1500 } }));
  const ui = await launchPage({
    config: { firebase: emulatorFirebaseConfig(h, PROJECT), page: { OPENAI_BASE_URL: ai.url, REPORT_FLOW_DEBUG: 'off' } },
    storage: { tarn_active_patient_clinic_v1_c1: 'p1' },
  });
  const toRequest = [];
  const toStored = [];
  try {
    await submitLogin(ui.page, 'doc@bench.test', 'pw');
    await fillPanes(ui.page, { original: 'I have had a headache for three days.', medical: 'Cephalgia for three days, no photophobia.' });
    for (let i = 0; i < RUNS + 1; i++) {
      await ui.page.click('#saveBtn');
      await readModal(ui.page);
      // Page clock and the double's clock are the same machine clock.
      await ui.page.evaluate(() => {
        window.__shownAt = 0;
        const title = document.getElementById('modalTitle');
        const obs = new MutationObserver(() => {
          if (title.textContent === 'Export report' && !window.__shownAt) { window.__shownAt = Date.now(); obs.disconnect(); }
        });
        obs.observe(title, { childList: true, characterData: true, subtree: true });
        document.querySelector('#modalBtns button').addEventListener('click', () => { window.__clickAt = Date.now(); }, { capture: true, once: true });
      });
      const n = ai.requests.length;
      await pressModalButton(ui.page, 'SOAP note');
      await ui.page.waitForFunction(() => window.__shownAt > 0, null, { timeout: 30000 });
      const { clickAt, shownAt } = await ui.page.evaluate(() => ({ clickAt: window.__clickAt, shownAt: window.__shownAt }));
      if (i > 0) { // the first run warms the client up
        toRequest.push(ai.requests[n].atMs - clickAt);
        toStored.push(shownAt - ai.responses[n].atMs);
      }
      await pressModalButton(ui.page, 'Cancel');
      await ui.page.waitForFunction(() => !document.getElementById('saveBtn').disabled);
    }
  } finally {
    await ui.close();
    await ai.close();
    await emu.stop();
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
  const r200 = reportLines(200);
  const r5000 = reportLines(5000);
  const uni = reportLines(200, (i) => (i % 2 ? `Строка ${i}: давление 128/82, продолжить лечение.` : `第${i}行：血压128/82，继续当前治疗。`));
  writeReportPdf(args(r200));
  console.log(`PDF, 200 lines (Helvetica)                 ${fmt(timeIt(() => writeReportPdf(args(r200)), RUNS))}   (goal < 150 ms)`);
  console.log(`PDF, 5,000 lines (Helvetica)               ${fmt(timeIt(() => writeReportPdf(args(r5000)), Math.min(RUNS, 5)))}   (goal < 2 s)`);
  console.log(`PDF, 200 lines Cyrillic/Chinese (Unicode)  ${fmt(timeIt(() => writeReportPdf(args(uni)), Math.min(RUNS, 5)))}`);
}

async function preview() {
  const text = reportLines(5000, (i) => [`SECTION ${i}`, 'Plan of care', `Blood pressure: 12${i % 10}/80`, `- item ${i}`, 'Patient denies chest pain.', ''][i % 6]);
  const build = timeIt(() => plainTextToReportDocumentHtml(text), RUNS);
  console.log(`preview markup, 5,000 lines                ${fmt(build)}`);
  const html = plainTextToReportDocumentHtml(text);
  const ui = await launchPage({ config: {} });
  try {
    const draws = await ui.page.evaluate(([markup, runs]) => {
      const out = [];
      for (let i = 0; i < runs; i++) {
        const wrap = document.createElement('div');
        wrap.className = 'report-doc-surround';
        const sheet = document.createElement('div');
        sheet.className = 'report-doc-sheet';
        wrap.appendChild(sheet);
        document.body.appendChild(wrap);
        const t = performance.now();
        sheet.innerHTML = markup;
        void sheet.offsetHeight; // style and layout
        out.push(performance.now() - t);
        wrap.remove();
      }
      return out;
    }, [html, RUNS]);
    console.log(`preview drawn in Chromium, 5,000 lines     ${fmt(draws)}   (goal < 50 ms)`);
  } finally {
    await ui.close();
  }
}

pdf();
await preview();
await saveFlow();
