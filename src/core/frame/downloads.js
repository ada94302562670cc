// Files handed to the web view's download handling, and where the shell saved them: it may give
// another name than the one suggested ("name (1).ext" beside an existing file).
import { invokeShell, listenToShell, shellListens } from './bridge.js';
import { createDownloadTracker } from './download-tracker.js';

// A download from memory is written at once; this only bounds a shell that never tells.
export const DOWNLOAD_CONFIRM_TIMEOUT_MS = 15000;

const tracker = createDownloadTracker({ timeoutMs: DOWNLOAD_CONFIRM_TIMEOUT_MS });
let listening = null;

function listen() {
  if (!listening) {
    listening = Promise.all([
      listenToShell('download-started', (p) => tracker.started(p)),
      listenToShell('download-finished', (p) => tracker.finished(p)),
    ]);
  }
  return listening;
}

/**
 * Hands `blob` to the web view as a download named `fileName`. Resolves with where it went:
 * { state, fileName, path, folder, id, error } (download-tracker.js); without the shell, a plain
 * browser saves it its own way: { state: 'handed-over', fileName }.
 */
export async function downloadFile(fileName, blob) {
  let outcome = null;
  if (shellListens()) {
    await listen();
    outcome = tracker.expect(fileName);
  }
  const url = URL.createObjectURL(blob);
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = fileName;
    a.rel = 'noopener';
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
  } finally {
    // The download has its own reference to the data once the click has been handled.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  return outcome || { state: 'handed-over', fileName, path: '', folder: '', id: null, error: '' };
}

/** Whether the shell can open a saved download, or its folder: one it wrote and numbered. */
export const canOpenDownload = (saved) => shellListens() && saved?.state === 'completed' && saved.id != null;

// The shell opens only files it wrote in this run, named by their number; its refusal comes back
// as the text to show.
async function onDownload(command, saved) {
  try {
    await invokeShell(command, { id: String(saved?.id ?? '') });
    return { ok: true, error: '' };
  } catch (err) {
    return { ok: false, error: typeof err === 'string' ? err : String(err?.message || err || 'Unknown error') };
  }
}

/** Opens a saved download with the desktop's program for its type. → { ok, error } */
export const openDownload = (saved) => onDownload('open_download', saved);

/** Opens the folder of a saved download. → { ok, error } */
export const showDownloadInFolder = (saved) => onDownload('show_download_in_folder', saved);
