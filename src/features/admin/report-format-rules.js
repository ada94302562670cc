// Rules of the report formats administration: keys, upload limits and kinds, HTML to text, the
// binary-text test, list search and the texts the tab and the editor show. Pure: no DOM, no SDK.
import { reportPromptDocId } from '../../core/store/ids.js';

export const REPORT_FORMAT_MAX_BYTES = 900000;
// A format is one stored document, which holds at most 1 MiB with all its fields: the template's
// text may take this much of it (as UTF-8), leaving room for the name, instructions and the rest.
export const REPORT_FORMAT_TEXT_MAX_BYTES = 900000;
export const REPORT_FORMAT_TEXT_EXTENSIONS = Object.freeze(['txt', 'md', 'html', 'htm', 'text']);
export const REPORT_FORMAT_DOCX_EXTENSIONS = Object.freeze(['docx', 'doc']);
export const REPORT_FORMAT_ACCEPT =
  '.txt,.md,.html,.htm,.docx,.doc,application/vnd.openxmlformats-officedocument.wordprocessingml.document';
export const DOCX_MIME_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
export const REPORT_FORMAT_PREVIEW_CHARS = 12000;
export const REPORT_FORMAT_KEY_MAX = 48;

export const UPLOAD_MESSAGES = Object.freeze({
  noFile: 'No file selected',
  tooLarge: `File is too large (max ${Math.round(REPORT_FORMAT_MAX_BYTES / 1024)} KB).`,
  pdf: 'PDF is not supported. Save your template as .docx or .txt in Word.',
  olderWord: 'This is an older Word .doc file (binary). Open it in Word and use Save As → Word Document (.docx) or Plain Text (.txt), then upload again.',
  binaryText: 'This file looks like a binary Word document. Save as .docx or .txt in Word and upload again.',
  unsupported: 'Unsupported file type. Upload .txt, .docx (Word), or .html.',
  empty: 'The file appears empty or could not be read as text.',
  textTooLong: (bytes) => `This template holds ${Math.ceil(bytes / 1024)} KB of text; a report format can hold at most ${Math.floor(REPORT_FORMAT_TEXT_MAX_BYTES / 1024)} KB. Shorten the template and upload again.`,
  unreadable: 'Could not read file',
});

export const RF_STATUS = Object.freeze({
  notLoaded: 'Not loaded',
  noClinic: 'No clinic',
  loading: 'Loading…',
  loadFailed: 'Load failed',
  loaded: (n) => `Loaded ${n} format(s)`,
});

const text = (v) => (v === null || v === undefined ? '' : String(v));

/**
 * The key of a new format: the name lower-cased, every run of characters other than a–z and 0–9
 * turned into one "_", "_" stripped from both ends, cut to 48 characters; "report_<ms>" when
 * nothing is left.
 */
export function slugifyReportKey(name, nowMs = Date.now()) {
  const slug = text(name).toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '')
    .slice(0, REPORT_FORMAT_KEY_MAX);
  return slug || `report_${nowMs}`;
}

/** `<clinicId>_<key>`, both trimmed: the one document a format is saved and switched under. */
export const getReportPromptDocId = (clinicId, key) => reportPromptDocId(clinicId, key);

/** Text after the last "." of the lower-cased name; empty without one. */
export function fileExtension(fileName) {
  const name = text(fileName).toLowerCase();
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1);
}

/** Bytes shown as whole kilobytes. */
export const kilobytes = (bytes) => Math.round((Number(bytes) || 0) / 1024);

const ZIP_SIGNATURE = [0x50, 0x4b];

/**
 * Which reader a file needs, from what is known before and after reading its bytes.
 *   before reading: uploadPrecheck({ name, type, size }) → message or ''
 *   after:          uploadKind({ name, type }, bytes) → 'word' | 'olderWord' | 'html' | 'text' | 'unsupported'
 */
export function uploadPrecheck({ size = 0, name = '', type = '' } = {}) {
  if (Number(size) > REPORT_FORMAT_MAX_BYTES) return UPLOAD_MESSAGES.tooLarge;
  const ext = fileExtension(name);
  if (ext === 'pdf' || text(type).toLowerCase().includes('pdf')) return UPLOAD_MESSAGES.pdf;
  return '';
}

export function uploadKind({ name = '', type = '' } = {}, bytes = new Uint8Array(0)) {
  const ext = fileExtension(name);
  const mime = text(type).toLowerCase();
  const zip = bytes.length >= 2 && bytes[0] === ZIP_SIGNATURE[0] && bytes[1] === ZIP_SIGNATURE[1];
  if (zip || ext === 'docx' || mime.includes('wordprocessingml') || mime.includes('officedocument')) return 'word';
  if (REPORT_FORMAT_DOCX_EXTENSIONS.includes(ext) || mime.includes('msword')) return 'olderWord';
  if (ext === 'html' || ext === 'htm' || mime.includes('html')) return 'html';
  if (REPORT_FORMAT_TEXT_EXTENSIONS.includes(ext) || mime.startsWith('text/') || ext === '') return 'text';
  return 'unsupported';
}

/** Media type stored with an upload: the reported one, else the kind's own. */
export function uploadMimeType(kind, type) {
  const mime = text(type).toLowerCase();
  if (mime) return mime;
  if (kind === 'word') return DOCX_MIME_TYPE;
  if (kind === 'html') return 'text/html';
  return 'text/plain';
}

/**
 * A decoded "text" file that is really binary: its first 400 characters begin with "PK" or hold
 * more than 8 control characters (0x00–0x08, 0x0E–0x1F; tab and line ends do not count).
 */
export function looksLikeBinaryText(value) {
  const head = text(value).slice(0, 400);
  if (head.startsWith('PK')) return true;
  let controls = 0;
  for (let i = 0; i < head.length; i++) {
    const c = head.charCodeAt(i);
    if (c <= 0x08 || (c >= 0x0e && c <= 0x1f)) controls += 1;
  }
  return controls > 8;
}

const HTML_ENTITIES = { '&nbsp;': ' ', '&amp;': '&', '&lt;': '<', '&gt;': '>' };

// "<style" or "<script" as a whole tag name at i (any letter case), else ''.
function blockElementAt(html, i) {
  for (const name of ['style', 'script']) {
    if (html.slice(i + 1, i + 1 + name.length).toLowerCase() === name && !/\w/.test(html.charAt(i + 1 + name.length))) return name;
  }
  return '';
}

/**
 * HTML to plain text: styles and scripts out, breaks and paragraph ends as line feeds, tags out.
 * One pass: however the text is crafted (tags left open, "<" after "<"), the time grows with its
 * length, not with its square.
 */
export function stripHtmlToPlainText(html) {
  const s = text(html);
  let out = '';
  let from = 0;
  // The first ">" at or after the scan, found once and reused while the scan is before it.
  let gt = -1;
  // Where the search for each block element's end found none: none lies further on either.
  const noEndAfter = { style: Infinity, script: Infinity };
  for (let i = s.indexOf('<'); i !== -1; i = s.indexOf('<', i)) {
    if (gt < i) gt = s.indexOf('>', i);
    // A "<" with no ">" after it is text, and so is every later one.
    if (gt === -1) break;
    out += s.slice(from, i);
    let end = gt + 1;
    const block = blockElementAt(s, i);
    if (block && i < noEndAfter[block]) {
      const closing = new RegExp(`</${block}>`, 'gi');
      closing.lastIndex = end;
      const found = closing.exec(s);
      if (found) end = found.index + found[0].length;
      else noEndAfter[block] = i;
    }
    // Each tag is read once: the scan goes on after it.
    if (/^(?:<br\s*\/?>|<\/p>|<\/div>)$/i.test(s.slice(i, end))) out += '\n';
    from = end;
    i = end;
  }
  out += s.slice(from);
  return out
    // one pass, so "&amp;lt;" becomes "&lt;" and stays so
    .replace(/&(?:nbsp|amp|lt|gt);/g, (m) => HTML_ENTITIES[m])
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** The preview's text: long templates are cut, the stored one never is. */
export function previewText(value) {
  const t = text(value);
  if (t.length <= REPORT_FORMAT_PREVIEW_CHARS) return t;
  return `${t.slice(0, REPORT_FORMAT_PREVIEW_CHARS)}\n\n… (preview truncated)`;
}

export const selectedFileNote = (upload) =>
  `Selected: ${upload.formatFileName} (${kilobytes(upload.formatSizeBytes)} KB)`;

/** The editor's file note for the format it was opened on (none: a new format). */
export function currentFileNote(row) {
  if (row && row.hasFormatTemplate) {
    return `Current file: ${text(row.formatFileName) || 'template'}. Choose a new file below to replace it.`;
  }
  return 'Upload .txt, .docx (Word), or .html. Word .doc / .docx files are read automatically.';
}

/** A card's file line. */
export function cardFileLine(row) {
  if (!row.hasFormatTemplate) return '⚠ No template file — upload required';
  return `📄 ${text(row.formatFileName) || 'template'} · ${kilobytes(row.formatSizeBytes)} KB`;
}

/** Rows whose label, key, description or extra instructions hold the trimmed search text. */
export function filterReportFormats(rows, search) {
  const term = text(search).trim().toLowerCase();
  const list = Array.isArray(rows) ? rows : [];
  if (!term) return list.slice();
  return list.filter((r) => [r.label, r.key, r.description, r.extraInstructions]
    .some((v) => text(v).toLowerCase().includes(term)));
}

/** Another loaded row (disabled ones included) that holds the key; the edited row does not count. */
export function findDuplicateKey(rows, key, editingDocId = '') {
  return (Array.isArray(rows) ? rows : [])
    .find((r) => r.key === key && !(editingDocId && r.firestoreDocId === editingDocId)) || null;
}

/** The refusal of a new format whose key is taken: [kind, title, text]. */
export const duplicateKeyDialog = (key) =>
  ['warning', 'Duplicate key', `A report format with key "${text(key)}" already exists. Change the report name.`];

/**
 * The checks of a save in their order, then what to write.
 *   form: { name, description, extraInstructions, enabled }
 *   ctx:  { isAdmin, clinicId, userId, editingRow, openedKey, pendingUpload, rows, nowMs }
 * → { ok: false, dialog: [kind, title, text] } | { ok: true, isNew, docId, key, label, fields }
 */
export function planReportFormatSave(form, ctx) {
  const fail = (kind, title, message) => ({ ok: false, dialog: [kind, title, message] });
  if (!ctx.isAdmin) return fail('warning', 'Not allowed', 'Only Clinic Admins can save report formats.');
  const clinicId = text(ctx.clinicId).trim();
  if (!clinicId) return fail('error', 'Save failed', 'Your account is missing a clinicId.');
  const label = text(form.name).trim();
  if (!label) return fail('warning', 'Required', 'Report name is required.');

  const row = ctx.editingRow || null;
  let template = null;
  if (ctx.pendingUpload) template = ctx.pendingUpload;
  else if (row && row.hasFormatTemplate) template = row;
  if (!template) return fail('warning', 'Template required', 'Upload a report template file before saving.');

  const nowMs = ctx.nowMs ?? Date.now();
  const key = row ? text(ctx.openedKey) : slugifyReportKey(label, nowMs);
  if (findDuplicateKey(ctx.rows, key, row ? row.firestoreDocId : '')) return { ok: false, dialog: duplicateKeyDialog(key) };
  return {
    ok: true,
    // A new format is only ever created, never written over a document already there.
    isNew: !row,
    docId: getReportPromptDocId(clinicId, key),
    key,
    label,
    fields: {
      clinicId,
      key,
      label,
      description: text(form.description).trim(),
      extraInstructions: text(form.extraInstructions).trim(),
      formatTemplateText: template.formatTemplateText,
      formatFileName: template.formatFileName,
      formatMimeType: template.formatMimeType,
      formatSizeBytes: template.formatSizeBytes,
      enabled: !!form.enabled,
      version: row ? (Number(row.version) || 1) + 1 : 1,
      updatedAtMs: nowMs,
      updatedByUserId: text(ctx.userId),
    },
  };
}

/** The confirmation before switching a format, by its current state. */
export function toggleConfirmation(row) {
  const label = text(row.label);
  return row.enabled
    ? { icon: '⚠', title: 'Disable format', message: `"${label}" will be hidden from the Save dialog.`, action: 'Disable' }
    : { icon: 'ℹ', title: 'Enable format', message: `"${label}" will appear on the Save dialog again.`, action: 'Enable' };
}
