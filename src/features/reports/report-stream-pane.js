// The read-only pane on the dashboard that shows a streamed report as it is written, with its
// word count. Shown from the first words until the generation ends.
import { byId } from '../../core/frame/dom.js';
import { wordCount } from './chat-stream.js';

export function wordCountText(text) {
  const n = wordCount(text);
  return `${n} word${n === 1 ? '' : 's'}`;
}

/** Shows the report written so far. */
export function showStreamedReport(text) {
  const card = byId('reportStreamCard');
  const pane = byId('reportStreamText');
  if (!card || !pane) return;
  card.classList.remove('hidden');
  pane.value = text;
  pane.scrollTop = pane.scrollHeight;
  const words = byId('reportStreamWords');
  if (words) words.textContent = wordCountText(text);
}

/** Hides and empties the pane. */
export function hideStreamedReport() {
  byId('reportStreamCard')?.classList.add('hidden');
  const pane = byId('reportStreamText');
  if (pane) pane.value = '';
  const words = byId('reportStreamWords');
  if (words) words.textContent = '';
}
