// Prints a report as its PDF lays it out: the same A4 pages with the same lines at the same
// places, drawn as SVG text (whose y is the baseline, as in the PDF) in a print-only view that
// the screen never shows. The shell answers window.print() with the system's print dialog and
// says when the job is done (`print-finished`); only then is the view taken away, since the
// engine prints the page after window.print() has returned.
import { listenToShell, shellListens } from '../../core/frame/bridge.js';
import { loadPdfWriter } from './pdf-writer-loader.js';
import { loadUnicodePdfFonts } from './pdf-fonts.js';
import { BODY_SIZE, PAGE_HEIGHT, PAGE_WIDTH, TITLE_SIZE, reportPdfNeedsUnicodeFonts } from './report-pdf-layout.js';

const SVG = 'http://www.w3.org/2000/svg';
const VIEW_ID = 'reportPrintView';
// The PDF's own fonts where the system has them: Helvetica's metrics, else the Unicode fonts.
const HELVETICA = 'Helvetica, Arial, "Liberation Sans", "Nimbus Sans", sans-serif';
const UNICODE = '"DejaVu Sans", "Droid Sans Fallback", sans-serif';

/**
 * The print view of laid-out pages ([[{ kind, text, x, y, width? }]]): one SVG page per PDF
 * page, each line at its baseline.
 */
export function buildReportPrintView(pages, { unicode = false } = {}) {
  const view = document.createElement('div');
  view.id = VIEW_ID;
  view.className = 'report-print';
  view.setAttribute('aria-hidden', 'true');
  for (const items of pages) {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'report-print-page');
    svg.setAttribute('viewBox', `0 0 ${PAGE_WIDTH} ${PAGE_HEIGHT}`);
    // Fills the page's width; a printer's rounding may trim the empty bottom margin, never a line.
    svg.setAttribute('preserveAspectRatio', 'xMinYMin slice');
    svg.setAttribute('font-family', unicode ? UNICODE : HELVETICA);
    for (const item of items) {
      if (!item || !item.text) continue;
      const t = document.createElementNS(SVG, 'text');
      t.setAttribute('x', String(item.x));
      t.setAttribute('y', String(item.y));
      t.setAttribute('font-size', String(item.size ?? (item.kind === 'title' ? TITLE_SIZE : BODY_SIZE)));
      if (item.kind === 'title') t.setAttribute('font-weight', 'bold');
      // Where the system lacks the PDF's font, the line keeps the PDF's width all the same.
      if (item.width > 0) {
        t.setAttribute('textLength', String(item.width));
        t.setAttribute('lengthAdjust', 'spacingAndGlyphs');
      }
      t.setAttribute('class', `report-print-${String(item.kind || 'body').replace(/[^a-z-]/gi, '')}`);
      t.textContent = item.text;
      svg.appendChild(t);
    }
    view.appendChild(svg);
  }
  return view;
}

let shown = null;

function takeAway(view) {
  view.remove();
  if (shown === view) {
    shown = null;
    document.body.classList.remove('printing-report');
  }
}

/**
 * Prints the report ({ title, patient, dateTime, text }). Resolves with { state, error }: state
 * "printed", "cancelled" or "failed" as the shell tells it, or "handed-over" in a plain browser
 * (whose print() returns once its dialog has closed).
 */
export async function printReport(report) {
  const [{ reportPdfPages }, fonts] = await Promise.all([
    loadPdfWriter(),
    reportPdfNeedsUnicodeFonts(report) ? loadUnicodePdfFonts() : null,
  ]);
  const pages = reportPdfPages({ ...report, fonts: () => fonts });
  if (shown) takeAway(shown);
  const view = buildReportPrintView(pages, { unicode: !!fonts });
  shown = view;
  document.body.appendChild(view);
  document.body.classList.add('printing-report');

  if (!shellListens()) {
    try {
      window.print();
    } finally {
      takeAway(view);
    }
    return { state: 'handed-over', error: '' };
  }
  let told;
  const finished = new Promise((resolve) => { told = resolve; });
  // Subscribed before the request, so that a quick answer is not missed.
  const unlisten = await listenToShell('print-finished', (p) => told(p && typeof p === 'object' ? p : {}));
  window.print();
  const answer = await finished;
  unlisten();
  takeAway(view);
  const state = ['printed', 'cancelled'].includes(answer.state) ? answer.state : 'failed';
  return { state, error: typeof answer.error === 'string' ? answer.error : '' };
}
