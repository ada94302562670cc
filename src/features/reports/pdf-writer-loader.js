// The PDF writer (jsPDF with what it brings, about 800 KB) is a script of its own beside the page,
// built from report-pdf.js and loaded at the first PDF export, so the page starts without it.
import { sideScript } from '../../core/frame/side-script.js';

/** Resolves with the PDF writer module ({ writeReportPdf }). */
export const loadPdfWriter = sideScript('pdf-writer.js', new URL('./report-pdf.js', import.meta.url).href);
