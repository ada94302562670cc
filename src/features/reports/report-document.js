// The report as a document: the preview's markup and the Word-readable HTML file. Pure.
import { escapeHtml } from '../../core/frame/text.js';

const SECTION_NAMES = new Set([
  'chief complaint', 'history of present illness', 'review of systems', 'past medical history',
  'past surgical history', 'family history', 'social history', 'medications', 'allergies',
  'vital signs', 'physical examination', 'diagnostic data / labs / imaging', 'assessment and plan',
  'patient education', 'follow-up', 'billing codes',
]);

const BULLET = /^[-•*]\s/;

/** Whether a line is a section heading: capitals throughout, or a well-known section name. */
export function isReportSectionHeading(line) {
  const s = (line === null || line === undefined ? '' : String(line)).trim();
  if (!s || s.length > 80 || BULLET.test(s)) return false;
  if (s === s.toUpperCase() && /[A-Z]/.test(s)) return true;
  return SECTION_NAMES.has(s.toLowerCase());
}

// The preview escapes & < > and " only.
const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const SUBHEADING = /^[A-Z][A-Za-z0-9 /&()#'-]+$/;
const FIELD = /^([A-Za-z][^:]{0,48}):/;

/** The document preview of a report's plain text: one element per line. */
export function plainTextToReportDocumentHtml(text) {
  const source = text === null || text === undefined ? '' : String(text);
  const out = [];
  let items = null;
  const closeList = () => {
    if (items) out.push(`<ul class="report-doc-list">${items.join('')}</ul>`);
    items = null;
  };
  for (const raw of source.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) {
      closeList();
      out.push('<p class="report-doc-spacer">&nbsp;</p>');
      continue;
    }
    const bullet = /^[-•*]\s+/.exec(line);
    if (bullet) {
      if (!items) items = [];
      items.push(`<li>${esc(line.slice(bullet[0].length))}</li>`);
      continue;
    }
    closeList();
    if (isReportSectionHeading(line)) {
      out.push(`<h2 class="report-doc-heading">${esc(line)}</h2>`);
    } else if (line.length < 56 && SUBHEADING.test(line)) {
      out.push(`<h3 class="report-doc-subheading">${esc(line)}</h3>`);
    } else {
      const field = FIELD.exec(line);
      if (field) {
        const rest = line.slice(field[0].length).trim();
        out.push(`<p class="report-doc-field"><strong class="report-doc-label">${esc(field[0])}</strong> ${esc(rest)}</p>`);
      } else {
        out.push(`<p class="report-doc-paragraph">${esc(line)}</p>`);
      }
    }
  }
  closeList();
  return out.join('\n');
}

/** The `doc` file: an HTML document Word opens, with the header of the export's context. */
export function buildGeneratedReportHtml(title, text, context = {}) {
  const t = title === null || title === undefined ? '' : String(title);
  const patient = String(context.patient ?? '').trim();
  const meta = [];
  if (patient) meta.push(`<div><strong>Patient:</strong> ${escapeHtml(patient)}</div>`);
  meta.push(`<div><strong>Generated:</strong> ${escapeHtml(context.dateTime ?? '')}</div>`);
  const body = escapeHtml(text === null || text === undefined ? '' : String(text)).replace(/\n/g, '<br>');
  return [
    '<!DOCTYPE html>',
    '<html>',
    '<head>',
    '<meta charset="utf-8">',
    `<title>${escapeHtml(t)}</title>`,
    '<style>',
    'body { font-family: "Segoe UI", Arial, sans-serif; color: #111; font-size: 12pt; line-height: 1.5; }',
    'h1 { font-size: 14pt; margin: 0 0 10px 0; }',
    '.meta { margin: 0 0 14px 0; color: #444; font-size: 12pt; }',
    '</style>',
    '</head>',
    '<body>',
    `<h1>${escapeHtml(t)}</h1>`,
    `<div class="meta">${meta.join('')}</div>`,
    `<div>${body}</div>`,
    '</body>',
    '</html>',
  ].join('\n');
}
