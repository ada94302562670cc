// The report as a document: the preview's markup and the Word-readable HTML file. Pure.
import { escapeHtml } from '../../core/frame/text.js';
import { WIDE_CHARACTER, footerNames } from './report-pdf-layout.js';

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

/**
 * The document's blocks, one per line of the text, in order: `kind` (spacer, item, heading,
 * subheading, field, paragraph), `line` (the line as stored), `shown` (the block's text as the
 * preview holds it), and for an item its `marker` as stored ("- ", "•  ", "* ").
 */
export function reportDocumentBlocks(text) {
  const source = text === null || text === undefined ? '' : String(text);
  return source.split(/\r?\n/).map((raw) => {
    const line = raw.trim();
    if (!line) return { kind: 'spacer', line: raw, shown: '\u00a0' };
    const bullet = /^[-•*]\s+/.exec(line);
    if (bullet) return { kind: 'item', line: raw, shown: line.slice(bullet[0].length), marker: bullet[0] };
    if (isReportSectionHeading(line)) return { kind: 'heading', line: raw, shown: line };
    if (line.length < 56 && SUBHEADING.test(line)) return { kind: 'subheading', line: raw, shown: line };
    const field = FIELD.exec(line);
    if (field) {
      const rest = line.slice(field[0].length).trim();
      return { kind: 'field', line: raw, shown: `${field[0]} ${rest}`, label: field[0], rest };
    }
    return { kind: 'paragraph', line: raw, shown: line };
  });
}

/** The document preview of a report's plain text: one element per line. */
export function plainTextToReportDocumentHtml(text) {
  const out = [];
  let items = null;
  const closeList = () => {
    if (items) out.push(`<ul class="report-doc-list">${items.join('')}</ul>`);
    items = null;
  };
  for (const b of reportDocumentBlocks(text)) {
    if (b.kind === 'item') {
      if (!items) items = [];
      items.push(`<li>${esc(b.shown)}</li>`);
      continue;
    }
    closeList();
    if (b.kind === 'spacer') out.push('<p class="report-doc-spacer">&nbsp;</p>');
    else if (b.kind === 'heading') out.push(`<h2 class="report-doc-heading">${esc(b.shown)}</h2>`);
    else if (b.kind === 'subheading') out.push(`<h3 class="report-doc-subheading">${esc(b.shown)}</h3>`);
    else if (b.kind === 'field') {
      out.push(`<p class="report-doc-field"><strong class="report-doc-label">${esc(b.label)}</strong> ${esc(b.rest)}</p>`);
    } else out.push(`<p class="report-doc-paragraph">${esc(b.shown)}</p>`);
  }
  closeList();
  return out.join('\n');
}

const typedLines = (text) => String(text).replace(/\u00a0/g, ' ').split('\n').map((l) => l.trim());

/**
 * The plain text of an edited document, from its blocks as found in the document, in order:
 * { text (its characters, line breaks as "\n"), item (a list item), list (which list it is in),
 * from (the index of the block it was built as, -1 for one the editor made) }. A block still
 * holding what it was built with gives back its stored line exactly; a document wholly unchanged
 * gives back `source` itself. Other blocks give what was typed, one line per line break; list
 * items keep their list's marker.
 */
export function reportTextFromBlocks(source, found) {
  const built = reportDocumentBlocks(source);
  const kept = (b) => b.from >= 0 && b.from < built.length && built[b.from].shown === b.text;
  if (found.length === built.length && found.every((b, i) => b.from === i && kept(b))) {
    return source === null || source === undefined ? '' : String(source);
  }
  const markers = new Map();
  for (const b of found) {
    const m = b.item && b.from >= 0 ? built[b.from]?.marker : undefined;
    if (m && !markers.has(b.list)) markers.set(b.list, m);
  }
  const used = new Set();
  const lines = [];
  for (const b of found) {
    if (kept(b) && !used.has(b.from)) {
      used.add(b.from);
      lines.push(built[b.from].line);
      continue;
    }
    const own = typedLines(b.text);
    // A line-end placeholder the editor leaves at a block's end is no line of its own.
    if (own.length > 1 && own[own.length - 1] === '') own.pop();
    if (b.item) {
      const marker = (b.from >= 0 && built[b.from]?.marker) || markers.get(b.list) || '- ';
      for (const l of own) if (l) lines.push(`${marker}${l}`);
    } else {
      lines.push(...(own.some(Boolean) ? own : ['']));
    }
  }
  return lines.join('\n').trim();
}

// Word's print layout: A4 with the text width of 1-inch margins.
const WORD_TEXT_WIDTH_PT = 451.3;
// Word cannot measure here; the footer's names get about a line of 8-point text, counted in
// narrow characters (a character of a script written without spaces counts two).
const WORD_FOOTER_ROOM = 88;
const wordFooterWidth = (s) => Array.from(s).reduce((w, ch) => w + (WIDE_CHARACTER.test(ch) ? 2 : 1), 0);

// The footer Word shows on every page after the first (the first page has its own header, and
// an empty footer). Browsers never show it: it is inside a comment only Word reads, and within
// that a table Word places far off the page, so the footer is not also part of the body.
function wordFooter(title, patient) {
  const names = escapeHtml(footerNames(patient, title, WORD_FOOTER_ROOM, wordFooterWidth));
  return [
    '<!--[if gte mso 9]>',
    '<table class="word-footers" style="margin-left:50in" border="0" cellspacing="0" cellpadding="0"><tr><td>',
    '<div style="mso-element:footer" id="ffirst"><p class="MsoFooter"></p></div>',
    '<div style="mso-element:footer" id="fpages"><p class="MsoFooter">',
    `${names}<span style="mso-tab-count:1"></span>Page <span style='mso-field-code:" PAGE "'></span> of <span style='mso-field-code:" NUMPAGES "'></span>`,
    '</p></div>',
    '</td></tr></table>',
    '<![endif]-->',
  ].join('\n');
}

/**
 * The `doc` file: an HTML document Word opens (in its print layout, with the report's footer on
 * the pages after the first), with the header of the export's context.
 */
export function buildGeneratedReportHtml(title, text, context = {}) {
  const t = title === null || title === undefined ? '' : String(title);
  const patient = String(context.patient ?? '').trim();
  const meta = [];
  if (patient) meta.push(`<div><strong>Patient:</strong> ${escapeHtml(patient)}</div>`);
  meta.push(`<div><strong>Generated:</strong> ${escapeHtml(context.dateTime ?? '')}</div>`);
  const body = escapeHtml(text === null || text === undefined ? '' : String(text)).replace(/\n/g, '<br>');
  return [
    '<!DOCTYPE html>',
    '<html xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word">',
    '<head>',
    '<meta charset="utf-8">',
    `<title>${escapeHtml(t)}</title>`,
    '<!--[if gte mso 9]><xml><w:WordDocument><w:View>Print</w:View></w:WordDocument></xml><![endif]-->',
    '<style>',
    'body { font-family: "Segoe UI", Arial, sans-serif; color: #111; font-size: 12pt; line-height: 1.5; }',
    'h1 { font-size: 14pt; margin: 0 0 10px 0; }',
    '.meta { margin: 0 0 14px 0; color: #444; font-size: 12pt; }',
    '@page report { size: 595.3pt 841.9pt; margin: 72pt; mso-title-page: yes; mso-first-footer: ffirst; mso-footer: fpages; mso-footer-margin: 36pt; }',
    'div.report { page: report; }',
    `p.MsoFooter { margin: 0; font-size: 8pt; color: #6e6e6e; line-height: 1.2; tab-stops: right ${WORD_TEXT_WIDTH_PT}pt; }`,
    '</style>',
    '</head>',
    '<body>',
    '<div class="report">',
    `<h1>${escapeHtml(t)}</h1>`,
    `<div class="meta">${meta.join('')}</div>`,
    `<div>${body}</div>`,
    wordFooter(t, patient),
    '</div>',
    '</body>',
    '</html>',
  ].join('\n');
}
