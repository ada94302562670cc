// The status pill: a coloured dot and one line of text. The frame keeps no history of it.
import { byId } from './dom.js';

const COLOURS = ['amber', 'green', 'red'];

/** Colours the dot: "amber" (working), "green" (ready), "red" (recording or failed). */
export function setDot(colour) {
  const el = byId('statusDot');
  if (!el) return;
  el.className = COLOURS.includes(colour) ? `dot ${colour}` : 'dot amber';
}

export function setStatusText(text) {
  const el = byId('statusText');
  if (!el) return;
  el.textContent = text == null ? '' : String(text);
  // A narrow window cuts the line; the whole of it stays a hover away.
  el.title = el.textContent;
}

export function getStatusText() {
  return byId('statusText')?.textContent ?? '';
}

/** Writes the status text and the dot together. */
export function setStatus(text, colour) {
  setStatusText(text);
  if (colour) setDot(colour);
}
