// Timing helpers for the page benchmarks: waiting for a frame, and per-keystroke timing of a
// search field's redraw.

/** Resolves after the page's next frame and the tasks queued behind it. */
export const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

/**
 * page.evaluate(fn, arg), then the frame that shows its result: timed with mainThreadClock, the
 * CPU counted includes that frame's style, layout and paint. Resolves with fn's result.
 */
export async function untilShown(page, fn, arg) {
  const result = await page.evaluate(fn, arg);
  await settle(page);
  return result;
}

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

/**
 * The page's main-thread CPU clock, read over the DevTools Protocol: what the page's own work
 * costs, without the time it waits for a busy machine's processors. Resolves with
 * measure(action), which runs the action (a page.evaluate, untilShown) and resolves with
 * { cpu, result }: the main thread's CPU milliseconds meanwhile, less what reading the clock
 * itself costs, and the action's result.
 */
export async function mainThreadClock(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const now = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  const raw = async (action) => {
    const t0 = await now();
    const result = await action();
    return { cpu: (await now()) - t0, result };
  };
  const idle = [];
  for (let i = 0; i < 9; i++) idle.push((await raw(() => page.evaluate(() => 0))).cpu);
  const overhead = idle.sort((a, b) => a - b)[4];
  return async (action) => {
    const { cpu, result } = await raw(action);
    return { cpu: Math.max(0, cpu - overhead), result };
  };
}
