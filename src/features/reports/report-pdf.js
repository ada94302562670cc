// Writes a report as a PDF with jsPDF. Helvetica when every character fits it; otherwise the
// same layout in embedded Unicode fonts (DejaVu Sans, with Droid Sans Fallback for the scripts
// DejaVu lacks, such as Chinese and Japanese).
import { jsPDF } from 'jspdf';
import { BODY_SIZE, allPdfText, fitsHelvetica, layoutReportPdf } from './report-pdf-layout.js';

const FONT_FILES = { regular: 'DejaVuSans.ttf', bold: 'DejaVuSans-Bold.ttf', fallback: 'DroidSansFallbackFull.ttf' };

function addFont(doc, role, data) {
  const file = FONT_FILES[role];
  doc.addFileToVFS(file, data);
  doc.addFont(file, `u-${role}`, 'normal', 'Identity-H');
  doc.setFont(`u-${role}`, 'normal');
  const map = doc.getFont().metadata?.cmap?.unicode?.codeMap || {};
  return (code) => !!map[code];
}

// Adds the Unicode fonts the text needs (the large fallback only for characters DejaVu lacks);
// returns, per role, a test whether the font has a glyph.
function addUnicodeFonts(doc, fonts, text) {
  const f = fonts();
  const has = { regular: addFont(doc, 'regular', f.regular), bold: addFont(doc, 'bold', f.bold), fallback: () => false };
  let missing = false;
  for (let i = 0; i < text.length && !missing; i += 1) {
    const c = text.charCodeAt(i);
    missing = c > 0x20 && !has.regular(c);
  }
  if (missing) has.fallback = addFont(doc, 'fallback', f.fallback);
  return has;
}

// Splits a text into runs of one font: the wanted one where it has the glyph, else the fallback.
function runsFor(text, primary, has) {
  const runs = [];
  for (const ch of text) {
    const code = ch.charCodeAt(0);
    const font = has[primary](code) || !has.fallback(code) ? primary : 'fallback';
    const last = runs[runs.length - 1];
    if (last && last.font === font) last.text += ch;
    else runs.push({ font, text: ch });
  }
  return runs;
}

// A document set up for the report's text: its fonts, and the width of a body line in them.
function typesetter({ title, patient, dateTime, text, fonts }) {
  const doc = new jsPDF({ unit: 'pt', format: 'a4', orientation: 'portrait', compress: true });
  const everything = allPdfText({ title, patient, dateTime, text });
  const helvetica = fitsHelvetica(everything);
  const has = helvetica ? null : addUnicodeFonts(doc, fonts, everything);
  const use = (role, size) => {
    if (helvetica) doc.setFont('helvetica', role === 'bold' ? 'bold' : 'normal');
    else doc.setFont(`u-${role}`, 'normal');
    doc.setFontSize(size);
  };
  const widthCache = new Map();
  const measure = helvetica
    ? (s) => doc.getStringUnitWidth(s) * BODY_SIZE
    : (s) => {
      let w = widthCache.get(s);
      if (w === undefined) {
        w = 0;
        for (const r of runsFor(s, 'regular', has)) {
          use(r.font, BODY_SIZE);
          w += doc.getTextWidth(r.text);
        }
        if (s.length < 4) widthCache.set(s, w);
      }
      return w;
    };
  if (helvetica) use('regular', BODY_SIZE);
  return { doc, use, measure, helvetica, has };
}

/**
 * The report's pages exactly as writeReportPdf lays them out (layoutReportPdf's items); its
 * regular-font lines (body, header, footer) also carry the `width` they take in the PDF's font,
 * so that a copy drawn in another font can keep to it.
 */
export function reportPdfPages({ title, patient, dateTime, text, fonts }) {
  const { measure } = typesetter({ title, patient, dateTime, text, fonts });
  // Widths scale with the font size; `measure` gives them at the body's size.
  return layoutReportPdf({ title, patient, dateTime, text, measure })
    .map((items) => items.map((item) => (item.kind === 'title' ? item : { ...item, width: measure(item.text) * (item.size / BODY_SIZE) })));
}

/**
 * The PDF bytes (ArrayBuffer) of a report. `fonts` gives the Unicode fonts as base64 when
 * needed: () => ({ regular, bold, fallback }).
 */
export function writeReportPdf({ title, patient, dateTime, text, fonts }) {
  const { doc, use, measure, helvetica, has } = typesetter({ title, patient, dateTime, text, fonts });
  // The footer is grey, so the page's own text stands out.
  const GREY = 110;
  const pages = layoutReportPdf({ title, patient, dateTime, text, measure });
  let grey = false;
  pages.forEach((items, i) => {
    if (i > 0) doc.addPage();
    for (const item of items) {
      const role = item.kind === 'title' ? 'bold' : 'regular';
      const { size } = item;
      if (!item.text) continue;
      if (grey !== (item.kind === 'footer')) {
        grey = !grey;
        doc.setTextColor(grey ? GREY : 0);
      }
      if (helvetica) {
        use(role, size);
        doc.text(item.text, item.x, item.y);
        continue;
      }
      let x = item.x;
      for (const r of runsFor(item.text, role, has)) {
        use(r.font, size);
        doc.text(r.text, x, item.y);
        x += doc.getTextWidth(r.text);
      }
    }
  });
  return doc.output('arraybuffer');
}
