// A message that holds the same passage twice (two panes of one transcript that came out alike)
// costs a model on the CPU the reading of it twice and tells it nothing more. A whole passage
// (from a blank line or a line ending in ":" to a blank line or the end) that repeats an earlier
// whole passage word for word is told in one line instead; passages that differ anywhere stay
// as they are, so the model never has to piece a text together. Pure.

// Shorter passages (a heading, a "Not specified") are left as they are.
const MIN_CHARS = 200;

/** The line told instead of a repeat; it names the earlier passage's heading when it has one. */
export const repeatNote = (heading) => (heading ? `(the same text as under "${heading}" above)` : '(the same text as above)');

/** text → { text, collapsedLines } with each long enough repeated run replaced by a note. */
export function collapseRepeatedRuns(text) {
  const lines = String(text).split('\n');
  const firstAt = new Map();
  const out = [];
  let collapsedLines = 0;
  const opens = (k) => k === 0 || !lines[k - 1].trim() || lines[k - 1].trim().endsWith(':');
  const closes = (end) => end >= lines.length || !lines[end].trim();
  let i = 0;
  while (i < lines.length) {
    const j = lines[i].trim() ? firstAt.get(lines[i]) : undefined;
    let run = 0;
    let chars = 0;
    if (j !== undefined) {
      // The repeat may not reach into itself: it copies lines that end before it starts.
      while (i + run < lines.length && j + run < i && lines[i + run].trim() && lines[j + run] === lines[i + run]) {
        chars += lines[i + run].length;
        run += 1;
      }
    }
    if (chars >= MIN_CHARS && opens(i) && opens(j) && closes(i + run) && closes(j + run)) {
      const before = j > 0 ? lines[j - 1].trim() : '';
      out.push(repeatNote(before.endsWith(':') ? before : ''));
      collapsedLines += run;
      i += run;
      continue;
    }
    if (!firstAt.has(lines[i])) firstAt.set(lines[i], i);
    out.push(lines[i]);
    i += 1;
  }
  return { text: out.join('\n'), collapsedLines };
}
