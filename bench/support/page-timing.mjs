// Timing helpers for the page benchmarks: waiting for a frame, and per-keystroke timing of a
// search field's redraw.

/** Resolves after the page's next frame and the tasks queued behind it. */
export const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

/**
 * Runs in the page (page.evaluate(instrumentSearch, [searchId, listId, rowSelector, key])):
 * records in window.__bench[key], per key press, the time to the redrawn list (layout included)
 * and to the next frame, the rows shown, and whether they changed.
 */
export function instrumentSearch([searchId, listId, rowSelector, key]) {
  const search = document.getElementById(searchId);
  const list = document.getElementById(listId);
  window.__bench = window.__bench || {};
  window.__bench[key] = [];
  const visible = () => list.querySelectorAll(rowSelector).length;
  let t0 = 0;
  let before = 0;
  search.addEventListener('keydown', () => { before = visible(); t0 = performance.now(); }, { capture: true });
  // Registered after the page's own listener, so it runs once the list is redrawn.
  search.addEventListener('input', () => {
    void list.offsetHeight; // force style and layout of the changed rows
    const t1 = performance.now();
    const rows = visible();
    requestAnimationFrame(() => {
      window.__bench[key].push({ handler: t1 - t0, frame: performance.now() - t0, rows, changed: rows !== before });
    });
  });
}

/**
 * Types each query into the focused field one key at a time, waiting for a frame after each key,
 * then empties the field with one Backspace over the selected text.
 */
export async function typeQueries(page, queries) {
  for (const query of queries) {
    for (const ch of query) {
      await page.keyboard.press(ch === ' ' ? 'Space' : ch);
      await settle(page);
    }
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await settle(page);
  }
}
