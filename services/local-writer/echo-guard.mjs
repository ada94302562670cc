// A small model sometimes copies its prompt back (the template's empty headings, the context, the
// transcript) before or after the answer itself. The copy is kept from the client: lines that
// are, word for word, lines of the prompt are held back; when the note's own words follow, the
// held lines go out, unless they hold two or more long prompt lines, which makes them a copy:
// then what came up to the copy's last long line is dropped. Pure.

// Shorter lines (headings, "Not documented") are a note's own words as often as the prompt's.
const LONG = 40;

// A copied line may end in another stop (a closing "." written as ":").
const bare = (line) => line.trim().replace(/[.:;,]+$/, '');

/** promptTexts [string] → { push(chunk) → text to send, end() → text to send }. */
export function createEchoGuard(promptTexts) {
  const promptLines = new Set();
  for (const t of promptTexts) for (const line of String(t).split('\n')) if (bare(line)) promptLines.add(bare(line));
  const isLong = (line) => line.trim().length >= LONG;
  const fromPrompt = (line) => !bare(line) || promptLines.has(bare(line));
  const mayBecomePromptLine = (part) => {
    const p = bare(part);
    for (const line of promptLines) if (line.startsWith(p)) return true;
    return false;
  };

  let held = []; // whole lines from the prompt (or blank), waiting for what follows
  let current = ''; // the line being written
  let currentSent = false; // part of it has gone out already: it is the note's own

  // The held lines that may go out: all of them, or what follows a copy.
  function release() {
    const long = held.filter(isLong).length;
    let keep = held;
    if (long >= 2) {
      keep = held.slice(held.findLastIndex(isLong) + 1);
      while (keep.length && !keep[0].trim()) keep.shift();
    }
    held = [];
    return keep.map((l) => `${l}\n`).join('');
  }

  function push(chunk) {
    let out = '';
    const pieces = String(chunk).split('\n');
    for (let k = 0; k < pieces.length; k += 1) {
      const last = k === pieces.length - 1;
      current += pieces[k];
      if (currentSent) out += pieces[k] + (last ? '' : '\n');
      if (last) break;
      if (!currentSent) {
        if (fromPrompt(current)) held.push(current);
        else out += `${release()}${current}\n`;
      }
      current = '';
      currentSent = false;
    }
    if (!currentSent && current.trim() && !mayBecomePromptLine(current)) {
      out += release() + current;
      currentSent = true;
    }
    return out;
  }

  /** The end of the answer: a copy at the very end is dropped, other held lines go out. */
  function end() {
    const partial = current !== '' && !currentSent;
    if (partial && !fromPrompt(current)) {
      const out = release() + current;
      current = '';
      return out;
    }
    if (partial) held.push(current);
    current = '';
    const out = release();
    return partial && out.endsWith('\n') ? out.slice(0, -1) : out;
  }

  return { push, end };
}
