// Copying a transcript or report text to the system clipboard, with its three outcomes.
import { showError, showInfo, showWarning } from './dialogs.js';

export async function copyToClipboard(label, text) {
  const name = label == null ? '' : String(label);
  const value = text == null ? '' : String(text).trim();
  if (!value) {
    await showWarning('Nothing to copy', `There is no ${name.toLowerCase()} text yet.`);
    return false;
  }
  try {
    await navigator.clipboard.writeText(value);
  } catch {
    await showError('Copy failed', 'Clipboard access failed. Please select the text and copy manually.');
    return false;
  }
  await showInfo('Copied', `${name} copied to clipboard.`);
  return true;
}
