// A small model that has finished its answer sometimes goes on to copy its prompt back (the
// template, then the transcript), which fills the answer with text nobody asked for and keeps the
// model busy for minutes. Two long lines in a row that are, word for word, lines of the prompt
// are taken for such an echo: the answer ends before them. A line that may still become one is
// held back until it is clear, so a client never receives the echo. Pure.

// Shorter lines (headings, "Not documented") are a note's own words as often as the prompt's.
const LONG = 40;

/** promptTexts [string] → { push(chunk) → { text, stop }, end() → text }. */
export function createEchoGuard(promptTexts) {
  const promptLines = new Set();
  for (const t of promptTexts) {
    for (const line of String(t).split('\n')) if (line.trim().length >= LONG) promptLines.add(line.trim());
  }
  const isPromptLine = (line) => line.trim().length >= LONG && promptLines.has(line.trim());
  const mayBecomePromptLine = (part) => {
    const p = part.trimStart();
    if (p.length < LONG) return true;
    for (const line of promptLines) if (line.startsWith(p.trimEnd())) return true;
    return false;
  };

  let held = []; // whole lines of the prompt, waiting for the next one
  let current = ''; // the line being written
  let currentSent = false; // part of it has gone out already: it is the note's own
  let stopped = false;

  function push(chunk) {
    if (stopped) return { text: '', stop: true };
    let out = '';
    const pieces = String(chunk).split('\n');
    for (let k = 0; k < pieces.length; k += 1) {
      const last = k === pieces.length - 1;
      if (currentSent) {
        out += pieces[k] + (last ? '' : '\n');
        current += pieces[k];
      } else {
        current += pieces[k];
      }
      if (!last) {
        // A line is complete.
        if (!currentSent) {
          if (isPromptLine(current)) {
            if (held.length) {
              stopped = true;
              held = [];
              return { text: out, stop: true };
            }
            held.push(current);
          } else {
            out += held.map((l) => `${l}\n`).join('') + current + '\n';
            held = [];
          }
        }
        current = '';
        currentSent = false;
      }
    }
    if (!currentSent && current && !mayBecomePromptLine(current)) {
      out += held.map((l) => `${l}\n`).join('') + current;
      held = [];
      currentSent = true;
    }
    return { text: out, stop: false };
  }

  /** What is still held when the answer ends by itself. */
  function end() {
    if (stopped) return '';
    const rest = held.map((l) => `${l}\n`).join('') + (currentSent ? '' : current);
    held = [];
    current = '';
    return rest;
  }

  return { push, end };
}
