// Hands a report out as a file: plain text, PDF or Word-readable HTML.
import { showError, showInfo, showModal, showWarning } from '../../core/frame/dialogs.js';
import { errorMessage } from '../../core/frame/text.js';
import {
  canOpenDownload, downloadFile, openDownload, showDownloadInFolder,
} from '../../core/frame/downloads.js';
import { buildGeneratedReportHtml } from './report-document.js';
import { getReportContext } from './report-context.js';
import { reportPdfNeedsUnicodeFonts } from './report-pdf-layout.js';
import { loadPdfWriter } from './pdf-writer-loader.js';
import { loadUnicodePdfFonts } from './pdf-fonts.js';

/**
 * Asks for a file type: 'txt', 'pdf', 'doc', or null for Cancel; with `review`, 'review' for a
 * first choice "Review…" (the report read and edited before a file is written).
 */
export function chooseFileType(title, message, { review = false } = {}) {
  return showModal('💾', title, message, [
    ...(review ? [{ label: 'Review…', resolve: 'review', primary: false }] : []),
    { label: 'Text (.txt)', resolve: 'txt', primary: true },
    { label: 'PDF (.pdf)', resolve: 'pdf', primary: false },
    { label: 'Word (.doc)', resolve: 'doc', primary: false },
    { label: 'Cancel', resolve: null, primary: false },
  ]);
}

/**
 * Gives the content to the web view as a download under the file name; resolves with where the
 * shell saved it (core/frame/downloads.js).
 */
export function downloadBlob(fileName, mediaType, content) {
  return downloadFile(fileName, content instanceof Blob ? content : new Blob([content], { type: mediaType }));
}

/**
 * "Saved": the file's name and folder as written; in the shell, "Open" and "Show in folder" hand
 * it to the desktop (a refusal or failure is shown).
 */
async function showSavedFile(saved) {
  const message = saved.folder ? `Report saved as ${saved.fileName}\nFolder: ${saved.folder}` : `Report saved as ${saved.fileName}`;
  if (!canOpenDownload(saved)) {
    await showInfo('Saved', message);
    return;
  }
  const choice = await showModal('ℹ', 'Saved', message, [
    { label: 'Open', resolve: 'open', primary: false },
    { label: 'Show in folder', resolve: 'folder', primary: false },
    { label: 'OK', resolve: null, primary: true },
  ]);
  if (!choice) return;
  const done = choice === 'open' ? await openDownload(saved) : await showDownloadInFolder(saved);
  if (!done.ok) {
    await showError(choice === 'open' ? 'Could not open the file' : 'Could not show the folder', done.error);
  }
}

/** The confirmation names the file as written; resolves with its name, or '' when it was not saved. */
async function confirmSaved(saved) {
  if (saved.state === 'completed' || saved.state === 'handed-over') {
    await showSavedFile(saved);
    return saved.fileName;
  }
  if (saved.state === 'unconfirmed') {
    await showWarning('Save not confirmed', `The report was handed over as ${saved.fileName}, but the app has not confirmed that the file was written. Look for it in your Downloads folder.`);
    return '';
  }
  const why = saved.error || (saved.state === 'cancelled' ? 'the download was cancelled' : 'the download failed');
  await showError('Report not saved', `The report could not be saved as ${saved.fileName}: ${why}`);
  return '';
}

/** The PDF bytes of a report with the header of the current context. */
export async function buildReportPdf(title, text, context = getReportContext()) {
  const report = { title, patient: context.patient, dateTime: context.dateTime, text };
  const [{ writeReportPdf }, fonts] = await Promise.all([
    loadPdfWriter(),
    reportPdfNeedsUnicodeFonts(report) ? loadUnicodePdfFonts() : null,
  ]);
  return writeReportPdf({ ...report, fonts: () => fonts });
}

/**
 * Writes the report in the chosen form (txt, pdf, doc) and confirms; resolves with the name
 * written or ''. The header is `context`'s (by default the dashboard's at this moment).
 */
export async function exportGeneratedReportText(choice, baseName, title, text, context = getReportContext()) {
  const body = (text === null || text === undefined ? '' : String(text)).trim();
  if (!body) {
    await showWarning('Empty report', 'Generated report text is empty.');
    return '';
  }
  let fileName = '';
  let saved;
  if (choice === 'txt') {
    fileName = `${baseName}.txt`;
    saved = await downloadBlob(fileName, 'text/plain;charset=utf-8', body);
  } else if (choice === 'doc') {
    fileName = `${baseName}.doc`;
    saved = await downloadBlob(fileName, 'application/msword', buildGeneratedReportHtml(title, body, context));
  } else if (choice === 'pdf') {
    let bytes;
    try {
      bytes = await buildReportPdf(title, body, context);
    } catch (err) {
      console.error('[Report/Save] PDF failed', err);
      await showError('PDF export failed', `The PDF engine failed to write this report (${errorMessage(err)}). Restart the application and try again.`);
      return '';
    }
    fileName = `${baseName}.pdf`;
    saved = await downloadBlob(fileName, 'application/pdf', bytes);
  } else {
    return '';
  }
  return confirmSaved(saved);
}
