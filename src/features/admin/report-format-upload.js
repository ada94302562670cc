// Reading an uploaded report template into plain text. No DOM: takes a File (or anything with
// name, type, size and arrayBuffer()), so it runs in the page and under Node alike.
import {
  looksLikeBinaryText, REPORT_FORMAT_TEXT_MAX_BYTES, stripHtmlToPlainText, UPLOAD_MESSAGES, uploadKind, uploadMimeType,
  uploadPrecheck,
} from './report-format-rules.js';
import { extractDocxPlainText } from './docx-text.js';

const fail = (message) => ({ ok: false, message: message || UPLOAD_MESSAGES.unreadable });

/**
 * file → { ok: true, upload: { formatTemplateText, formatFileName, formatMimeType, formatSizeBytes } }
 *      | { ok: false, message }
 * The checks run in a fixed order and the first failure ends the reading; a PDF or an oversized
 * file is refused before its bytes are read.
 */
export async function readReportFormatUploadFile(file) {
  if (!file) return fail(UPLOAD_MESSAGES.noFile);
  const name = typeof file.name === 'string' ? file.name : '';
  const type = typeof file.type === 'string' ? file.type.toLowerCase() : '';
  const size = Number(file.size) || 0;
  const early = uploadPrecheck({ name, type, size });
  if (early) return fail(early);

  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (err) {
    return fail(err && typeof err.message === 'string' ? err.message : '');
  }

  const kind = uploadKind({ name, type }, bytes);
  let text;
  if (kind === 'word') {
    const word = await extractDocxPlainText(bytes);
    if (!word.ok) return fail(word.message);
    text = word.text;
  } else if (kind === 'olderWord') {
    return fail(UPLOAD_MESSAGES.olderWord);
  } else if (kind === 'unsupported') {
    return fail(UPLOAD_MESSAGES.unsupported);
  } else {
    // Invalid sequences become U+FFFD; a leading byte-order mark is dropped.
    const decoded = new TextDecoder('utf-8').decode(bytes);
    if (kind === 'html') {
      text = stripHtmlToPlainText(decoded) || decoded.trim();
    } else {
      text = decoded.trim();
      if (looksLikeBinaryText(text)) return fail(UPLOAD_MESSAGES.binaryText);
    }
  }
  if (!text) return fail(UPLOAD_MESSAGES.empty);
  // A small Word file can hold megabytes of text: refused here, not at Save with the store's error.
  const textBytes = new TextEncoder().encode(text).length;
  if (textBytes > REPORT_FORMAT_TEXT_MAX_BYTES) return fail(UPLOAD_MESSAGES.textTooLong(textBytes));
  return {
    ok: true,
    upload: {
      formatTemplateText: text,
      formatFileName: name || 'template.txt',
      formatMimeType: uploadMimeType(kind, type),
      formatSizeBytes: size,
    },
  };
}
