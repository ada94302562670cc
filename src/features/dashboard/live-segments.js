// The live segments under each transcript pane while a recording is transcribed, marked as not
// final, until the recording's final texts replace them. This module owns that list and the tag
// of the recording it belongs to.
import { byId } from '../../core/frame/dom.js';
import { escapeHtml } from '../../core/frame/text.js';
import { labelledSegments, segmentTime, withSegment } from './live-segment-rules.js';

const PANES = [['originalLive', 'original'], ['medicalLive', 'medical']];
let segments = [];
let owner = null;

const speakerHtml = (s) => (s.label ? `<span class="live-speaker">${escapeHtml(s.label)}:</span> ` : '');

function render() {
  const labelled = labelledSegments(segments);
  for (const [id, field] of PANES) {
    const box = byId(id);
    if (!box) continue;
    const shown = labelled.filter((s) => s[field] !== '');
    box.classList.toggle('hidden', shown.length === 0);
    const list = box.querySelector('ol');
    if (list) {
      list.innerHTML = shown.map((s) => `<li class="live-segment"><time>${escapeHtml(segmentTime(s))}</time> `
        + `${speakerHtml(s)}<span>${escapeHtml(s[field])}</span></li>`).join('');
    }
    box.scrollTop = box.scrollHeight;
  }
}

/** One segment of the recording with this tag; a segment of another recording starts over. */
export function showLiveSegment(tag, segment) {
  if (tag !== owner) segments = [];
  owner = tag;
  segments = withSegment(segments, segment);
  render();
}

/** The final texts of the recording with this tag (null: of no known recording) have come. */
export function finishLiveSegments(tag) {
  if (tag === null || tag === owner) clearLiveSegments();
}

/** A new recording, a logout, or the Clear button: no live segments. */
export function clearLiveSegments() {
  segments = [];
  owner = null;
  render();
}
