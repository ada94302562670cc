// Plain text of a Word (.docx) file: the paragraphs of word/document.xml, read through JSZip.
// No DOM; runs in the page and under Node.
import { sideScript } from '../../core/frame/side-script.js';

// A 900 KB archive can inflate a thousandfold; the body is read in pieces and given up past this.
export const DOCX_BODY_MAX_BYTES = 64 * 1024 * 1024;

export const DOCX_MESSAGES = Object.freeze({
  readerMissing: 'Word reader failed to load. Restart the app and try again.',
  notZip: 'Could not open this Word file. Save it as .docx in Word and upload again.',
  noBody: 'Invalid Word document (missing document body).',
  noText: 'No readable text found in this Word document.',
  tooLarge: `This Word file unpacks to more than ${DOCX_BODY_MAX_BYTES / 1048576} MB of document text and cannot be read. Save a shorter template as .docx or .txt and upload again.`,
});

const XML_ENTITIES = { '&lt;': '<', '&gt;': '>', '&amp;': '&', '&quot;': '"', '&apos;': "'" };
const decodeXmlEntities = (s) => s.replace(/&(?:lt|gt|amp|quot|apos);/g, (m) => XML_ENTITIES[m]);

const RUN_OPEN = '<w:t';
const RUN_CLOSE = '</w:t>';
const PARAGRAPH_END = '</w:p>';
const RUN_OPEN_END = /[>\s]/;
// Whether `word` (lower case) stands at i, ASCII letters in either case. Compared in place: a
// crafted body holds millions of "<", and a string made at each one took most of the time.
function at(s, i, word) {
  for (let k = 0; k < word.length; k++) {
    let c = s.charCodeAt(i + k);
    if (c >= 65 && c <= 90) c += 32;
    if (c !== word.charCodeAt(k)) return false;
  }
  return true;
}

/**
 * The text of a document.xml: one line per paragraph with text (the `w:t` contents joined),
 * empty paragraphs dropped, runs of three or more line feeds cut to two, trimmed.
 * One pass: however the file is crafted (tags left open, "<" after "<"), the time grows with its
 * length, not with its square.
 */
export function docxXmlToPlainText(xml) {
  const s = String(xml);
  const lines = [];
  let line = '';
  const endParagraph = () => {
    if (line !== '') lines.push(line);
    line = '';
  };
  // The first ">" at or after the current place: found once, then reused while the scan is
  // still before it.
  let gt = -1;
  for (let i = s.indexOf('<'); i !== -1; i = s.indexOf('<', i + 1)) {
    if (at(s, i, PARAGRAPH_END)) {
      endParagraph();
      continue;
    }
    // A run: "<w:t>" or "<w:t" and a blank, up to the first ">".
    if (!at(s, i, RUN_OPEN) || !RUN_OPEN_END.test(s.charAt(i + RUN_OPEN.length))) continue;
    if (gt < i) gt = s.indexOf('>', i);
    if (gt === -1) break;
    // Its text reaches the next "<", which must close the run.
    const next = s.indexOf('<', gt + 1);
    if (next === -1) break;
    if (!at(s, next, RUN_CLOSE)) {
      // Every "<" before that ">" opens a run that fails the same way, and none can end a
      // paragraph ("</w:p>" holds a ">"), so the scan goes on from the last of them.
      i = Math.max(i, s.lastIndexOf('<', gt) - 1);
      continue;
    }
    line += decodeXmlEntities(s.slice(gt + 1, next));
    i = next + RUN_CLOSE.length - 1;
  }
  endParagraph();
  return lines.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}

const loadZipReaderScript = sideScript('zip-reader.js', new URL('./zip-reader.js', import.meta.url).href);

async function loadZipReader() {
  const { JSZip } = await loadZipReaderScript();
  if (!JSZip || typeof JSZip.loadAsync !== 'function') throw new Error('no zip reader');
  return JSZip;
}

class BodyTooLarge extends Error {}

// Inflates one entry piece by piece, decoding as it goes, and stops past the byte limit.
function readEntryText(entry, maxBytes) {
  return new Promise((resolve, reject) => {
    const decoder = new TextDecoder('utf-8');
    const parts = [];
    let total = 0;
    let settled = false;
    const helper = entry.internalStream('uint8array');
    helper
      .on('data', (chunk) => {
        if (settled) return;
        total += chunk.length;
        if (total > maxBytes) {
          settled = true;
          helper.pause();
          reject(new BodyTooLarge());
          return;
        }
        parts.push(decoder.decode(chunk, { stream: true }));
      })
      .on('error', (err) => {
        if (settled) return;
        settled = true;
        reject(err);
      })
      .on('end', () => {
        if (settled) return;
        settled = true;
        parts.push(decoder.decode());
        resolve(parts.join(''));
      })
      .resume();
  });
}

/**
 * bytes (Uint8Array or ArrayBuffer) → { ok: true, text } | { ok: false, message }.
 * options.maxBodyBytes: limit on the unpacked document.xml.
 */
export async function extractDocxPlainText(bytes, { maxBodyBytes = DOCX_BODY_MAX_BYTES } = {}) {
  let JSZip;
  try {
    JSZip = await loadZipReader();
  } catch {
    return { ok: false, message: DOCX_MESSAGES.readerMissing };
  }
  let zip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    return { ok: false, message: DOCX_MESSAGES.notZip };
  }
  const entry = zip.file('word/document.xml');
  if (!entry) return { ok: false, message: DOCX_MESSAGES.noBody };
  let xml;
  try {
    xml = await readEntryText(entry, maxBodyBytes);
  } catch (err) {
    return { ok: false, message: err instanceof BodyTooLarge ? DOCX_MESSAGES.tooLarge : DOCX_MESSAGES.notZip };
  }
  const text = docxXmlToPlainText(xml);
  return text ? { ok: true, text } : { ok: false, message: DOCX_MESSAGES.noText };
}
