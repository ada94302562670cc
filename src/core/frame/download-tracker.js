// Matches the shell's download events to the page's own downloads. The shell numbers each download
// when it fixes the file's name (`download-started`, in the order the page asked) and tells the
// same number when the file is written or has failed (`download-finished`); the page knows only
// the name it suggested, so a start is matched to the oldest unmatched download of that name, and
// the end by its number. Pure: the timer functions are passed in.

/**
 * The folder part of a path the shell told, given the file's name at its end ('' when the path
 * does not end with it). Either separator: the shell writes the platform's own.
 */
export function folderOfPath(path, fileName) {
  const p = String(path ?? '');
  const name = String(fileName ?? '');
  if (!name || p.length <= name.length || !p.endsWith(name)) return '';
  const sep = p[p.length - name.length - 1];
  if (sep !== '/' && sep !== '\\') return '';
  const folder = p.slice(0, p.length - name.length - 1);
  return folder || sep;
}

/**
 * expect(suggestedName) → Promise of { state, fileName, path, folder, id, error }: state
 * "completed", "cancelled" or "interrupted" as the shell tells it, or "unconfirmed" when no end
 * was told within `timeoutMs` (fileName is then the name the shell fixed, else the suggested
 * one). `id` is the shell's number for the download (null when none was told), by which the
 * shell opens the file it wrote.
 */
export function createDownloadTracker({ timeoutMs, setTimer = setTimeout, clearTimer = clearTimeout }) {
  const pending = [];

  const settle = (entry, outcome) => {
    const i = pending.indexOf(entry);
    if (i < 0) return;
    pending.splice(i, 1);
    clearTimer(entry.timer);
    entry.resolve(outcome);
  };

  const text = (v) => (typeof v === 'string' ? v : '');
  const outcome = (state, fileName, path, id, error) => ({
    state, fileName, path, folder: folderOfPath(path, fileName), id: id ?? null, error,
  });

  function expect(suggestedName) {
    return new Promise((resolve) => {
      const entry = { suggestedName: String(suggestedName), id: null, fileName: String(suggestedName), path: '', resolve };
      entry.timer = setTimer(() => settle(entry, outcome('unconfirmed', entry.fileName, entry.path, entry.id, '')), timeoutMs);
      pending.push(entry);
    });
  }

  function started(payload) {
    if (!payload || typeof payload !== 'object') return;
    const entry = pending.find((e) => e.id === null && e.suggestedName === payload.suggestedName);
    if (!entry) return;
    entry.id = payload.id;
    entry.fileName = text(payload.fileName) || entry.fileName;
    entry.path = text(payload.path);
  }

  function finished(payload) {
    if (!payload || typeof payload !== 'object') return;
    const entry = pending.find((e) => e.id !== null && e.id === payload.id)
      || pending.find((e) => e.id === null && e.suggestedName === payload.suggestedName);
    if (!entry) return;
    const state = ['completed', 'cancelled'].includes(payload.state) ? payload.state : 'interrupted';
    settle(entry, outcome(state, text(payload.fileName) || entry.fileName, text(payload.path) || entry.path,
      entry.id ?? payload.id, text(payload.error)));
  }

  return { expect, started, finished };
}
