// A small model sometimes copies its prompt back (the template's empty headings, the context, the
// transcript) before or after the answer itself. The copy is kept from the client: short lines
// and lines of the prompt are held back; when a long line of the note's own follows, the held
// lines go out, unless they hold two or more long lines of the prompt, which makes them a copy.
// Then the copy is dropped, from its last long line back over blank lines, rules ("---") and
// rewritten context lines ("Patient: Mr. Patel" for the prompt's "Patient: ..."); empty headings
// before it are dropped too when the note follows the copy, and kept when nothing does. Pure.

// Shorter lines (headings, "Allergies: None") decide nothing: a note and a copy both have them.
const LONG = 40;

// A copied line may differ in its stops and letter case ("Mrs Jones." written "Mrs. Jones:").
const bare = (line) => line.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
const colon = (line) => line.indexOf(':');
// "Label: value" → the label; '' for other lines and for headings without a value.
const labelOf = (line) => (colon(line) > 0 && bare(line.slice(colon(line) + 1)) ? bare(line.slice(0, colon(line))) : '');

/** promptTexts [string] → { push(chunk) → text to send, end() → text to send }. */
export function createEchoGuard(promptTexts) {
  const promptLines = new Set();
  const promptLabels = new Set();
  for (const t of promptTexts) {
    for (const line of String(t).split('\n')) {
      if (bare(line)) promptLines.add(bare(line));
      if (labelOf(line)) promptLabels.add(labelOf(line));
    }
  }
  const isLong = (line) => line.trim().length >= LONG;
  const fromPrompt = (line) => promptLines.has(bare(line));
  const copied = (line) => isLong(line) && fromPrompt(line);
  // Lines a copy is made of besides the prompt's long lines; and what it leaves when it ends.
  const aroundCopy = (line) => !bare(line) || (!isLong(line) && promptLabels.has(labelOf(line)));
  const partOfCopy = (line) => aroundCopy(line) || fromPrompt(line);
  const emptyHeading = (line) => !bare(line) || (!isLong(line) && fromPrompt(line));
  const mayBecomePromptLine = (part) => {
    const p = bare(part);
    for (const line of promptLines) if (line.startsWith(p)) return true;
    return false;
  };

  let held = []; // short lines and lines from the prompt, waiting for what follows
  let current = ''; // the line being written
  let currentSent = false; // part of it has gone out already: it is the note's own

  // The held lines that may go out: all of them, or all but a copy. At the end of the answer
  // what follows the copy goes too when it is still part of it.
  function release(atEnd = false) {
    let keep = held;
    if (held.filter(copied).length >= 2) {
      let start = held.findIndex(copied);
      while (start > 0 && aroundCopy(held[start - 1])) start -= 1;
      let before = held.slice(0, start);
      let after = held.slice(held.findLastIndex(copied) + 1);
      while (after.length && !after[0].trim()) after.shift();
      if (atEnd && after.every(partOfCopy)) after = [];
      const noteFollows = !atEnd || after.some((l) => bare(l));
      if (noteFollows && before.every(emptyHeading)) before = [];
      keep = [...before, ...after];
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
        if (isLong(current) && !fromPrompt(current)) out += `${release()}${current}\n`;
        else held.push(current);
      }
      current = '';
      currentSent = false;
    }
    if (!currentSent && isLong(current) && !mayBecomePromptLine(current)) {
      out += release() + current;
      currentSent = true;
    }
    return out;
  }

  /** The end of the answer: a copy at the very end is dropped, other held lines go out. */
  function end() {
    const partial = current !== '' && !currentSent;
    if (partial && isLong(current) && !fromPrompt(current)) {
      const out = release() + current;
      current = '';
      return out;
    }
    if (partial) held.push(current);
    const last = current;
    current = '';
    const out = release(true);
    return partial && out.endsWith(`${last}\n`) ? out.slice(0, -1) : out;
  }

  return { push, end };
}
